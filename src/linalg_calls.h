// The LAPACK and LINPACK routines the package calls beyond Armadillo's
// bindings, reached through R's own headers in linalg_calls.c (kept apart
// from Armadillo, which declares some of the same routines its own way).
#ifndef VELBRINOX_LINALG_CALLS_H
#define VELBRINOX_LINALG_CALLS_H

#ifdef __cplusplus
extern "C" {
#endif

// LAPACK dlamch(cmach)
double vx_dlamch(char cmach);

// LAPACK dormqr(side, trans, ...) applying Q or Q' from dgeqrf
void vx_dormqr(char side, char trans, int m, int n, int k, const double* a, int lda,
               const double* tau, double* c, int ldc, double* work, int lwork, int* info);

// LAPACK dpocon('U', ...): reciprocal condition number from a Cholesky factor
void vx_dpocon_upper(int n, const double* a, int lda, double anorm, double* rcond,
                     double* work, int* iwork, int* info);

// R's LINPACK least squares with limited column pivoting, as lm() and
// glm.fit() use it (R_ext/Applic.h)
void vx_dqrls(double* x, int n, int p, double* y, int ny, double tol, double* b, double* rsd,
              double* qty, int* rank, int* jpvt, double* qraux, double* work);

#ifdef __cplusplus
}
#endif

#endif
