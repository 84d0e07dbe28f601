// In-place QR least squares with the condition check of Armadillo's solve().
#include "ls_solve.h"

#ifndef USE_FC_LEN_T
#define USE_FC_LEN_T
#endif
#include <R_ext/Lapack.h>
#ifndef FCONE
#define FCONE
#endif

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// dgels workspace size for an m x n system with one right-hand side, chosen
// as Armadillo 12.0's solve_rect_rcond() chooses it: the minimum size, or
// LAPACK's proposal when the matrix has at least 1024 elements.  The
// proposal depends on the sizes only, so it is asked once per size.
bool dgels_lwork(int m, int n, double* a, double* b, ls_scratch& s) {
  if (s.lwork_rows == m && s.lwork_cols == n) return true;
  const int nrhs = 1;
  const int min_mn = std::min(m, n);
  const int lwork_min = std::max(1, min_mn + std::max(min_mn, nrhs));
  int lwork_proposed = 0;
  if (static_cast<arma::uword>(m) * static_cast<arma::uword>(n) >= 1024u) {
    double query[2] = {0.0, 0.0};
    int lwork_query = -1;
    int info = 0;
    const char trans = 'N';
    F77_CALL(dgels)(&trans, &m, &n, &nrhs, a, &m, b, &m, query, &lwork_query,
                    &info FCONE);
    if (info != 0) return false;
    lwork_proposed = static_cast<int>(query[0]);
  }
  s.lwork = std::max(lwork_proposed, lwork_min);
  s.lwork_rows = m;
  s.lwork_cols = n;
  return true;
}

}  // namespace

bool ls_solve(arma::mat& A, arma::vec& b, arma::vec& beta, ls_scratch& s) {
  // A system without columns: solve() gives zero coefficients with a
  // reciprocal condition number of 0, which no_approx turns into a failure.
  if (A.n_elem == 0 || b.n_elem == 0) return false;

  int m = static_cast<int>(A.n_rows);
  int n = static_cast<int>(A.n_cols);
  int nrhs = 1;
  int info = 0;
  const char trans = 'N';
  if (!dgels_lwork(m, n, A.memptr(), b.memptr(), s)) return false;
  s.work.set_size(static_cast<arma::uword>(s.lwork));
  F77_CALL(dgels)(&trans, &m, &n, &nrhs, A.memptr(), &m, b.memptr(), &m, s.work.memptr(),
                  &s.lwork, &info FCONE);
  if (info != 0) return false;

  // Reciprocal condition number of the n x n upper triangle R, copied into
  // a zeroed square matrix as Armadillo copies it.
  s.r.zeros(A.n_cols, A.n_cols);
  for (arma::uword col = 0; col < A.n_cols; ++col) {
    for (arma::uword row = 0; row <= col; ++row) s.r.at(row, col) = A.at(row, col);
  }
  s.trcon_work.set_size(3 * A.n_cols);
  s.trcon_iwork.set_size(A.n_cols);
  const char norm_id = '1';
  const char uplo = 'U';
  const char diag = 'N';
  double rcond = 0.0;
  F77_CALL(dtrcon)(&norm_id, &uplo, &diag, &n, s.r.memptr(), &n, &rcond, s.trcon_work.memptr(),
                   s.trcon_iwork.memptr(), &info FCONE FCONE FCONE);
  if (info != 0) rcond = 0.0;
  if (rcond < std::numeric_limits<double>::epsilon() || std::isnan(rcond)) return false;

  beta.set_size(A.n_cols);
  std::copy(b.memptr(), b.memptr() + A.n_cols, beta.memptr());
  return true;
}
