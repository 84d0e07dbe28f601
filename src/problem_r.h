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

// The per-observation vectors of a fit's result (n elements each): fitted
// means, linear predictor, working weights and working residuals.  A fit
// may run in them, with a glm_workspace made on their storage (means,
// linear predictor, square roots of the working weights, weighted working
// response, in this order), so that it needs no n-vectors of its own:
// fit_to_r() then turns the last two into the weights and residuals.
struct result_vectors {
  Rcpp::NumericVector fitted, lp, ww, resid;
  explicit result_vectors(arma::uword n)
      : fitted(Rcpp::no_init(n)), lp(Rcpp::no_init(n)), ww(Rcpp::no_init(n)),
        resid(Rcpp::no_init(n)) {}
};

// The R list of the fit in ws (see glm_fit_cpp()), its per-observation
// vectors written into vecs.
Rcpp::List fit_to_r(const r_fit_problem& rp, const glm_workspace& ws, result_vectors& vecs);

#endif
