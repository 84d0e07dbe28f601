// The general GLM core: one fit problem (design, response, prior weights,
// offset, start, family, control), the fitter that solves it the way R's
// glm.fit() does, and the statistics of its fit.
//
// Everything here touches no R object and may run on any thread; turning R
// values into a problem and a fit into R values is done on R's main thread
// (problem_r.h).
#ifndef VELBRINOX_FIT_PROBLEM_H
#define VELBRINOX_FIT_PROBLEM_H

#include "velbrinox_types.h"
#include "family.h"
#include "alias_cholesky.h"

#include <string>
#include <vector>

// glm.control()'s settings.
struct fit_control {
  int maxit = 25;
  double epsilon = 1e-8;
};

// A design of n rows whose columns are given by pointers: all columns of a
// matrix, or some of them (a submodel), without copying.
struct design_view {
  arma::uword n = 0;
  std::vector<const double*> cols;
  arma::uword p() const { return static_cast<arma::uword>(cols.size()); }
};

// Columns idx (0-based, each < X.n_cols) of X.
design_view design_columns(const arma::mat& X, const std::vector<arma::uword>& idx);

// One fit problem.  The n-vectors y, weights and trials are required; the
// others may be null.  For the binomial family y is the proportion of
// successes, weights are the prior weights after grouping (trials times any
// further prior weight) and trials the counts that the likelihood is over
// (the `m` of binomial()$aic); for the Poisson family trials are unused.
struct fit_problem {
  design_view X;
  const double* y = nullptr;
  const double* weights = nullptr;
  const double* trials = nullptr;
  const double* offset = nullptr;   // added to the linear predictor
  const double* start = nullptr;    // p starting coefficients
  const double* mustart = nullptr;  // n starting means
  const double* etastart = nullptr; // n starting linear predictors
  glm_family family;
  fit_control control;
  bool intercept = true;  // the null model has an intercept
};

// Why a fit stopped without a result: the conditions on which glm.fit()
// stops with an error.
enum class fit_failure {
  none,
  no_valid_start,    // "cannot find valid starting values: please specify some"
  no_valid_coef,     // "no valid set of coefficients has been found: ..."
  inner_loop_1,      // "inner loop 1; cannot correct step size"
  inner_loop_2,      // "inner loop 2; cannot correct step size"
  nas_in_variance,   // "NAs in V(mu)"
  zero_variance,     // "0s in V(mu)"
  nas_in_mu_eta,     // "NAs in d(mu)/d(eta)"
  invalid_empty,     // "invalid fitted means in empty model"
  invalid_eta_empty  // "invalid linear predictor values in empty model"
};
const char* fit_failure_message(fit_failure f);

// Warnings of a fit, as bits.
enum fit_warning : unsigned {
  warn_not_converged = 1u << 0,       // "glm.fit: algorithm did not converge"
  warn_boundary = 1u << 1,            // "glm.fit: algorithm stopped at boundary value"
  warn_divergence = 1u << 2,          // "step size truncated due to divergence"
  warn_out_of_bounds = 1u << 3,       // "step size truncated: out of bounds"
  warn_boundary_means = 1u << 4,      // fitted rates 0 / probabilities 0 or 1
  warn_no_informative = 1u << 5,      // "no observations informative at iteration %d"
  warn_nonfinite_coef = 1u << 6,      // "non-finite coefficients at iteration %d"
  warn_not_whole_counts = 1u << 7,    // counts that are not whole numbers
  warn_null_not_converged = 1u << 8   // the null model's refit did not converge
};
// The warnings' texts, in glm's wording.
// `steps`, when given, lists the step warnings (warn_divergence,
// warn_out_of_bounds) once per step they truncated, as glm.fit() gives them.
std::vector<std::string> fit_warning_messages(unsigned warnings, int warn_iter, family_id f,
                                              const std::vector<unsigned>* steps = nullptr);

// How the weighted least-squares steps were solved.
enum class solve_path { cholesky, qr };

