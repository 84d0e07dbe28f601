// The fitter's start values and the Poisson log-likelihood's log Gamma(y + 1),
// computed once per response for callers that fit it many times.
#include "glm.h"
#include "legacy_rules.h"

void start_values(const arma::vec& y, legacy_family_id family, arma::vec& mu, arma::vec& eta) {
  const arma::uword len = y.n_elem;
  mu.set_size(len);
  eta.set_size(len);
  for (arma::uword i = 0; i < len; ++i) {
    mu[i] = legacy_rules::start_mean(y[i], family);
    eta[i] = legacy_rules::link(mu[i], family);
  }
}

void compute_response_terms(const arma::vec& y, legacy_family_id family, response_terms& out) {
  const arma::uword len = y.n_elem;
  start_values(y, family, out.start_mu, out.start_eta);
  if (family == legacy_family_id::poisson) {
    out.log_gamma_y1.set_size(len);
    for (arma::uword i = 0; i < len; ++i) out.log_gamma_y1[i] = log_gamma(y[i] + 1.0);
  } else {
    out.log_gamma_y1.reset();
  }
}
