// The negative binomial fit with theta estimated, as MASS::glm.nb() fits it:
// a Poisson fit (the same link) for starting means, then alternately theta
// by maximum likelihood at the current means (MASS::theta.ml(): Newton's
// method on the score of theta) and the IRLS fit at that theta (from the
// linear predictor of the current means), until the change of the
// log-likelihood (over sqrt(2 max(1, df.residual))) plus that of theta falls
// below epsilon, or after maxit alternations.
#ifndef VELBRINOX_NEGBIN_FIT_H
#define VELBRINOX_NEGBIN_FIT_H

#include "fit_problem.h"

#include <vector>

struct negbin_result {
  double theta = 0.0;       // the estimate
  double se_theta = 0.0;    // its standard error, 1 / sqrt(information)
  double fit_theta = 0.0;   // the theta of the last IRLS fit (its deviance, weights)
  double loglik = 0.0;      // at theta and the fitted means
  int alternations = 0;
  bool theta_limit = false;       // theta.ml's iteration limit was reached
  bool theta_truncated = false;   // theta.ml's estimate was truncated at zero
  bool alternation_limit = false; // maxit alternations did not converge
};

// The distinct values of the response and the one of each observation: the
// special functions of theta.ml() and of the log-likelihood that depend on
// y alone (digamma, trigamma, lgamma of theta + y) are evaluated once per
// distinct count instead of once per observation.
struct response_levels {
  std::vector<double> value;
  std::vector<arma::uword> of;  // per observation, its index in value
  std::vector<double> a, b;     // per value: scratch for the special functions
};
response_levels levels_of(const fit_problem& pr);

// The score of the negative binomial log-likelihood in theta at the means
// mu, and its information, as MASS::theta.ml() forms them (prior weights
// included); lv (levels_of() of the same response) is scratch.
void theta_score(const fit_problem& pr, const double* mu, double theta, response_levels& lv,
                 double& score, double& info);

// Fits the problem (family: negative binomial with theta estimated) into ws,
// the last IRLS fit.  Returns false when an IRLS fit stops with an error
// (ws.failure says which).  `interrupt` is called between alternations.
bool negbin_fit_run(const fit_problem& pr, glm_workspace& ws, negbin_result& out,
                    void (*interrupt)() = nullptr);

#endif
