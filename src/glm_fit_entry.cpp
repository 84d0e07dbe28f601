// The general fit entry point.
#include "problem_r.h"
#include "negbin_fit.h"

#include <stdexcept>

namespace {

void check_interrupt() { Rcpp::checkUserInterrupt(); }

// The negative binomial fit with theta estimated: the last IRLS fit (its
// deviance, weights and covariance at that fit's theta, as glm.nb() returns
// them), with theta, its standard error, the log-likelihood at the estimate
// and the warnings of the estimation.
Rcpp::List negbin_fit_to_r(r_fit_problem& rp) {
  glm_workspace ws;
  negbin_result nb;
  if (!negbin_fit_run(rp.pr, ws, nb, check_interrupt)) {
    throw std::runtime_error(fit_failure_message(ws.failure));
  }
  rp.pr.family.theta = nb.fit_theta;
  result_vectors vecs(rp.pr.X.n);
  Rcpp::List out = fit_to_r(rp, ws, vecs);
  std::vector<std::string> warnings = Rcpp::as<std::vector<std::string>>(out["warnings"]);
  if (nb.theta_limit) warnings.push_back("iteration limit reached");
  if (nb.theta_truncated) warnings.push_back("estimate truncated at zero");
  if (nb.alternation_limit) warnings.push_back("alternation limit reached");
  out["warnings"] = warnings;
  out["loglik"] = nb.loglik;
  out["theta"] = nb.theta;
  out["SE_theta"] = nb.se_theta;
  out["alternations"] = nb.alternations;
  return out;
}

}  // namespace

// Fits a fit problem (an R list; see read_fit_problem()) as glm.fit() does
// (for the negative binomial with theta estimated, as MASS::glm.nb() does)
// and returns its coefficients, covariance, fitted values and statistics.
// A fit that glm.fit() would stop on is an error with glm.fit()'s message.
// [[Rcpp::export]]
Rcpp::List glm_fit_cpp(const Rcpp::List& problem) {
  r_fit_problem rp;
  read_fit_problem(problem, rp);
  if (rp.pr.family.entry->dispersion == dispersion_kind::theta) return negbin_fit_to_r(rp);
  // the fit runs in the result's vectors
  result_vectors vecs(rp.pr.X.n);
  glm_workspace ws(REAL(vecs.fitted), REAL(vecs.lp), REAL(vecs.ww), REAL(vecs.resid), rp.pr.X.n);
  if (!glm_fit_run(rp.pr, ws)) throw std::runtime_error(fit_failure_message(ws.failure));
  return fit_to_r(rp, ws, vecs);
}
