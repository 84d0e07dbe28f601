// The rules of the two GLM families, written once.
//
// A family name selects the Poisson family (log link) when it is exactly
// "poisson"; every other name selects the binomial family (logit link).
#ifndef VELBRINOX_FAMILY_H
#define VELBRINOX_FAMILY_H

#include <cmath>
#include <string>

namespace family_rules {

constexpr double mean_lower = 1e-10;
constexpr double binomial_mean_upper = 0.9999999999;  // == 1.0 - 1e-10
constexpr double poisson_fit_mean_upper = 1e10;
constexpr double weight_lower = 1e-10;
constexpr double weight_upper = 1e10;

inline bool is_poisson(const std::string& family) { return family == "poisson"; }

// Bound x below by `lower` and above by `upper`, comparisons as written so
// that a NaN fails both and passes through unchanged.
inline double bound(double x, double lower, double upper) {
  if (lower > x) return lower;
  if (upper < x) return upper;
  return x;
}

// Mean bounds used by the fit statistics: the Poisson mean has no upper bound.
inline double bound_mean_stat(double m, bool poisson) {
  if (mean_lower > m) return mean_lower;
  if (!poisson && binomial_mean_upper < m) return binomial_mean_upper;
  return m;
}

// Mean bounds used by the fitter.
inline double bound_mean_fit(double m, bool poisson) {
  return bound(m, mean_lower, poisson ? poisson_fit_mean_upper : binomial_mean_upper);
}

inline double bound_weight(double w) { return bound(w, weight_lower, weight_upper); }

// Start mean and start linear predictor of the fitter.
inline double start_mean(double y, bool poisson) {
  return poisson ? y + 0.1 : (y + 0.5) * 0.5;
}
inline double link(double m, bool poisson) {
  return poisson ? std::log(m) : std::log(m / (1.0 - m));
}
inline double inverse_link(double eta, bool poisson) {
  return poisson ? std::exp(eta) : 1.0 / (1.0 + std::exp(-eta));
}

// Divisor of the working response (also the unbounded working weight).
inline double variance(double m, bool poisson) { return poisson ? m : m * (1.0 - m); }

// Pearson term and log-likelihood term of one observation, with m already
// bounded by bound_mean_stat().
inline double pearson_term(double y, double m, bool poisson) {
  const double d = y - m;
  return poisson ? (d * d) / m : (d * d) / (m * (1.0 - m));
}
// log|Gamma(x)|.  The C library's lgamma() also writes the global signgam,
// a data race when fits are scored on several threads; lgamma_r() returns
// the same value and keeps the sign to itself.
inline double log_gamma(double x) {
#if defined(__GLIBC__) || defined(__APPLE__)
  int sign = 0;
  return ::lgamma_r(x, &sign);
#else
  return std::lgamma(x);
#endif
}

// The Poisson term, given log Gamma(y + 1).
inline double poisson_loglik_term(double y, double m, double log_gamma_y1) {
  return ((y * std::log(m)) - m) - log_gamma_y1;
}

inline double loglik_term(double y, double m, bool poisson) {
  return poisson ? poisson_loglik_term(y, m, log_gamma(y + 1.0))
                 : ((1.0 - y) * std::log(1.0 - m)) + (y * std::log(m));
}

}  // namespace family_rules

#endif
