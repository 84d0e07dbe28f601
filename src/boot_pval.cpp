// Two-sided bootstrap test of the Pearson dispersion against 1.  Row indices
// come from R's random-number stream through Armadillo's randi().
#include "boot_pval.h"
#include "family.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

void boot_prepare(const arma::mat& X, const arma::vec& y, const std::string& family, int B,
                  response_terms& y_terms) {
  if (B < 1) return;
  const arma::uword n = X.n_rows;
  // A response of another length would be cut short or read past its end
  // depending on which rows are drawn; refuse it before drawing anything.
  if (n >= 1 && y.n_elem != n) {
    std::ostringstream msg;
    msg << "boot_pval_cpp(): incompatible size; expected " << n << "x1"
        << ", got " << y.n_elem << "x1";
    throw std::logic_error(msg.str());
  }
  if (n == 0) {
    // randi() refuses the empty range [0, -1] before drawing.
    const arma::uvec none = arma::randi<arma::uvec>(n, arma::distr_param(0, -1));
    (void) none;
  }
  start_values(y, family_rules::is_poisson(family), y_terms.start_mu, y_terms.start_eta);
}

void boot_draw_rows(arma::uword n, arma::uword* idx) {
  arma::arma_rng::randi<arma::uword>::fill(idx, n, 0, static_cast<int>(n) - 1);
}

bool boot_replicate_counts(const arma::mat& X, const arma::vec& y, const std::string& family,
                           const response_terms& y_terms, const arma::uword* idx,
                           boot_buffers& buf) {
  const arma::uword n = X.n_rows;
  const arma::uword p = X.n_cols;
  buf.Xb.set_size(n, p);
  buf.yb.set_size(n);
  buf.start.start_mu.set_size(n);
  buf.start.start_eta.set_size(n);
  for (arma::uword j = 0; j < p; ++j) {
    const double* from = X.colptr(j);
    double* to = buf.Xb.colptr(j);
    for (arma::uword k = 0; k < n; ++k) to[k] = from[idx[k]];
  }
  for (arma::uword k = 0; k < n; ++k) {
    buf.yb[k] = y[idx[k]];
    buf.start.start_mu[k] = y_terms.start_mu[idx[k]];
    buf.start.start_eta[k] = y_terms.start_eta[idx[k]];
  }
  if (!irls_fit_into(buf.Xb, buf.yb, family, fixed_maxit, fixed_tol, buf.fit, &buf.start)) {
    return false;
  }
  const double x2 = pearson_stat_cpp(buf.yb, buf.fit.mu, family);
  return x2 / static_cast<double>(n) >= 1.0;
}

double boot_pval_from_count(int count, int B) {
  const double q = static_cast<double>(count) / static_cast<double>(B);
  return 2.0 * std::min(q, 1.0 - q);
}

double boot_pval_with(const arma::mat& X, const arma::vec& y, const std::string& family, int B,
                      boot_buffers& buf, arma::uvec& idx) {
  int count = 0;
  if (B >= 1) {
    response_terms y_terms;
    boot_prepare(X, y, family, B, y_terms);
    const arma::uword n = X.n_rows;
    idx.set_size(n);
    for (int r = 0; r < B; ++r) {
      boot_draw_rows(n, idx.memptr());
      if (boot_replicate_counts(X, y, family, y_terms, idx.memptr(), buf)) ++count;
    }
  }
  return boot_pval_from_count(count, B);
}

// [[Rcpp::export]]
double boot_pval_cpp(const arma::mat& X, const arma::vec& y, const std::string& family, int B) {
  boot_buffers buf;
  arma::uvec idx;
  return boot_pval_with(X, y, family, B, buf, idx);
}
