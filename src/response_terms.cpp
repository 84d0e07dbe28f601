// The fitter's start values and the Poisson log-likelihood's log Gamma(y + 1),
// computed once per response for callers that fit it many times.
#include "glm.h"
#include "family.h"

void start_values(const arma::vec& y, bool poisson, arma::vec& mu, arma::vec& eta) {
  const arma::uword len = y.n_elem;
  mu.set_size(len);
  eta.set_size(len);
  for (arma::uword i = 0; i < len; ++i) {
    mu[i] = family_rules::start_mean(y[i], poisson);
    eta[i] = family_rules::link(mu[i], poisson);
  }
}

void compute_response_terms(const arma::vec& y, bool poisson, response_terms& out) {
  const arma::uword len = y.n_elem;
  start_values(y, poisson, out.start_mu, out.start_eta);
  if (poisson) {
    out.log_gamma_y1.set_size(len);
    for (arma::uword i = 0; i < len; ++i) out.log_gamma_y1[i] = family_rules::log_gamma(y[i] + 1.0);
  } else {
    out.log_gamma_y1.reset();
  }
}
