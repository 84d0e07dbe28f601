// Fit statistics of a response against fitted means: Pearson, log-likelihood, BIC.
#include "glm.h"
#include "legacy_rules.h"

#include <cmath>

namespace {

// Plain left-to-right sum of term(y[i], bounded mu[i]) over the elements of y.
// mu is read with bounds-checked access, so a short mu raises an error
// instead of being read past its end; extra elements of mu are ignored.
template <typename Term>
double sum_terms(const arma::vec& y, const arma::vec& mu, legacy_family_id family, Term term) {
  double sum = 0.0;
  const arma::uword len = y.n_elem;
  for (arma::uword i = 0; i < len; ++i) {
    const double m = legacy_rules::bound_mean_stat(mu(i), family);
    sum += term(y(i), m, family);
  }
  return sum;
}

}  // namespace

double pearson_stat_of(const arma::vec& y, const arma::vec& mu, legacy_family_id family) {
  return sum_terms(y, mu, family, legacy_rules::pearson_term);
}

// [[Rcpp::export]]
double pearson_stat_cpp(const arma::vec& y, const arma::vec& mu, const std::string& family) {
  return pearson_stat_of(y, mu, legacy_family(family));
}

// [[Rcpp::export]]
double glm_loglik_cpp(const arma::vec& y, const arma::vec& mu, const std::string& family) {
  return sum_terms(y, mu, legacy_family(family), legacy_rules::loglik_term);
}

double glm_loglik_given(const arma::vec& y, const arma::vec& mu, legacy_family_id family,
                        const arma::vec& log_gamma_y1) {
  if (family != legacy_family_id::poisson) return sum_terms(y, mu, family, legacy_rules::loglik_term);
  double sum = 0.0;
  const arma::uword len = y.n_elem;
  for (arma::uword i = 0; i < len; ++i) {
    const double m = legacy_rules::bound_mean_stat(mu(i), family);
    sum += legacy_rules::poisson_loglik_term(y(i), m, log_gamma_y1(i));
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
