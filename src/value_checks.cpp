// Checks of the values R hands to the compiled code (value_checks.h), and
// the R layer's entry points to them: passes that R would make with
// temporary vectors as large as the data (sum(X), X[, j] == 1,
// abs(m - round(m)) > tol) made here without any.
#include "value_checks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

bool all_finite(const double* x, R_xlen_t n) {
  // x * 0 is 0 for a finite x and NaN for an infinite or missing one; a sum
  // with a NaN is NaN.  Four independent sums, no branch: one fast pass.
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  R_xlen_t i = 0;
  for (; i + 4 <= n; i += 4) {
    a0 += x[i] * 0.0;
    a1 += x[i + 1] * 0.0;
    a2 += x[i + 2] * 0.0;
    a3 += x[i + 3] * 0.0;
  }
  for (; i < n; ++i) a0 += x[i] * 0.0;
  return !std::isnan((a0 + a1) + (a2 + a3));
}

namespace {

const double* doubles(SEXP x, const char* fun) {
  if (TYPEOF(x) != REALSXP) throw std::invalid_argument(std::string(fun) + " takes doubles");
  return REAL_RO(x);
}

}  // namespace

// Whether every element of a double vector or matrix is finite.
// [[Rcpp::export]]
bool all_finite_cpp(SEXP x) {
  return all_finite(doubles(x, "all_finite_cpp()"), Rf_xlength(x));
}

// Whether a column of the double matrix X is all ones (an intercept); a
// column is read only up to its first value other than 1.
// [[Rcpp::export]]
bool has_ones_column_cpp(SEXP X) {
  const double* x = doubles(X, "has_ones_column_cpp()");
  if (!Rf_isMatrix(X)) throw std::invalid_argument("has_ones_column_cpp() takes a matrix");
  const R_xlen_t n = Rf_nrows(X);
  const R_xlen_t p = Rf_ncols(X);
  for (R_xlen_t j = 0; n > 0 && j < p; ++j) {
    const double* col = x + j * n;
    R_xlen_t i = 0;
    while (i < n && col[i] == 1.0) ++i;
    if (i == n) return true;
  }
  return false;
}

// Whether some product a[i] * b[i] of two double vectors of one length lies
// farther than tol from the nearest whole number, as R's
// any(abs(a * b - round(a * b)) > tol) finds (a missing product counts as
// not whole).
// [[Rcpp::export]]
bool any_fractional_product_cpp(SEXP a, SEXP b, double tol) {
  const double* x = doubles(a, "any_fractional_product_cpp()");
  const double* y = doubles(b, "any_fractional_product_cpp()");
  const R_xlen_t n = Rf_xlength(a);
  if (Rf_xlength(b) != n) throw std::invalid_argument("any_fractional_product_cpp(): lengths differ");
  for (R_xlen_t i = 0; i < n; ++i) {
    const double m = x[i] * y[i];
    if (!(std::fabs(m - std::nearbyint(m)) <= tol)) return true;
  }
  return false;
}

// The design of plain numeric columns (numeric_model_matrix()): a column of
// ones when `intercept`, then the columns of the list `cols` (double or
// integer vectors of length n; an integer NA becomes NA), as one n x p
// double matrix -- the values unlist() of them gives, copied once.
// [[Rcpp::export]]
SEXP bind_columns_cpp(SEXP cols, bool intercept, int n) {
  if (TYPEOF(cols) != VECSXP || n < 0) throw std::invalid_argument("bind_columns_cpp() takes a list");
  const R_xlen_t k = Rf_xlength(cols);
  for (R_xlen_t j = 0; j < k; ++j) {
    SEXP c = VECTOR_ELT(cols, j);
    if ((TYPEOF(c) != REALSXP && TYPEOF(c) != INTSXP) || Rf_xlength(c) != n) {
      throw std::invalid_argument("bind_columns_cpp() takes double or integer columns of length n");
    }
  }
  const R_xlen_t rows = n;
  SEXP X = PROTECT(Rf_allocMatrix(REALSXP, n, static_cast<int>(k + (intercept ? 1 : 0))));
  double* out = REAL(X);
  if (intercept) {
    std::fill(out, out + rows, 1.0);
    out += rows;
  }
  for (R_xlen_t j = 0; j < k; ++j, out += rows) {
    SEXP c = VECTOR_ELT(cols, j);
    if (TYPEOF(c) == REALSXP) {
      std::copy(REAL_RO(c), REAL_RO(c) + rows, out);
    } else {
      const int* v = INTEGER_RO(c);
      for (R_xlen_t i = 0; i < rows; ++i) out[i] = v[i] == NA_INTEGER ? NA_REAL : v[i];
    }
  }
  UNPROTECT(1);
  return X;
}
