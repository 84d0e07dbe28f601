// The general fit entry point.
#include "problem_r.h"

#include <stdexcept>

// Fits a fit problem (an R list; see read_fit_problem()) as glm.fit() does
// and returns its coefficients, covariance, fitted values and statistics.
// A fit that glm.fit() would stop on is an error with glm.fit()'s message.
// [[Rcpp::export]]
Rcpp::List glm_fit_cpp(const Rcpp::List& problem) {
  r_fit_problem rp;
  read_fit_problem(problem, rp);
  glm_workspace ws;
  if (!glm_fit_run(rp.pr, ws)) throw std::runtime_error(fit_failure_message(ws.failure));
  return fit_to_r(rp, ws);
}
