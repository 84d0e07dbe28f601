// Fit statistics of a response against fitted means: Pearson, log-likelihood, BIC.
#include "glm.h"
#include "family.h"

#include <cmath>

namespace {

// Plain left-to-right sum of term(y[i], bounded mu[i]) over the elements of y.
// mu is read with bounds-checked access, so a short mu raises an error
// instead of being read past its end; extra elements of mu are ignored.
template <typename Term>
double sum_terms(const arma::vec& y, const arma::vec& mu, bool poisson, Term term) {
  double sum = 0.0;
  const arma::uword len = y.n_elem;
  for (arma::uword i = 0; i < len; ++i) {
    const double m = family_rules::bound_mean_stat(mu(i), poisson);
    sum += term(y(i), m, poisson);
  }
  return sum;
}

}  // namespace

// [[Rcpp::export]]
double pearson_stat_cpp(const arma::vec& y, const arma::vec& mu, const std::string& family) {
  return sum_terms(y, mu, family_rules::is_poisson(family), family_rules::pearson_term);
}

// [[Rcpp::export]]
double glm_loglik_cpp(const arma::vec& y, const arma::vec& mu, const std::string& family) {
  return sum_terms(y, mu, family_rules::is_poisson(family), family_rules::loglik_term);
}

double glm_loglik_given(const arma::vec& y, const arma::vec& mu, bool poisson,
                        const arma::vec& log_gamma_y1) {
  if (!poisson) return sum_terms(y, mu, poisson, family_rules::loglik_term);
  double sum = 0.0;
  const arma::uword len = y.n_elem;
  for (arma::uword i = 0; i < len; ++i) {
    const double m = family_rules::bound_mean_stat(mu(i), poisson);
    sum += family_rules::poisson_loglik_term(y(i), m, log_gamma_y1(i));
  }
  return sum;
}

double bic_from_loglik(double loglik, int k, int n) {
  return (loglik * -2.0) + (static_cast<double>(k) * std::log(static_cast<double>(n)));
}

// [[Rcpp::export]]
double fast_glm_bic(const arma::vec& y, const arma::vec& mu, const std::string& family,
                    int k, int n) {
  return bic_from_loglik(glm_loglik_cpp(y, mu, family), k, n);
}
