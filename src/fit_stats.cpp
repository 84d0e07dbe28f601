// Statistics of a fit of the general core and the texts of its failures and
// warnings.
#include "fit_problem.h"

#include <limits>
#include <sstream>
#include <stdexcept>

const char* fit_failure_message(fit_failure f) {
  switch (f) {
    case fit_failure::none: return "";
    case fit_failure::no_valid_start:
      return "cannot find valid starting values: please specify some";
    case fit_failure::no_valid_coef:
      return "no valid set of coefficients has been found: please supply starting values";
    case fit_failure::inner_loop_1: return "inner loop 1; cannot correct step size";
    case fit_failure::inner_loop_2: return "inner loop 2; cannot correct step size";
    case fit_failure::nas_in_variance: return "NAs in V(mu)";
    case fit_failure::zero_variance: return "0s in V(mu)";
    case fit_failure::nas_in_mu_eta: return "NAs in d(mu)/d(eta)";
    case fit_failure::invalid_empty: return "invalid fitted means in empty model";
    case fit_failure::invalid_eta_empty: return "invalid linear predictor values in empty model";
  }
  // The switch has no default, so a compiler can warn when a new enumerator lacks its text; only a
  // value outside the enumeration gets here.
  return "";
}

std::vector<std::string> fit_warning_messages(unsigned warnings, int warn_iter, family_id f,
                                              const std::vector<unsigned>* steps) {
  std::vector<std::string> out;
  // Each element is its flag or 0, and 0 matches neither test in the loop. With warnings = 5
  // (divergence 4, not converged 1) the list is {4, 0} and gives one message.
  const std::vector<unsigned> once{warnings & warn_divergence, warnings & warn_out_of_bounds};
  // When `steps` is given it replaces the two bits altogether, so repeated truncations keep their
  // number and order.
  for (unsigned w : steps != nullptr ? *steps : once) {
    if (w == warn_divergence) out.push_back("step size truncated due to divergence");
    if (w == warn_out_of_bounds) out.push_back("step size truncated: out of bounds");
  }
  if (warnings & warn_no_informative) {
    out.push_back("no observations informative at iteration " + std::to_string(warn_iter));
  }
  if (warnings & warn_nonfinite_coef) {
    out.push_back("non-finite coefficients at iteration " + std::to_string(warn_iter));
  }
  if (warnings & warn_not_converged) out.push_back("glm.fit: algorithm did not converge");
  if (warnings & warn_boundary) out.push_back("glm.fit: algorithm stopped at boundary value");
  if (warnings & warn_boundary_means) {
    out.push_back(glm_rules::boundary_mean_text(f));
  }
  if (warnings & warn_not_whole_counts) {
    out.push_back("non-integer counts in a Poisson model: its log-likelihood is -Inf, "
                  "as dpois() gives it");
  }
  if (warnings & warn_null_not_converged) {
    out.push_back("fitting to calculate the null deviance did not converge -- increase 'maxit'?");
  }
  return out;
}

double deviance_of(const fit_problem& pr, const double* mu) {
  // The sum is rounded to double once, after the last row; rounding at each row could change the
  // last digits.
  long double sum = 0.0;
  for (arma::uword i = 0; i < pr.X.n; ++i) {
    sum += glm_rules::dev_resid(pr.family, pr.y[i], mu[i], pr.weights[i]);
  }
  return static_cast<double>(sum);
}

double pearson_of(const fit_problem& pr, const double* mu) {
  long double sum = 0.0;
  // Each term is a squared residual: a Poisson row with y = 5, mu = 4 and weight 1 has r = 1 / 2
  // and adds 0.25.
  for (arma::uword i = 0; i < pr.X.n; ++i) sum += pearson_term(pr, i, mu[i]);
  return static_cast<double>(sum);
}

weight_sums weight_sums_of(const fit_problem& pr) {
  long double sw = 0.0, swy = 0.0;
  for (arma::uword i = 0; i < pr.X.n; ++i) {
    swy += pr.weights[i] * pr.y[i];
    sw += pr.weights[i];
  }
  return {static_cast<double>(sw), static_cast<double>(swy)};
}

