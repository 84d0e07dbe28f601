// The negative binomial fit with theta estimated (negbin_fit.h).
#include "negbin_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Fits coefficients and theta in turn: a Poisson fit supplies the first means, Newton steps
// estimate theta from them, and each later pass refits at fixed theta and then updates theta,
// until the log-likelihood and theta settle. Rows with equal responses share a level, so the
// gamma-type functions are evaluated once per distinct value. The level arrays a and b are scratch
// that the score and the log-likelihood each refill with their own values, so neither may count on
// what the other left there.
response_levels levels_of(const fit_problem& pr) {
  const arma::uword n = pr.X.n;
  std::vector<arma::uword> order(n);
  for (arma::uword i = 0; i < n; ++i) order[i] = i;
  // Sorting row numbers puts equal responses side by side: y = 3, 0, 3 gives value = {0, 3} and of
  // = {1, 0, 1}.
  std::sort(order.begin(), order.end(),
            [&](arma::uword i, arma::uword j) { return pr.y[i] < pr.y[j]; });
  response_levels lv;
  lv.of.resize(n);
  for (arma::uword r = 0; r < n; ++r) {
    const double v = pr.y[order[r]];
    if (lv.value.empty() || lv.value.back() != v) lv.value.push_back(v);
    lv.of[order[r]] = lv.value.size() - 1;
  }
  lv.a.resize(lv.value.size());
  lv.b.resize(lv.value.size());
  return lv;
}

// The score is the derivative of the weighted log-likelihood in theta, and info is minus the
// derivative of the score, so score / info is the Newton step to add.
void theta_score(const fit_problem& pr, const double* mu, double theta, response_levels& lv,
                 double& score, double& info) {
  const arma::uword n = pr.X.n;
  const double* y = pr.y;
  const double* w = pr.weights;
  const double dg0 = R::digamma(theta), tg0 = R::trigamma(theta), lt = std::log(theta);
  for (std::size_t k = 0; k < lv.value.size(); ++k) {
    lv.a[k] = R::digamma(theta + lv.value[k]);
    lv.b[k] = R::trigamma(theta + lv.value[k]);
  }
  long double s = 0.0, h = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    const arma::uword k = lv.of[i];
    const double ty = theta + y[i];
    const double tm = mu[i] + theta;
    s += w[i] * (((((lv.a[k] - dg0) + lt) + 1.0) - std::log(theta + mu[i])) - ty / tm);
    h += w[i] * ((((-lv.b[k] + tg0) - 1.0 / theta) + 2.0 / tm) - ty / (tm * tm));
  }
  score = static_cast<double>(s);
  info = static_cast<double>(h);
}

namespace {

struct theta_estimate {
  double theta = 0.0;
  double se = 0.0;
  bool limit = false;
  bool truncated = false;
};

// theta by Newton's method on its score at the means mu, from the moment
// estimate sum(w) / sum(w (y / mu - 1)^2), at most limit - 1 steps, until a
// step is at most DBL_EPSILON^(1/4).
theta_estimate theta_ml(const fit_problem& pr, const double* mu, int limit,
                        response_levels& lv) {
  const arma::uword n = pr.X.n;
  const double* y = pr.y;
  const double* w = pr.weights;
  long double sw = 0.0, moment = 0.0;
  for (arma::uword i = 0; i < n; ++i) {
    const double r = y[i] / mu[i] - 1.0;
    sw += w[i];
    moment += w[i] * (r * r);
  }
  double t0 = static_cast<double>(sw) / static_cast<double>(moment);
  const double eps = std::pow(DBL_EPSILON, 0.25);
  double del = 1.0;
  double info = NAN;
  int it = 0;
  while (++it < limit && std::fabs(del) > eps) {
    // A step may overshoot below zero, where the logarithm is undefined, so the next step starts
    // from the magnitude: -0.5 becomes 0.5. Only a negative value left after the last step is cut
    // to 0 and flagged.
    t0 = std::fabs(t0);
    double score = 0.0;
    theta_score(pr, mu, t0, lv, score, info);
    del = score / info;
    t0 += del;
  }
  theta_estimate out;
  if (t0 < 0.0) {
    t0 = 0.0;
    out.truncated = true;
  }
  out.limit = it == limit;
  out.theta = t0;
  // info was taken at the theta before the last step; with no step at all it is still NAN, and so
  // is se.
  out.se = std::sqrt(1.0 / info);
  return out;
}

double negbin_loglik(const fit_problem& pr, const arma::vec& mu, double theta,
                     response_levels& lv) {
  for (std::size_t k = 0; k < lv.value.size(); ++k) {
    lv.a[k] = log_gamma(theta + lv.value[k]);
    lv.b[k] = log_gamma(lv.value[k] + 1.0);
  }
  const double lg_theta = log_gamma(theta);
  const double tlt = theta * std::log(theta);
  long double sum = 0.0;
  for (arma::uword i = 0; i < pr.X.n; ++i) {
    const arma::uword k = lv.of[i];
    sum += glm_rules::negbin_loglik_term_given(pr.y[i], mu[i], pr.weights[i], theta, lv.a[k],
                                               lg_theta, lv.b[k], tlt);
  }
  return static_cast<double>(sum);
}

}  // namespace