// Working storage and result of a fit.  A caller that runs many fits keeps
// one and passes it to each, so that storage is allocated once.
struct glm_workspace {
  glm_workspace() = default;
  // Storage for fits of n rows whose means, linear predictor, square roots of
  // the working weights and weighted working response are kept in the
  // caller's vectors of n elements (a result's vectors, which are then
  // filled without further n-vectors of the fitter's own).
  glm_workspace(double* mu_mem, double* eta_mem, double* s_mem, double* zs_mem, arma::uword n)
      : mu(mu_mem, n, false, true), eta(eta_mem, n, false, true), s(s_mem, n, false, true),
        zs(zs_mem, n, false, true) {}
  // --- result of the last fit ---
  arma::vec coef;                 // p coefficients, 0 for aliased columns
  std::vector<char> aliased;      // p flags
  int rank = 0;
  arma::vec mu, eta;              // n fitted means, linear predictor
  // The working weights of the last step (0 for rows not used): s[i]^2
  // after a step (weights_in_s), else in w (the empty model's; zeros when
  // the fit stopped before its first step).
  arma::vec w;
  bool weights_in_s = false;
  double working_weight(arma::uword i) const { return weights_in_s ? s[i] * s[i] : w[i]; }
  int iter = 0;
  bool converged = false;
  bool boundary = false;
  double deviance = 0.0;
  unsigned warnings = 0;
  std::vector<unsigned> step_warnings;  // warn_divergence / warn_out_of_bounds, in order
  int warn_iter = 0;              // the iteration a warning names
  fit_failure failure = fit_failure::none;
  solve_path last_path = solve_path::cholesky;
  int qr_steps = 0;               // steps solved by the orthogonal fallback
  // The last step's X'WX (original column scale) restricted to the
  // non-aliased columns `active`, as U'U with U upper triangular.
  std::vector<arma::uword> active;
  arma::mat U;

  // --- working storage ---
  arma::vec colscale;             // power-of-two column scales
  arma::vec coef_old, coef_try, beta_s;
  arma::vec s, zs;             // square roots of the working weights, weighted response
  std::vector<char> sticky;       // columns found aliased by the orthogonal solve
  std::vector<const double*> lp_cols;  // the columns of nonzero coefficients
  std::vector<double> lp_coef;         // and their coefficients
  arma::mat block;                // one block of rows of the weighted system
  arma::mat gram;                 // its cross products, accumulated
  alias_factor factor;            // scaled Cholesky factor with the aliased columns
  arma::vec rhs, pocon_work;
  std::vector<int> pocon_iwork;
  arma::mat qr_x;                 // orthogonal fallback: weighted design
  arma::vec qr_y, qr_b, qr_rsd, qr_qty, qr_qraux, qr_work;
  std::vector<int> qr_jpvt;
};

// Fits the problem as glm.fit() does: the start from `etastart`, else
// `start`, else the means `mustart` (or the family's own starting means).  Returns false when glm.fit() would
// stop with an error (ws.failure says which); otherwise the fit is in ws.
bool glm_fit_run(const fit_problem& pr, glm_workspace& ws);

// (X'WX)^-1 of the last fit at its last working weights, p x p, NaN in
// the rows and columns of aliased coefficients.
arma::mat unscaled_covariance(const glm_workspace& ws, arma::uword p);

// (U'U)^-1 for the k x k upper-triangular factor U (column-major, leading
// dimension ldu): U^-1 by back substitution, then U^-1 U^-T.
arma::mat inverse_of_factored(const double* U, arma::uword ldu, arma::uword k);

