// In-place QR least squares with the condition check of Armadillo's solve(),
// through Armadillo's own LAPACK bindings.
#include "ls_solve.h"

#include "linalg_calls.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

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

// dgels for a tall system (m >= n) with one right-hand side is: find the
// largest magnitudes of A and of b (NaN when the matrix holds a NaN), scale
// either that lies outside [smlnum, bignum] (a NaN fails both tests and is
// not scaled), return a zero solution when the largest element of A is 0,
// and otherwise run dgeqrf, dormqr('L', 'T') and dtrtrs('U', 'N', 'N') with
// the Householder scalars in the first n elements of the workspace and the
// rest of it as those routines' workspace, then undo any scaling.
//
// When neither A nor b needs scaling, this runs exactly those three steps on
// the same arguments, sparing dgels's passes to find the largest elements
// (LAPACK's dlange tests every element for NaN through a function call; at
// a few columns that costs about a tenth of the whole solve).  The largest
// magnitudes are taken over the elements that are not NaN: a system with a
// NaN is one that dgels does not scale, and it is solved directly whenever
// its other elements are in range, otherwise handed to dgels.  Returns false
// without touching A or b when the system is left to dgels, true otherwise
// with LAPACK's status in info.  anrm and bnrm are those largest magnitudes.
bool unscaled_qr_solve(arma::blas_int m, arma::blas_int n, double* a, double* b, double anrm,
                       double bnrm, ls_scratch& s, arma::blas_int& info) {
  if (m < n) return false;
  if (!(s.smlnum > 0.0)) {
    s.smlnum = vx_dlamch('S') / vx_dlamch('P');
    s.bignum = 1.0 / s.smlnum;
  }
  if (!(anrm >= s.smlnum && anrm <= s.bignum)) return false;  // scaled, or zero
  if (!(bnrm == 0.0 || (bnrm >= s.smlnum && bnrm <= s.bignum))) return false;

  arma::blas_int nrhs = 1;
  const arma::blas_int mn = n;
  arma::blas_int lwork_rest = s.lwork - mn;
  double* tau = s.work.memptr();
  double* rest = tau + mn;
  info = 0;
  arma::lapack::geqrf<double>(&m, &n, a, &m, tau, rest, &lwork_rest, &info);
  if (info != 0) return true;
  vx_dormqr('L', 'T', m, nrhs, n, a, m, tau, b, m, rest, lwork_rest, &info);
  if (info != 0) return true;
  char uplo = 'U', trans = 'N', diag = 'N';
  arma::lapack::trtrs<double>(&uplo, &trans, &diag, &n, &nrhs, a, &m, b, &m, &info);
  return true;
}

}  // namespace

bool ls_solve(arma::mat& A, arma::vec& b, arma::vec& beta, ls_scratch& s, double a_max,
              double b_max) {
  // A system without columns: solve() gives zero coefficients with a
  // reciprocal condition number of 0, which no_approx turns into a failure.
  if (A.n_elem == 0 || b.n_elem == 0) return false;
  if (b.n_elem != A.n_rows) {
    throw std::logic_error("solve(): number of rows in the given objects must be the same");
  }

  arma::blas_int m = static_cast<arma::blas_int>(A.n_rows);
  arma::blas_int n = static_cast<arma::blas_int>(A.n_cols);
  arma::blas_int nrhs = 1;
  arma::blas_int info = 0;
  char trans = 'N';
  if (!dgels_lwork(m, n, A.memptr(), b.memptr(), s)) return false;
  s.work.set_size(static_cast<arma::uword>(s.lwork));
  if (!unscaled_qr_solve(m, n, A.memptr(), b.memptr(), a_max, b_max, s, info)) {
    arma::lapack::gels<double>(&trans, &m, &n, &nrhs, A.memptr(), &m, b.memptr(), &m,
                               s.work.memptr(), &s.lwork, &info);
  }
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
