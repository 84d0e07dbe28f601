// One GLM fit returning its fitted means and whether the fitter produced them.
#include "glm.h"

#include <limits>

// [[Rcpp::export]]
Rcpp::List fast_glm_fit(const arma::mat& X, const arma::vec& y, const std::string& family,
                        int maxit, double tol) {
  arma::vec mu = irls_fit(X, y, family, maxit, tol);
  const bool converged = !mu.is_empty();
  if (!converged) {
    mu.set_size(y.n_elem);
    mu.fill(std::numeric_limits<double>::quiet_NaN());
  }
  return Rcpp::List::create(Rcpp::Named("fitted_values") = mu,
                            Rcpp::Named("converged") = converged);
}
