// The core of the original fitting entry points: their fit statistics and
// their IRLS fitter, with the bounded family rules of legacy_rules.
#ifndef VELBRINOX_GLM_H
#define VELBRINOX_GLM_H

#include "velbrinox_types.h"
#include "legacy_rules.h"
#include "ls_solve.h"
#include <string>

// Fixed fitter settings of the operations that take none from the caller.
constexpr int fixed_maxit = 25;
constexpr double fixed_tol = 1e-08;

// Pearson statistic of y against the fitted means mu.
double pearson_stat_cpp(const arma::vec& y, const arma::vec& mu, const std::string& family);

// The same, for a family already decoded.
double pearson_stat_of(const arma::vec& y, const arma::vec& mu, legacy_family_id family);

// Log-likelihood of y under the fitted means mu.
double glm_loglik_cpp(const arma::vec& y, const arma::vec& mu, const std::string& family);

// The same log-likelihood, with the Poisson terms' log Gamma(y + 1) taken
// from log_gamma_y1 (see response_terms) instead of being computed again.
double glm_loglik_given(const arma::vec& y, const arma::vec& mu, legacy_family_id family,
                        const arma::vec& log_gamma_y1);

// BIC of a fit with log-likelihood `loglik`, k parameters and n observations.
double bic_from_loglik(double loglik, int k, int n);

// BIC from the log-likelihood, with k parameters and n observations.
double fast_glm_bic(const arma::vec& y, const arma::vec& mu, const std::string& family,
                    int k, int n);

// IRLS fit of y on X; the fitted means, or an empty vector when the fit fails.
arma::vec irls_fit(const arma::mat& X, const arma::vec& y, const std::string& family,
                   int maxit, double tol);

// What the fitter and the log-likelihood compute from the response alone:
// the start means and start linear predictor of every element, and for the
// Poisson family log Gamma(y + 1).  A caller that fits many designs to one
// response (submodels) computes them once; the bootstrap, which fits
// resamples of it and needs no log-likelihood, takes only the start values.
// The values are those the fitter and glm_loglik_cpp() compute.
struct response_terms {
  arma::vec start_mu;
  arma::vec start_eta;
  arma::vec log_gamma_y1;  // empty for the binomial family and the bootstrap
};

void compute_response_terms(const arma::vec& y, legacy_family_id family, response_terms& out);

// The fitter's start means and start linear predictor of y, sized to y.
void start_values(const arma::vec& y, legacy_family_id family, arma::vec& mu, arma::vec& eta);

// Working storage of the IRLS fitter.  Its members are sized by each fit; a
// caller that runs many fits (bootstrap replicates, submodels) keeps one and
// passes it to every fit, so that the storage is allocated once.
struct irls_workspace {
  arma::vec mu;        // fitted means; on success the result of the fit
  arma::vec eta;       // linear predictor
  arma::vec s;         // square roots of the bounded weights
  arma::vec zs;        // weighted response, overwritten by the solve
  arma::mat Xs;        // weighted design, overwritten by the solve
  arma::vec beta;
  arma::vec beta_old;
  double xs_max = 0.0;  // largest magnitudes in Xs and zs (NaN ignored),
  double zs_max = 0.0;  // found by weigh_rows() as it writes them
  ls_scratch solve;
};

// The same fit as irls_fit(), written into ws.mu.  Returns false when the
// fit fails (irls_fit()'s empty result); ws.mu is then meaningless.  When
// `start` is given, its start_mu and start_eta must be those of y
// (start_values()); they are then copied instead of computed.
bool irls_fit_into(const arma::mat& X, const arma::vec& y, legacy_family_id family,
                   int maxit, double tol, irls_workspace& ws,
                   const response_terms* start = nullptr);

#endif