double loglik_of(const fit_problem& pr, const double* mu, bool* not_whole) {
  long double sum = 0.0;
  bool nw = false;
  for (arma::uword i = 0; i < pr.X.n; ++i) {
    sum += glm_rules::loglik_term(pr.family.dist, pr.y[i], mu[i], pr.weights[i], pr.trials[i], nw);
  }
  if (not_whole != nullptr) *not_whole = nw;
  return static_cast<double>(sum);
}

double loglik_with(const fit_problem& pr, const double* mu, const double* constant) {
  long double sum = 0.0;
  // The term function requires this flag, but it is dropped here; a caller that needs it must use
  // loglik_of().
  bool nw = false;
  for (arma::uword i = 0; i < pr.X.n; ++i) {
    sum += glm_rules::loglik_term_given(pr.family.dist, pr.y[i], mu[i], pr.weights[i], pr.trials[i],
                                        constant[i], nw);
  }
  return static_cast<double>(sum);
}

// The values depend on the distribution, y and trials, not on mu or the prior weights. They can
// therefore serve loglik_with() for other designs, as long as the response and its row order stay
// the same.
void loglik_constants(const fit_problem& pr, arma::vec& out) {
  out.set_size(pr.X.n);
  for (arma::uword i = 0; i < pr.X.n; ++i) {
    out[i] = glm_rules::loglik_constant(pr.family.dist, pr.y[i], pr.trials[i]);
  }
}

int nobs_of(const fit_problem& pr) {
  int k = 0;
  // The comparison adds 0 or 1, so weights 2, 0, 1 count as 2 rows: this is a count of rows, not a
  // sum of weights.
  for (arma::uword i = 0; i < pr.X.n; ++i) k += pr.weights[i] != 0.0;
  return k;
}

// disp_ is the deviance over the total weight, for example 6 / 12 = 0.5, and only the gamma term
// reads it. The terms of theta alone are computed once here instead of at each row; they read
// theta_, which is declared, and so initialised, before them. The problem is held by reference and
// must outlive this object.
loglik_sum::loglik_sum(const fit_problem& pr, double dev, double sum_w)
    : pr_(pr), kind_(pr.family.dist), dev_(dev), sw_(sum_w), disp_(dev / sum_w),
      theta_(pr.family.theta), lg_theta_(log_gamma(theta_)),
      theta_log_theta_(theta_ * std::log(theta_)) {}

double loglik_sum::value_of(long double sum_of_terms) const {
  // add() skips its terms for such a family, so the sum would be a meaningless 0.
  if (!pr_.family.entry->likelihood) return std::numeric_limits<double>::quiet_NaN();
  const double two_pi = 2.0 * M_PI;
  const double sum = static_cast<double>(sum_of_terms);
  switch (kind_) {
    case family_id::binomial:
    case family_id::poisson:
    case family_id::negative_binomial:
    // For these families the terms are already whole log densities or probabilities, so nothing is
    // left to add.
    case family_id::gamma: return sum;
    case family_id::gaussian: {
      // every row counts, as gaussian()$aic counts them
      const double nobs = static_cast<double>(pr_.X.n);
      // The sum here is that of log(wt), which is 0 with unit weights. With 10 such rows and
      // deviance 10 the result is -5 (log(2 pi) + 1), about -14.19.
      return -0.5 * (nobs * (std::log(dev_ / nobs * two_pi) + 1.0) - sum);
    }
    case family_id::inverse_gaussian:
      // The sum here is that of wt log(y), and the total weight takes the place of the row count,
      // so a row of weight 2 counts as two.
      return -0.5 * (sw_ * (1.0 + std::log(dev_ / sw_ * two_pi)) + 3.0 * sum);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

double family_loglik(const fit_problem& pr, const double* mu, double dev) {
  // Returning early saves the pass over the weights; value() would give NaN as well.
  if (!pr.family.entry->likelihood) return std::numeric_limits<double>::quiet_NaN();
  loglik_sum ll(pr, dev, weight_sums_of(pr).w);
  for (arma::uword i = 0; i < pr.X.n; ++i) ll.add(i, mu[i]);
  return ll.value();
}

// The weighted mean is the null model's fitted mean when there is an intercept: y = 1, 3 with
// weights 1, 3 gives 10 / 4 = 2.5. Without an intercept term() ignores it and uses the offset.
// `sums` must come from the same problem.
null_deviance_sum::null_deviance_sum(const fit_problem& pr, const weight_sums& sums)
    : pr_(pr), wtdmu_(sums.wy / sums.w) {}
