// The family rules of the original entry points (fast_glm_fit, pearson_stat_cpp,
// glm_loglik_cpp, fast_glm_bic, fast_fit_and_stat, boot_pval_cpp,
// eval_submodels_cpp) and of their fitter irls_fit.
//
// They stay apart from the general family table (family.h) on purpose: these
// entry points bound every mean and working weight (1e-10 and its
// complements, 1e10), take any family name other than "poisson" as binomial
// and start from their own means, and their results are fixed to the last
// bit by regression fixtures.  Sharing rules with the general core would tie
// those bits to every change of glm's rules there; kept here, the general
// core follows R's family objects and these follow their own history.
#ifndef VELBRINOX_LEGACY_RULES_H
#define VELBRINOX_LEGACY_RULES_H

#include "lanes.h"
#include "log_gamma.h"

#include <cmath>
#include <string>

// The two families of the original entry points.
enum class legacy_family_id { poisson, binomial };

// Exactly "poisson" selects the Poisson family, every other name the
// binomial family.
inline legacy_family_id legacy_family(const std::string& name) {
  return name == "poisson" ? legacy_family_id::poisson : legacy_family_id::binomial;
}

namespace legacy_rules {

constexpr double mean_lower = 1e-10;
constexpr double binomial_mean_upper = 0.9999999999;  // == 1.0 - 1e-10
constexpr double poisson_fit_mean_upper = 1e10;
constexpr double weight_lower = 1e-10;
constexpr double weight_upper = 1e10;

// x bounded below by `lower` and above by `upper`; a NaN passes through.
template <class T>
inline T bound(T x, T lower, T upper) {
  using lanes::select_if_less;
  const T r = select_if_less(upper, x, upper, x);
  return select_if_less(r, lower, lower, r);
}

// Mean bounds used by the fitter.
template <class T>
inline T bound_mean_fit(T m, legacy_family_id f) {
  return bound(m, T(mean_lower),
               T(f == legacy_family_id::poisson ? poisson_fit_mean_upper : binomial_mean_upper));
}

// Variance function, the divisor of the working response.
template <class T>
inline T variance(T m, legacy_family_id f) {
  return f == legacy_family_id::poisson ? m : m * (T(1.0) - m);
}

template <class T>
inline T bound_weight(T w) {
  return bound(w, T(weight_lower), T(weight_upper));
}

// One row of the fitter's weighted system from its mean and linear
// predictor: the bounded mean (stored back), the square root s of the
// bounded weight and the weighted working response zs.
template <class T>
inline void weigh(T& mu, T eta, T y, legacy_family_id f, T& s, T& zs) {
  const T m = bound_mean_fit(mu, f);
  const T d = variance(m, f);
  mu = m;
  const T w = bound_weight(d);
  const T z = eta + (y - m) / d;
  s = lanes::square_root(w);
  zs = s * z;
}

// Mean bounds used by the fit statistics: the Poisson mean has no upper bound.
inline double bound_mean_stat(double m, legacy_family_id f) {
  if (mean_lower > m) return mean_lower;
  if (f == legacy_family_id::binomial && binomial_mean_upper < m) return binomial_mean_upper;
  return m;
}

// Start mean and start linear predictor of the fitter.
inline double start_mean(double y, legacy_family_id f) {
  return f == legacy_family_id::poisson ? y + 0.1 : (y + 0.5) * 0.5;
}
inline double link(double m, legacy_family_id f) {
  return f == legacy_family_id::poisson ? std::log(m) : std::log(m / (1.0 - m));
}
inline double inverse_link(double eta, legacy_family_id f) {
  return f == legacy_family_id::poisson ? std::exp(eta) : 1.0 / (1.0 + std::exp(-eta));
}

// Pearson term and log-likelihood term of one observation, with m already
// bounded by bound_mean_stat().
inline double pearson_term(double y, double m, legacy_family_id f) {
  const double d = y - m;
  return f == legacy_family_id::poisson ? (d * d) / m : (d * d) / (m * (1.0 - m));
}

// The Poisson term, given log Gamma(y + 1).
inline double poisson_loglik_term(double y, double m, double log_gamma_y1) {
  return ((y * std::log(m)) - m) - log_gamma_y1;
}

inline double loglik_term(double y, double m, legacy_family_id f) {
  return f == legacy_family_id::poisson ? poisson_loglik_term(y, m, log_gamma(y + 1.0))
                                 : ((1.0 - y) * std::log(1.0 - m)) + (y * std::log(m));
}

}  // namespace legacy_rules

#endif