// --- statistics of fitted means ------------------------------------------------
// Sums as R's sum() forms them (extended precision).
double deviance_of(const fit_problem& pr, const double* mu);
double pearson_of(const fit_problem& pr, const double* mu);
// The log-likelihood of a fit with deviance `dev`, as logLik() of its glm()
// fit gives it (the family's aic(), the scale of the gaussian, Gamma and
// inverse gaussian families at its maximum-likelihood value from the
// deviance); NaN for a family without a likelihood.
double family_loglik(const fit_problem& pr, const double* mu, double dev);
// family_loglik() a row at a time, for a caller that forms it in a pass
// with other sums: add() every row in order, then value().  sum_w is the
// sum of the prior weights (weight_sums_of()).
class loglik_sum {
 public:
  loglik_sum(const fit_problem& pr, double dev, double sum_w);
  void add(arma::uword i, double mu) {
    if (pr_.family.entry->likelihood) sum_ += term(kind_, i, mu);
  }
  // The row's term of the sum, for a caller that keeps the sum itself (a
  // local variable the compiler can keep in a register) and hands it to
  // value_of(); `kind` is the problem's distribution (a constant in a
  // caller compiled for one).
  double term(family_id kind, arma::uword i, double mu) {
    const double y = pr_.y[i], wt = pr_.weights[i];
    switch (kind) {
      case family_id::binomial:
      case family_id::poisson: return glm_rules::loglik_term(kind, y, mu, wt, pr_.trials[i], not_whole_);
      case family_id::negative_binomial:
        return glm_rules::negbin_loglik_term_given(y, mu, wt, theta_, log_gamma(theta_ + y), lg_theta_,
                                                   log_gamma(y + 1.0), theta_log_theta_);
      case family_id::gaussian: return wt == 1.0 ? 0.0 : std::log(wt);  // log(1) = 0
      case family_id::gamma: return R::dgamma(y, 1.0 / disp_, mu * disp_, 1) * wt;
      case family_id::inverse_gaussian: return std::log(y) * wt;
    }
    return NAN;
  }
  double value() const { return value_of(sum_); }
  // The log-likelihood from the sum of the terms of every row, in order.
  double value_of(long double sum) const;

 private:
  const fit_problem& pr_;
  family_id kind_;
  double dev_, sw_, disp_;
  double theta_, lg_theta_, theta_log_theta_;  // the negative binomial's terms of theta alone
  long double sum_ = 0.0;
  bool not_whole_ = false;
};
// The sums of the prior weights and of the weighted response, as R's sum()
// forms them.
struct weight_sums {
  double w, wy;
};
weight_sums weight_sums_of(const fit_problem& pr);
// One row's Pearson residual squared, (y - mu)^2 wt / V(mu).
// `dist` is the problem's distribution (a constant in a caller compiled for one).
inline double pearson_term(const fit_problem& pr, arma::uword i, double mu, family_id dist) {
  const double r = (pr.y[i] - mu) * std::sqrt(pr.weights[i]) /
                   std::sqrt(glm_rules::variance(dist, mu, pr.family.theta));
  return r * r;
}
inline double pearson_term(const fit_problem& pr, arma::uword i, double mu) {
  return pearson_term(pr, i, mu, pr.family.dist);
}
// The Poisson or binomial log-likelihood, -family$aic()/2; sets *not_whole when a Poisson count
// is not a whole number (the value is then -Inf).
double loglik_of(const fit_problem& pr, const double* mu, bool* not_whole);
// The same, with each row's response-only part (glm_rules::loglik_constant())
// given, for a caller that fits one response many times.
double loglik_with(const fit_problem& pr, const double* mu, const double* constant);
// loglik_constant() of every row of the problem's response.
void loglik_constants(const fit_problem& pr, arma::vec& out);
// Rows with a non-zero prior weight.
int nobs_of(const fit_problem& pr);

// The null deviance as glm() computes it: of the weighted mean (with an
// intercept) or of the offset alone; with an offset and an intercept, the
// deviance of the intercept-only model refitted from the fitted means.
// ws_null is storage for that refit; *null_converged reports it.
double null_deviance_of(const fit_problem& pr, const glm_workspace& fit, glm_workspace& ws_null,
                        bool* null_converged);
// The null deviance a row at a time where no refit is needed (no offset, or
// no intercept): add() every row in order, then value().  glm() refits
// the null model where there are both (null_model_refit()).
class null_deviance_sum {
 public:
  null_deviance_sum(const fit_problem& pr, const weight_sums& sums);
  void add(arma::uword i) { sum_ += term(pr_.family.dist, i); }
  // The row's term of the sum, with the distribution given (the problem's),
  // as loglik_sum::term(); the null deviance is the sum of all rows' terms
  // in order.
  double term(family_id dist, arma::uword i) const {
    const double off = pr_.offset != nullptr ? pr_.offset[i] : 0.0;
    const double m = pr_.intercept ? wtdmu_ : glm_rules::linkinv(pr_.family.link, off);
    return glm_rules::dev_resid(dist, pr_.y[i], m, pr_.weights[i], pr_.family.theta);
  }
  double value() const { return static_cast<double>(sum_); }

 private:
  const fit_problem& pr_;
  double wtdmu_;
  long double sum_ = 0.0;
};
inline bool null_model_refit(const fit_problem& pr) { return pr.offset != nullptr && pr.intercept; }


#endif