// Returns false as soon as one of the inner fits fails, before theta and loglik are written to
// out.
bool negbin_fit_run(const fit_problem& pr, glm_workspace& ws, negbin_result& out,
                    void (*interrupt)()) {
  const arma::uword n = pr.X.n;
  const link_id link = pr.family.link;
  const int maxit = pr.control.maxit;
  const double epsilon = pr.control.epsilon;

  // the Poisson fit with the same link, from the caller's start
  fit_problem pois = pr;
  pois.family = glm_family(family_id::poisson);
  pois.family.link = link;
  if (!glm_fit_run(pois, ws)) return false;
  arma::vec mu = ws.mu;
  const int df_residual = nobs_of(pr) - ws.rank;

  response_levels lv = levels_of(pr);
  theta_estimate th = theta_ml(pr, mu.memptr(), maxit, lv);
  out.theta_limit = th.limit;
  out.theta_truncated = th.truncated;
  const double d1 = std::sqrt(2.0 * std::max(1, df_residual));
  const double d2 = 1.0;
  double del = 1.0;
  double lm = negbin_loglik(pr, mu, th.theta, lv);
  // Makes the first test 2 + 1 = 3, so that the loop is entered for the usual small epsilon.
  double lm0 = lm + 2.0 * d1;

  fit_problem nb = pr;
  nb.start = nullptr;
  nb.mustart = nullptr;
  arma::vec eta(n);
  int iter = 0;
  while (++iter <= maxit && (std::fabs(lm0 - lm) / d1 + std::fabs(del) / d2) > epsilon) {
    if (interrupt != nullptr) interrupt();
    // The previous means, put through the link, are the warm start that replaces the caller's
    // start and mustart.
    for (arma::uword i = 0; i < n; ++i) eta[i] = glm_rules::linkfun(link, mu[i]);
    nb.etastart = eta.memptr();
    nb.family.theta = th.theta;
    if (!glm_fit_run(nb, ws)) return false;
    const double t0 = th.theta;
    // theta at the means before this fit, as glm.nb() takes it
    th = theta_ml(pr, mu.memptr(), maxit, lv);
    out.theta_limit = out.theta_limit || th.limit;
    out.theta_truncated = out.theta_truncated || th.truncated;
    // Copied only after theta is updated, so the log-likelihood below pairs the new means with the
    // new theta.
    mu = ws.mu;
    del = t0 - th.theta;
    lm0 = lm;
    lm = negbin_loglik(pr, mu, th.theta, lv);
  }
  out.theta = th.theta;
  out.se_theta = th.se;
  // The theta that the last fit in ws used, one update behind out.theta.
  out.fit_theta = nb.family.theta;
  out.loglik = lm;
  // Running out of passes leaves iter at maxit + 1, hence the cap.
  out.alternations = std::min(iter, maxit);
  out.alternation_limit = iter > maxit;
  return true;
}
