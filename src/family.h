// The GLM families, written once: one enum, one table of names and links,
// and each rule of a family as one switch on it.
//
// Two sets of rules live here.  glm_rules are those of R's poisson() and
// binomial() family objects (links, bounds, deviance, likelihood), which the
// general fitter follows.  legacy_rules are the bounded rules of the original
// fitting entry points (fast_glm_fit and its siblings), kept as they are.
// Rules that run on two rows at a time are templates over the number type
// (double, or lanes::lanes2), so the vector code calls the same rule.
//
// A new family is one more enum value, one more table row and one more case
// in each switch below.
#ifndef VELBRINOX_FAMILY_H
#define VELBRINOX_FAMILY_H

#include "velbrinox_types.h"
#include "lanes.h"
#include "log_density.h"

#include <cfloat>
#include <cmath>
#include <string>

enum class family_id { poisson, binomial };

struct family_info {
  family_id id;
  const char* name;       // the name R's family object carries
  const char* link;       // its canonical link, the only link supported
  bool fixed_dispersion;  // the dispersion is 1, not estimated
};

// Every supported family.
constexpr family_info family_table[] = {
    {family_id::poisson, "poisson", "log", true},
    {family_id::binomial, "binomial", "logit", true},
};
constexpr int family_count = sizeof(family_table) / sizeof(family_table[0]);

// The family called `name`; an unknown name is an error naming the
// supported ones.
family_id family_from_name(const std::string& name);
const family_info& family_of(family_id f);

