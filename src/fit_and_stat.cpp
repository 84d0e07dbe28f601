// One GLM fit under the fixed settings, scored by its Pearson statistic,
// Pearson risk and BIC.
#include "glm.h"

#include <limits>

// [[Rcpp::export]]
Rcpp::List fast_fit_and_stat(const arma::mat& X, const arma::vec& y, const std::string& family) {
  const int n = X.n_rows;
  const int p = X.n_cols;
  // An empty vector is the fitter's only sign of failure, so emptiness is tested before any
  // statistic reads mu.
  const arma::vec mu = irls_fit(X, y, family, fixed_maxit, fixed_tol);
  const bool converged = !mu.is_empty();

  // Both statistics stay NaN after a failed fit.
  double pearson = std::numeric_limits<double>::quiet_NaN();
  double bic = std::numeric_limits<double>::quiet_NaN();
  if (converged) {
    pearson = pearson_stat_cpp(y, mu, family);
    bic = bic_from_loglik(glm_loglik_cpp(y, mu, family), p, n);
  }
  // The divisor is n, not n - p: a statistic of 12 on 50 rows gives 0.24. NaN carries through the
  // division, so a failed fit needs no branch here.
  const double pearson_risk = pearson / static_cast<double>(n);

  return Rcpp::List::create(Rcpp::Named("pearson_stat") = pearson,
                            Rcpp::Named("pearson_risk") = pearson_risk,
                            Rcpp::Named("bic") = bic,
                            Rcpp::Named("converged") = converged);
}
