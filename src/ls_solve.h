// Least squares for the fitter: LAPACK's QR solve (dgels) of a tall system,
// done in place on buffers that the caller reuses, followed by the
// triangular condition estimate on R.  The result and the failure decision
// are those of Armadillo's solve(beta, A, b, solve_opts::no_approx) for a
// system with more rows than columns: the same LAPACK calls with the same
// arguments and workspace sizes, without the copies of A and b that solve()
// makes on the way in.
#ifndef VELBRINOX_LS_SOLVE_H
#define VELBRINOX_LS_SOLVE_H

#include "velbrinox_types.h"
#include <vector>

// Scratch storage of the solve, reused across the iterations of a fit and
// across fits; ls_solve() sizes it.
struct ls_scratch {
  arma::mat r;                 // p x p copy of the triangular factor
  arma::vec work;              // dgels workspace
  arma::vec trcon_work;        // dtrcon workspace (3p)
  std::vector<arma::blas_int> trcon_iwork;     // dtrcon integer workspace (p)
  arma::blas_int lwork_rows = -1;  // the system size for which `lwork` was queried
  arma::blas_int lwork_cols = -1;
  arma::blas_int lwork = 0;
  double smlnum = 0.0;             // dgels's scaling thresholds, from dlamch
  double bignum = 0.0;
};

// Solves A * beta ~ b for A with more rows than columns.  A and b are
// overwritten (A by its QR factors, b by the solution and residuals); beta
// receives the first A.n_cols entries of b.  Returns false, like
// solve() with no_approx, when A has no columns, when LAPACK reports a
// singular factor, or when the reciprocal condition number of R is NaN or
// below machine epsilon.
// a_max and b_max are the largest magnitudes among the elements of A and of
// b that are not NaN (0 when there are none), which the caller has at hand
// from writing them; they decide whether LAPACK has to scale the system.
bool ls_solve(arma::mat& A, arma::vec& b, arma::vec& beta, ls_scratch& scratch, double a_max,
              double b_max);

#endif