// The rule of the original entry points: exactly "poisson" selects the
// Poisson family, every other name the binomial family.
inline family_id legacy_family(const std::string& name) {
  return name == "poisson" ? family_id::poisson : family_id::binomial;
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

// --- the rules of R's family objects ------------------------------------------
namespace glm_rules {

// binomial()'s logit link clamps the linear predictor at +-30
constexpr double logit_threshold = 30.0;
constexpr double inverse_eps = 1.0 / DBL_EPSILON;

inline double linkfun(family_id f, double mu) {
  switch (f) {
    case family_id::poisson: return std::log(mu);
    case family_id::binomial: return std::log(mu / (1.0 - mu));
  }
  return NAN;
}

inline double linkinv(family_id f, double eta) {
  switch (f) {
    case family_id::poisson: {
      const double m = std::exp(eta);
      return m < DBL_EPSILON ? DBL_EPSILON : m;  // pmax(exp(eta), eps); NaN stays
    }
    case family_id::binomial: {
      const double t = eta < -logit_threshold ? DBL_EPSILON
                       : eta > logit_threshold ? inverse_eps
                                               : std::exp(eta);
      return t / (1.0 + t);
    }
  }
  return NAN;
}

// d mu / d eta
inline double mu_eta(family_id f, double eta) {
  switch (f) {
    case family_id::poisson: {
      const double m = std::exp(eta);
      return m < DBL_EPSILON ? DBL_EPSILON : m;
    }
    case family_id::binomial: {
      const double e = std::exp(eta);
      const double opexp = 1.0 + e;
      return (eta > logit_threshold || eta < -logit_threshold) ? DBL_EPSILON
                                                               : e / (opexp * opexp);
    }
  }
  return NAN;
}

// The same, given also mu = linkinv(eta): for the Poisson family d mu / d eta
// is mu itself, so no second exponential is needed.
inline double mu_eta_given(family_id f, double eta, double mu) {
  switch (f) {
    case family_id::poisson: return mu;
    case family_id::binomial: return mu_eta(f, eta);
  }
  return NAN;
}

inline double variance(family_id f, double mu) {
  switch (f) {
    case family_id::poisson: return mu;
    case family_id::binomial: return mu * (1.0 - mu);
  }
  return NAN;
}

// Fisher scoring under the canonical link, where d mu / d eta equals the
// variance: the working weight (d mu / d eta)^2 / V is V, the score's term
// (y - mu) (d mu / d eta) / V is y - mu, and the working residual
// (y - mu) / (d mu / d eta) is (y - mu) / V.  Both families come with their
// canonical links only.  The glm.fit()-compatible fitter keeps glm's own
// expressions (and their bits); the subset search's Newton fits use these,
// which need no exponential.
inline double canonical_weight(family_id f, double mu) { return variance(f, mu); }

inline bool valid_mu(family_id f, double mu) {
  switch (f) {
    case family_id::poisson: return std::isfinite(mu) && mu > 0.0;
    case family_id::binomial: return std::isfinite(mu) && mu > 0.0 && mu < 1.0;
  }
  return false;
}

// y log(y / mu), 0 at y = 0
inline double y_log_y(double y, double mu) { return y != 0.0 ? y * std::log(y / mu) : 0.0; }

// One observation's deviance residual (its contribution to the deviance).
inline double dev_resid(family_id f, double y, double mu, double wt) {
  switch (f) {
    case family_id::poisson:
      return 2.0 * (y > 0.0 ? wt * (y * std::log(y / mu) - (y - mu)) : mu * wt);
    case family_id::binomial:
      return 2.0 * wt * (y_log_y(y, mu) + y_log_y(1.0 - y, 1.0 - mu));
  }
  return NAN;
}

// dev_resid() without cancellation (log_density.h).  dev_resid()'s parts
// (y log(y / mu) and y - mu) carry rounding of about DBL_EPSILON wt y
// (DBL_EPSILON wt for the binomial family), dev_resid_rounding(), and cancel
// to a term of about wt (y - mu)^2 / V(mu): at large counts or numbers of
// trials the rounding is as large as the term.
inline double dev_resid_accurate(family_id f, double y, double mu, double wt) {
  if (wt == 0.0) return 0.0;
  switch (f) {
    case family_id::poisson: return 2.0 * wt * log_density::poisson_half_deviance(y, mu);
    case family_id::binomial: return 2.0 * wt * log_density::binomial_half_deviance(y, mu);
  }
  return NAN;
}

inline double dev_resid_rounding(family_id f, double y, double wt) {
  switch (f) {
    case family_id::poisson: return DBL_EPSILON * wt * y;
    case family_id::binomial: return DBL_EPSILON * wt;
  }
  return NAN;
}

// The deviance of a canonical-link fit, summed from the linear predictor:
// dev = 2 sum wt (s(y) - y eta + b(eta)), where b is the family's cumulant
// function (Poisson e^eta = mu, binomial log(1 + e^eta)) and
// s(y) = y theta(y) - b(theta(y)) the saturated model's part, which depends
// on the response alone (canonical_saturated_part()).  The binomial
// family's logarithms are taken of products of up to 16 factors 1 + e^eta
// (each at most 1 + e^30) for observations of unit weight, one logarithm
// per observation otherwise.  Observations whose mean is clamped (a linear
// predictor beyond the logit's +-30, a Poisson mean below DBL_EPSILON) add
// their dev_resid().  Equal to the sum of dev_resid() up to rounding.
// The terms s, y eta and b(eta) cancel to the deviance, which loses their
// rounding, about DBL_EPSILON wt (|s| + y |eta| + b): where that exceeds
// DBL_EPSILON * large_term, the observation adds its deviance in
// log_density's form instead, accurate at any count (or number of trials).
constexpr double large_term = 4096.0;
inline double canonical_saturated_part(family_id f, double y) {
  switch (f) {
    case family_id::poisson: return y > 0.0 ? y * std::log(y) - y : 0.0;
    case family_id::binomial:
      return (y > 0.0 ? y * std::log(y) : 0.0) + (y < 1.0 ? (1.0 - y) * std::log1p(-y) : 0.0);
  }
  return NAN;
}

class canonical_deviance {
 public:
  explicit canonical_deviance(family_id f) : f_(f) {}

  // Adds an observation (response y, canonical_saturated_part() s, prior
  // weight wt) at linear predictor eta; returns its mean, linkinv(f, eta).
  double add(double eta, double y, double s, double wt) {
    switch (f_) {
      case family_id::poisson: {
        const double m = linkinv(f_, eta);
        if (!(m > DBL_EPSILON)) {
          half_ += 0.5 * dev_resid(f_, y, m, wt);
        } else if (wt * (std::fabs(s) + y * std::fabs(eta) + m) > large_term) {
          half_ += 0.5 * dev_resid_accurate(f_, y, m, wt);
        } else if (wt != 0.0) {
          half_ += wt * ((s - y * eta) + m);
        }
        return m;
      }
      case family_id::binomial: {
        if (!(eta >= -logit_threshold && eta <= logit_threshold)) {
          const double m = linkinv(f_, eta);
          half_ += 0.5 * dev_resid(f_, y, m, wt);
          return m;
        }
        const double t = std::exp(eta);
        const double one_t = 1.0 + t;
        const double m = t / one_t;
        if (wt == 1.0) {
          half_ += s - y * eta;
          prod_ *= one_t;
          if (++count_ == 16) flush();
        } else if (wt * (std::fabs(s) + 2.0 * std::fabs(eta) + 1.0) > large_term) {
          half_ += 0.5 * dev_resid_accurate(f_, y, m, wt);
        } else if (wt != 0.0) {
          half_ += wt * ((s - y * eta) + std::log(one_t));
        }
        return m;
      }
    }
    return NAN;
  }

  double total() {
    flush();
    return 2.0 * (half_ + logs_);
  }

 private:
  void flush() {
    if (count_ > 0) logs_ += std::log(prod_);
    prod_ = 1.0;
    count_ = 0;
  }
  family_id f_;
  double half_ = 0.0, logs_ = 0.0, prod_ = 1.0;
  int count_ = 0;
};

// Starting mean of an observation with `m` trials (binomial) as the
// family's initialize expression sets it.
inline double start_mean(family_id f, double y, double m) {
  switch (f) {
    case family_id::poisson: return y + 0.1;
    case family_id::binomial: return (m * y + 0.5) / (m + 1.0);
  }
  return NAN;
}

// R's test for a value that is not a whole number.
inline bool not_whole(double x) {
  return std::fabs(x - std::nearbyint(x)) > 1e-7 * std::fmax(1.0, std::fabs(x));
}

// The part of an observation's log-likelihood that depends on the response
// alone (for a caller that fits one response many times), in the
// saddle-point form of log_density.h, which stays accurate at any count.
inline double loglik_constant(family_id f, double y, double m) {
  switch (f) {
    case family_id::poisson: return log_density::poisson_constant(std::nearbyint(y));
    case family_id::binomial: {
      const double size = std::nearbyint(m);
      const double k = std::nearbyint(m * y);
      if (!(k >= 0.0 && k <= size)) return -INFINITY;
      return log_density::binomial_constant(k, size);
    }
  }
  return NAN;
}

// One observation's log-likelihood, weighted as family$aic() weighs it:
// Poisson wt * log dpois(y, mu); binomial (wt / m) * log dbinom(round(m y),
// round(m), mu) with m the trials; `constant` is loglik_constant().  A
// Poisson count that is not a whole number has log-likelihood -Inf (as
// dpois() gives it); `not_whole_count` is then set.
inline double loglik_term_given(family_id f, double y, double mu, double wt, double m,
                                double constant, bool& not_whole_count) {
  switch (f) {
    case family_id::poisson: {
      if (not_whole(y)) {
        not_whole_count = true;
        return wt * -INFINITY;
      }
      return (log_density::poisson_rest(std::nearbyint(y), mu) + constant) * wt;
    }
    case family_id::binomial: {
      if (!(m > 0.0)) return 0.0;
      const double size = std::nearbyint(m);
      const double k = std::nearbyint(m * y);
      return (wt / m) * (log_density::binomial_rest(k, size, mu) + constant);
    }
  }
  return NAN;
}

inline double loglik_term(family_id f, double y, double mu, double wt, double m,
                          bool& not_whole_count) {
  return loglik_term_given(f, y, mu, wt, m, loglik_constant(f, y, m), not_whole_count);
}

// One observation's term of the saturated model's log-likelihood (the
// largest any model reaches: mu = y), weighted as loglik_term() weighs it:
// the mean's part of the log density is never positive and 0 at mu = y, so
// the term is loglik_constant()'s (-Inf for a count that is not whole).
inline double saturated_loglik_term(family_id f, double y, double wt, double m) {
  switch (f) {
    case family_id::poisson:
      return (not_whole(y) ? -INFINITY : loglik_constant(f, y, m)) * wt;
    case family_id::binomial:
      return m > 0.0 ? (wt / m) * loglik_constant(f, y, m) : 0.0;
  }
  return NAN;
}

// Whether the observation's log-likelihood is, up to a constant, the
// quantity the fitter maximises (whole counts; for the binomial family whole
// numbers of trials and of successes), so that a fit's maximum bounds the
// log-likelihood of its submodels.
inline bool loglik_is_objective(family_id f, double y, double wt, double m) {
  if (!(wt > 0.0)) return true;
  switch (f) {
    case family_id::poisson: return !not_whole(y);
    case family_id::binomial: return !not_whole(m) && !not_whole(m * y);
  }
  return false;
}

// One response drawn from the family with mean `mu` (binomial: a proportion
// of round(m) trials), from R's generators: R's main thread only.
inline double random_response(family_id f, double mu, double m) {
  switch (f) {
    case family_id::poisson: return R::rpois(mu);
    case family_id::binomial: {
      const double size = std::nearbyint(m);
      return size > 0.0 ? R::rbinom(size, mu) / size : 0.0;
    }
  }
  return NAN;
}

// A response outside the family's range: the message, or nullptr.
inline const char* response_error(family_id f, double y) {
  switch (f) {
    case family_id::poisson:
      return y >= 0.0 ? nullptr : "negative values not allowed for the 'Poisson' family";
    case family_id::binomial:
      return (y >= 0.0 && y <= 1.0) ? nullptr : "y values must be 0 <= y <= 1";
  }
  return nullptr;
}

// What glm.fit() warns of when fitted means reach the family's boundary.
inline const char* boundary_mean_text(family_id f) {
  switch (f) {
    case family_id::poisson: return "glm.fit: fitted rates numerically 0 occurred";
    case family_id::binomial: return "glm.fit: fitted probabilities numerically 0 or 1 occurred";
  }
  return nullptr;
}

// boundary_mean_text() when the mean is numerically at the boundary (rates
// numerically 0 for the Poisson family, probabilities numerically 0 or 1
// for the binomial), or nullptr when the mean gives no cause.
inline const char* boundary_mean_warning(family_id f, double mu) {
  const double eps = 10.0 * DBL_EPSILON;
  switch (f) {
    case family_id::poisson: return mu < eps ? boundary_mean_text(f) : nullptr;
    case family_id::binomial:
      return (mu > 1.0 - eps || mu < eps) ? boundary_mean_text(f) : nullptr;
  }
  return nullptr;
}

}  // namespace glm_rules

// --- the bounded rules of the original entry points -----------------------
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
inline T bound_mean_fit(T m, family_id f) {
  return bound(m, T(mean_lower),
               T(f == family_id::poisson ? poisson_fit_mean_upper : binomial_mean_upper));
}

// Variance function, the divisor of the working response.
template <class T>
inline T variance(T m, family_id f) {
  return f == family_id::poisson ? m : m * (T(1.0) - m);
}

template <class T>
inline T bound_weight(T w) {
  return bound(w, T(weight_lower), T(weight_upper));
}

// One row of the fitter's weighted system from its mean and linear
// predictor: the bounded mean (stored back), the square root s of the
// bounded weight and the weighted working response zs.
template <class T>
inline void weigh(T& mu, T eta, T y, family_id f, T& s, T& zs) {
  const T m = bound_mean_fit(mu, f);
  const T d = variance(m, f);
  mu = m;
  const T w = bound_weight(d);
  const T z = eta + (y - m) / d;
  s = lanes::square_root(w);
  zs = s * z;
}

// Mean bounds used by the fit statistics: the Poisson mean has no upper bound.
inline double bound_mean_stat(double m, family_id f) {
  if (mean_lower > m) return mean_lower;
  if (f == family_id::binomial && binomial_mean_upper < m) return binomial_mean_upper;
  return m;
}

// Start mean and start linear predictor of the fitter.
inline double start_mean(double y, family_id f) {
  return f == family_id::poisson ? y + 0.1 : (y + 0.5) * 0.5;
}
inline double link(double m, family_id f) {
  return f == family_id::poisson ? std::log(m) : std::log(m / (1.0 - m));
}
inline double inverse_link(double eta, family_id f) {
  return f == family_id::poisson ? std::exp(eta) : 1.0 / (1.0 + std::exp(-eta));
}

// Pearson term and log-likelihood term of one observation, with m already
// bounded by bound_mean_stat().
inline double pearson_term(double y, double m, family_id f) {
  const double d = y - m;
  return f == family_id::poisson ? (d * d) / m : (d * d) / (m * (1.0 - m));
}

// The Poisson term, given log Gamma(y + 1).
inline double poisson_loglik_term(double y, double m, double log_gamma_y1) {
  return ((y * std::log(m)) - m) - log_gamma_y1;
}

inline double loglik_term(double y, double m, family_id f) {
  return f == family_id::poisson ? poisson_loglik_term(y, m, log_gamma(y + 1.0))
                                 : ((1.0 - y) * std::log(1.0 - m)) + (y * std::log(m));
}

}  // namespace legacy_rules

#endif
