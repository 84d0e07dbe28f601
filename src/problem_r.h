// Fit problems from R and fits back to R: the one place where the general
// core meets R objects.  Main thread only.
#ifndef VELBRINOX_PROBLEM_R_H
#define VELBRINOX_PROBLEM_R_H

#include "fit_problem.h"

// A fit problem read from the R list that the R layer builds (its elements
// X, y, weights, trials, offset, start, mustart, etastart, family, link,
// theta, maxit, epsilon, intercept),
// holding the R objects it points into.  Malformed lists are errors.
struct r_fit_problem {
  SEXP X = R_NilValue;  // the design, kept alive by the problem list
  Rcpp::NumericVector y, weights, trials, offset, start, mustart, etastart;
  fit_problem pr;
};

void read_fit_problem(const Rcpp::List& problem, r_fit_problem& out);

// The R list of a fit (see glm_fit_cpp()).
Rcpp::List fit_to_r(const r_fit_problem& rp, const glm_workspace& ws);

#endif
