/* The benchmark's yardstick: the time of one bare LAPACK dgels (QR least
 * squares) of a given weighted system, with the workspace size that the
 * package's fitter uses.  Built by bench/run.R with R CMD SHLIB; not part of
 * the package. */
#define USE_FC_LEN_T
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Lapack.h>
#include <string.h>
#include <time.h>
#ifndef FCONE
#define FCONE
#endif

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* Seconds taken by `reps` dgels calls on fresh copies of (Xs, zs); the
 * copies are not timed.  Returns the median of the calls' times when
 * `total` is FALSE and their sum when it is TRUE. */
SEXP bare_dgels_time(SEXP Xs, SEXP zs, SEXP reps_, SEXP total_) {
  int m = Rf_nrows(Xs), n = Rf_ncols(Xs), nrhs = 1, info = 0, reps = Rf_asInteger(reps_);
  int total = Rf_asLogical(total_) == TRUE;
  int lda = m, ldb = m, lwork = -1;
  double q = 0;
  double* A = (double*) R_alloc((size_t) m * n, sizeof(double));
  double* b = (double*) R_alloc(m, sizeof(double));
  F77_CALL(dgels)("N", &m, &n, &nrhs, A, &lda, b, &ldb, &q, &lwork, &info FCONE);
  int mn = m < n ? m : n;
  int lmin = mn + (mn > nrhs ? mn : nrhs);
  if (lmin < 1) lmin = 1;
  lwork = (m * n >= 1024 && (int) q > lmin) ? (int) q : lmin;
  double* work = (double*) R_alloc(lwork, sizeof(double));
  double* t = (double*) R_alloc(reps, sizeof(double));
  for (int r = 0; r < reps; ++r) {
    memcpy(A, REAL(Xs), sizeof(double) * (size_t) m * n);
    memcpy(b, REAL(zs), sizeof(double) * (size_t) m);
    double t0 = now();
    F77_CALL(dgels)("N", &m, &n, &nrhs, A, &lda, b, &ldb, work, &lwork, &info FCONE);
    t[r] = now() - t0;
  }
  if (total) {
    double sum = 0;
    for (int r = 0; r < reps; ++r) sum += t[r];
    return Rf_ScalarReal(sum);
  }
  qsort(t, reps, sizeof(double), cmp);
  return Rf_ScalarReal(reps % 2 ? t[reps / 2] : 0.5 * (t[reps / 2 - 1] + t[reps / 2]));
}
