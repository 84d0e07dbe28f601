// In-place QR least squares with the condition check of Armadillo's solve(),
// through Armadillo's own LAPACK bindings.
#include "ls_solve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// dgels workspace size for an m x n system with one right-hand side, chosen
// as Armadillo 12.0's solve_rect_rcond() chooses it: the minimum size, or
// LAPACK's proposal when the matrix has at least 1024 elements.  The
// proposal depends on the sizes only, so it is asked once per size.
bool dgels_lwork(arma::blas_int m, arma::blas_int n, double* a, double* b, ls_scratch& s) {
  if (s.lwork_rows == m && s.lwork_cols == n) return true;
  arma::blas_int nrhs = 1;
  const int min_mn = std::min(m, n);
  const int lwork_min = std::max(1, min_mn + std::max(min_mn, nrhs));
  int lwork_proposed = 0;
  if (static_cast<arma::uword>(m) * static_cast<arma::uword>(n) >= 1024u) {
    double query[2] = {0.0, 0.0};
    arma::blas_int lwork_query = -1;
    arma::blas_int info = 0;
    char trans = 'N';
    arma::lapack::gels<double>(&trans, &m, &n, &nrhs, a, &m, b, &m, query, &lwork_query, &info);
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

  arma::blas_int m = static_cast<arma::blas_int>(A.n_rows);
  arma::blas_int n = static_cast<arma::blas_int>(A.n_cols);
  arma::blas_int nrhs = 1;
  arma::blas_int info = 0;
  char trans = 'N';
  if (!dgels_lwork(m, n, A.memptr(), b.memptr(), s)) return false;
  s.work.set_size(static_cast<arma::uword>(s.lwork));
  arma::lapack::gels<double>(&trans, &m, &n, &nrhs, A.memptr(), &m, b.memptr(), &m,
                             s.work.memptr(), &s.lwork, &info);
  if (info != 0) return false;

  // Reciprocal condition number of the n x n upper triangle R, copied into
  // a zeroed square matrix as Armadillo copies it.
  s.r.zeros(A.n_cols, A.n_cols);
  for (arma::uword col = 0; col < A.n_cols; ++col) {
    for (arma::uword row = 0; row <= col; ++row) s.r.at(row, col) = A.at(row, col);
  }
  s.trcon_work.set_size(3 * A.n_cols);
  s.trcon_iwork.resize(A.n_cols);
  char norm_id = '1';
  char uplo = 'U';
  char diag = 'N';
  double rcond = 0.0;
  arma::lapack::trcon<double>(&norm_id, &uplo, &diag, &n, s.r.memptr(), &n, &rcond,
                              s.trcon_work.memptr(), s.trcon_iwork.data(), &info);
  if (info != 0) rcond = 0.0;
  if (rcond < std::numeric_limits<double>::epsilon() || std::isnan(rcond)) return false;

  beta.set_size(A.n_cols);
  std::copy(b.memptr(), b.memptr() + A.n_cols, beta.memptr());
  return true;
}
