/* Calls into R's LAPACK and LINPACK through R's own declarations, with the
   hidden lengths of the character arguments. */
#define USE_FC_LEN_T
#include <Rconfig.h>
#include <R_ext/RS.h>
#include <R_ext/Lapack.h>
#include <R_ext/Applic.h>

#include "linalg_calls.h"

#ifndef FCONE
#define FCONE
#endif

/* Each wrapper takes its scalars by value and passes their addresses on, because Fortran expects
   every argument by reference, while arrays go through as the caller's own pointers. */
double vx_dlamch(char cmach) {
  return F77_CALL(dlamch)(&cmach FCONE);
}

void vx_dormqr(char side, char trans, int m, int n, int k, const double* a, int lda,
               const double* tau, double* c, int ldc, double* work, int lwork, int* info) {
  /* One FCONE for each character argument, here side and trans. */
  F77_CALL(dormqr)(&side, &trans, &m, &n, &k, a, &lda, tau, c, &ldc, work, &lwork, info
                   FCONE FCONE);
}

void vx_dpocon_upper(int n, const double* a, int lda, double anorm, double* rcond,
                     double* work, int* iwork, int* info) {
  const char uplo = 'U';
  /* The factor must be upper triangular, and anorm is the 1-norm of the matrix before it was
     factored. */
  F77_CALL(dpocon)(&uplo, &n, a, &lda, &anorm, rcond, work, iwork, info FCONE);
}

void vx_dqrls(double* x, int n, int p, double* y, int ny, double tol, double* b, double* rsd,
              double* qty, int* rank, int* jpvt, double* qraux, double* work) {
  /* No character arguments, so no hidden lengths. */
  F77_CALL(dqrls)(x, &n, &p, y, &ny, &tol, b, rsd, qty, rank, jpvt, qraux, work);
}
