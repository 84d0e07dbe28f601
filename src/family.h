// The GLM families, written once.  A family has three separate axes:
//
//  - its distribution (family_id): binomial, Poisson, gaussian, Gamma,
//    inverse gaussian, negative binomial; it gives the variance, the
//    deviance, the log-likelihood, the valid means and responses and the
//    starting means;
//  - its link (link_id), with the rules of R's make.link(): linkfun,
//    linkinv, mu.eta and valideta;
//  - its dispersion (dispersion_kind): fixed at 1, estimated from the
//    Pearson residuals as summary.glm() estimates it, or the negative
//    binomial's theta estimated by maximum likelihood.
//
// family_table lists every family fit_glm() takes, by the name R's family
// object (or fit_glm()'s family = "...") carries, with its distribution,
// links and dispersion; the R layer reads it (family_table_cpp()), so a new
// family is one more row here (and a new distribution one more case in each
// distribution switch).  A fit decodes its family once into a glm_family.
//
// Each rule is one switch on one axis.  The rules that take only a
// family_id are those of the distribution under its canonical link (the
// fast path of the Poisson and binomial fits: Fisher scoring without
// exponentials, the deviance summed from the linear predictor), used by the
// subset search, which fits only those.
//
// The original entry points keep rules of their own (legacy_rules.h).
#ifndef VELBRINOX_FAMILY_H
#define VELBRINOX_FAMILY_H

#include "velbrinox_types.h"
#include "lanes.h"
#include "log_density.h"
#include "log_gamma.h"

#include <cfloat>
#include <cmath>
#include <string>

// The distribution of a family.
enum class family_id { binomial, poisson, gaussian, gamma, inverse_gaussian, negative_binomial };

enum class link_id { logit, probit, cloglog, cauchit, log, identity, sqrt, inverse, inverse_square };

enum class dispersion_kind {
  one,        // fixed at 1
  estimated,  // Pearson X2 / df.residual, as summary.glm() estimates it
  theta       // 1, with the negative binomial's theta estimated (MASS::glm.nb())
};

constexpr unsigned link_bit(link_id l) { return 1u << static_cast<unsigned>(l); }

struct link_info {
  link_id id;
  const char* name;  // make.link()'s name
};

constexpr link_info link_table[] = {
    {link_id::logit, "logit"},     {link_id::probit, "probit"},     {link_id::cloglog, "cloglog"},
    {link_id::cauchit, "cauchit"}, {link_id::log, "log"},           {link_id::identity, "identity"},
    {link_id::sqrt, "sqrt"},       {link_id::inverse, "inverse"},   {link_id::inverse_square, "1/mu^2"},
};
constexpr int link_count = sizeof(link_table) / sizeof(link_table[0]);

struct family_entry {
  const char* name;         // fit_glm()'s family = "..."
  const char* r_name;       // R's family$family (the negative binomial's without its
                            // "(theta)"), or "" where fit_glm() takes the name only
  const char* r_package;    // the function that makes R's family object
  const char* r_function;
  family_id dist;
  link_id default_link;     // the canonical link, but for the negative binomial
  unsigned links;           // the links it takes (link_bit())
  dispersion_kind dispersion;
  bool likelihood;          // has a log-likelihood and an AIC (the quasi families do not)
  int extra_df;             // parameters logLik() counts beside the coefficients: the
                            // gaussian, Gamma and inverse gaussian scale, an estimated theta
  bool mean_warnings;       // glm.fit() warns of fitted means at the boundary
  bool submodels;           // score_submodels() takes it, with every link it takes
  bool search;              // best_submodels() takes it, with every link it takes
  bool dispersion_test;     // dispersion_test() takes it, with every link it takes (its
                            // methods: dispersion_test_of())
};

constexpr unsigned binomial_links = link_bit(link_id::logit) | link_bit(link_id::probit) |
                                    link_bit(link_id::cloglog) | link_bit(link_id::cauchit) |
                                    link_bit(link_id::log);
constexpr unsigned count_links =
    link_bit(link_id::log) | link_bit(link_id::identity) | link_bit(link_id::sqrt);
constexpr unsigned positive_links =
    link_bit(link_id::inverse) | link_bit(link_id::identity) | link_bit(link_id::log);

// Every family fit_glm() takes.
constexpr family_entry family_table[] = {
    {"binomial", "binomial", "stats", "binomial", family_id::binomial, link_id::logit, binomial_links,
     dispersion_kind::one, true, 0, true, true, true, true},
    {"poisson", "poisson", "stats", "poisson", family_id::poisson, link_id::log, count_links,
     dispersion_kind::one, true, 0, true, true, true, true},
    {"gaussian", "gaussian", "stats", "gaussian", family_id::gaussian, link_id::identity, positive_links,
     dispersion_kind::estimated, true, 1, false, true, true, false},
    {"Gamma", "Gamma", "stats", "Gamma", family_id::gamma, link_id::inverse, positive_links,
     dispersion_kind::estimated, true, 1, false, true, true, false},
    {"inverse.gaussian", "inverse.gaussian", "stats", "inverse.gaussian", family_id::inverse_gaussian,
     link_id::inverse_square, positive_links | link_bit(link_id::inverse_square),
     dispersion_kind::estimated, true, 1, false, true, true, false},
    {"quasipoisson", "quasipoisson", "stats", "quasipoisson", family_id::poisson, link_id::log, count_links,
     dispersion_kind::estimated, false, 0, false, true, true, false},
    {"quasibinomial", "quasibinomial", "stats", "quasibinomial", family_id::binomial, link_id::logit,
     binomial_links, dispersion_kind::estimated, false, 0, false, true, true, false},
    // MASS::negative.binomial(theta): theta given; glm() estimates a dispersion for it
    {"negative.binomial", "Negative Binomial", "MASS", "negative.binomial", family_id::negative_binomial,
     link_id::log, count_links, dispersion_kind::estimated, true, 0, false, true, true, true},
    // theta estimated, as MASS::glm.nb() estimates it
    {"negbin", "", "MASS", "negative.binomial", family_id::negative_binomial, link_id::log,
     count_links, dispersion_kind::theta, true, 1, false, true, true, true},
};
constexpr int family_count = sizeof(family_table) / sizeof(family_table[0]);

// A family decoded for a fit: its table row, distribution, link and (for
// the negative binomial) theta.
struct glm_family {
  const family_entry* entry = &family_table[1];
  family_id dist = family_id::poisson;
  link_id link = link_id::log;
  double theta = NAN;

  glm_family() = default;
  // The distribution's first row of the table (poisson(), binomial(), ...)
  // with its default link: how the subset search, which fits only the
  // Poisson and binomial families, names its family.
  glm_family(family_id f) {  // NOLINT(google-explicit-constructor)
    for (const family_entry& fe : family_table) {
      if (fe.dist == f) {
        entry = &fe;
        break;
      }
    }
    dist = f;
    link = entry->default_link;
  }
};

// The family of table row `name` with link `link` ("" for its default) and
// theta (negative binomial; NaN otherwise).  An unknown name or a link the
// family does not take is an error that lists what is supported.
glm_family family_from_name(const std::string& name, const std::string& link = "",
                            double theta = NAN);
link_id link_from_name(const std::string& name);
// The table row of family `name`; an unknown name is an error as above.
const family_entry& family_entry_of(const std::string& name);

// --- the test of the Pearson dispersion ---------------------------------------
// The Pearson dispersion X2 / df.residual can be tested against 1 where the
// family's distribution fixes the variance given the mean: a family with a
// likelihood and no scale parameter (binomial, Poisson, and the negative
// binomial, whose theta is part of the model), those whose table row has
// dispersion_test, for which unit_random.h draws responses.  Referring X2 to the
// chi-square distribution is the usual approximation for the binomial and
// Poisson families; for the negative binomial it fails (an estimated theta
// pulls X2 towards df.residual, so the test hardly ever rejects; with theta
// given, the heavy tails make X2 spread more than the chi-square), so only
// the parametric bootstrap is offered there.  The other families have a
// free dispersion (the quasi families, gaussian, Gamma, inverse gaussian),
// which the fit estimates: there is nothing to test against 1.
enum class dispersion_test_kind { none, chisq_and_bootstrap, bootstrap };

inline dispersion_test_kind dispersion_test_of(const family_entry& fe) {
  if (!fe.dispersion_test) return dispersion_test_kind::none;
  return fe.dist == family_id::negative_binomial ? dispersion_test_kind::bootstrap
                                                 : dispersion_test_kind::chisq_and_bootstrap;
}

// Rows related to a family for the advice after a dispersion test, or
// nullptr: the quasi family of the same distribution (for a family with
// its dispersion fixed at 1); the family with a likelihood and the
// dispersion fixed at 1 of the same distribution (for a quasi family); the
// negative binomial with theta estimated, the gamma mixture of the Poisson
// distribution (for the Poisson family).
const family_entry* quasi_version(const family_entry& fe);
const family_entry* likelihood_version(const family_entry& fe);
const family_entry* overdispersed_version(const family_entry& fe);

inline link_id canonical_link(family_id f) {
  switch (f) {
    case family_id::binomial: return link_id::logit;
    case family_id::poisson: return link_id::log;
    case family_id::gaussian: return link_id::identity;
    case family_id::gamma: return link_id::inverse;
    case family_id::inverse_gaussian: return link_id::inverse_square;
    case family_id::negative_binomial: return link_id::log;  // not canonical: no fast path
  }
  return link_id::identity;
}

// --- the rules of R's links and family objects ----------------------------------
namespace glm_rules {

// binomial()'s logit link clamps the linear predictor at +-30
constexpr double logit_threshold = 30.0;
constexpr double inverse_eps = 1.0 / DBL_EPSILON;

// make.link()'s probit and cauchit links clamp the linear predictor at the
// quantile of DBL_EPSILON
inline double probit_threshold() {
  static const double t = -R::qnorm(DBL_EPSILON, 0.0, 1.0, 1, 0);
  return t;
}
inline double cauchit_threshold() {
  static const double t = -R::qcauchy(DBL_EPSILON, 0.0, 1.0, 1, 0);
  return t;
}

inline double clamp_abs(double x, double t) { return x < -t ? -t : (x > t ? t : x); }

inline double linkfun(link_id l, double mu) {
  switch (l) {
    case link_id::logit: return std::log(mu / (1.0 - mu));
    case link_id::probit: return R::qnorm(mu, 0.0, 1.0, 1, 0);
    case link_id::cloglog: return std::log(-std::log(1.0 - mu));
    case link_id::cauchit: return R::qcauchy(mu, 0.0, 1.0, 1, 0);
    case link_id::log: return std::log(mu);
    case link_id::identity: return mu;
    case link_id::sqrt: return std::sqrt(mu);
    case link_id::inverse: return 1.0 / mu;
    case link_id::inverse_square: return 1.0 / (mu * mu);
  }
  return NAN;
}

inline double linkinv(link_id l, double eta) {
  switch (l) {
    case link_id::logit: {
      const double t = eta < -logit_threshold ? DBL_EPSILON
                       : eta > logit_threshold ? inverse_eps
                                               : std::exp(eta);
      return t / (1.0 + t);
    }
    case link_id::probit: return R::pnorm(clamp_abs(eta, probit_threshold()), 0.0, 1.0, 1, 0);
    case link_id::cloglog: {
      const double m = -std::expm1(-std::exp(eta));
      return std::fmax(std::fmin(m, 1.0 - DBL_EPSILON), DBL_EPSILON);
    }
    case link_id::cauchit:
      return R::pcauchy(clamp_abs(eta, cauchit_threshold()), 0.0, 1.0, 1, 0);
    case link_id::log: {
      const double m = std::exp(eta);
      return m < DBL_EPSILON ? DBL_EPSILON : m;  // pmax(exp(eta), eps); NaN stays
    }
    case link_id::identity: return eta;
    case link_id::sqrt: return eta * eta;
    case link_id::inverse: return 1.0 / eta;
    case link_id::inverse_square: return 1.0 / std::sqrt(eta);
  }
  return NAN;
}

// d mu / d eta
inline double mu_eta(link_id l, double eta) {
  switch (l) {
    case link_id::logit: {
      const double e = std::exp(eta);
      const double opexp = 1.0 + e;
      return (eta > logit_threshold || eta < -logit_threshold) ? DBL_EPSILON
                                                               : e / (opexp * opexp);
    }
    case link_id::probit: return std::fmax(R::dnorm(eta, 0.0, 1.0, 0), DBL_EPSILON);
    case link_id::cloglog: {
      const double e = std::fmin(eta, 700.0);
      return std::fmax(std::exp(e) * std::exp(-std::exp(e)), DBL_EPSILON);
    }
    case link_id::cauchit: return std::fmax(R::dcauchy(eta, 0.0, 1.0, 0), DBL_EPSILON);
    case link_id::log: {
      const double m = std::exp(eta);
      return m < DBL_EPSILON ? DBL_EPSILON : m;
    }
    case link_id::identity: return 1.0;
    case link_id::sqrt: return 2.0 * eta;
    case link_id::inverse: return -1.0 / (eta * eta);
    case link_id::inverse_square: return -1.0 / (2.0 * std::pow(eta, 1.5));
  }
  return NAN;
}

// The same, given also mu = linkinv(eta): under the log link d mu / d eta
// is mu itself, so no second exponential is needed.
inline double mu_eta_given(link_id l, double eta, double mu) {
  return l == link_id::log ? mu : mu_eta(l, eta);
}

// make.link()'s valideta, one element at a time.
inline bool valid_eta(link_id l, double eta) {
  switch (l) {
    case link_id::sqrt:
    case link_id::inverse_square: return std::isfinite(eta) && eta > 0.0;
    case link_id::inverse: return std::isfinite(eta) && eta != 0.0;
    default: return true;
  }
}

// Whether valid_eta() holds for every linear predictor of the link (its
// valideta is TRUE whatever eta is).
inline bool link_takes_any_eta(link_id l) {
  return l != link_id::sqrt && l != link_id::inverse_square && l != link_id::inverse;
}

// The distributions' rules under their canonical links (the subset search).
inline double linkfun(family_id f, double mu) { return linkfun(canonical_link(f), mu); }
inline double linkinv(family_id f, double eta) { return linkinv(canonical_link(f), eta); }

// The variance function; theta is the negative binomial's.
inline double variance(family_id f, double mu, double theta) {
  switch (f) {
    case family_id::binomial: return mu * (1.0 - mu);
    case family_id::poisson: return mu;
    case family_id::gaussian: return 1.0;
    case family_id::gamma: return mu * mu;
    case family_id::inverse_gaussian: return mu * mu * mu;
    case family_id::negative_binomial: return mu + (mu * mu) / theta;
  }
  return NAN;
}
inline double variance(const glm_family& fam, double mu) { return variance(fam.dist, mu, fam.theta); }
inline double variance(family_id f, double mu) { return variance(f, mu, NAN); }

// Fisher scoring under the canonical link, where d mu / d eta equals the
// variance: the working weight (d mu / d eta)^2 / V is V, the score's term
// (y - mu) (d mu / d eta) / V is y - mu, and the working residual
// (y - mu) / (d mu / d eta) is (y - mu) / V.  The glm.fit()-compatible
// fitter keeps glm's own expressions (and their bits); the subset search's
// Newton fits of Poisson and binomial models use these, which need no
// exponential.
inline double canonical_weight(family_id f, double mu) { return variance(f, mu); }

// The working weight (d mu / d eta)^2 / V(mu) (before the prior weight)
// where it does not depend on the mean: 1 for the gaussian identity link,
// 1 for the Gamma log link (d mu / d eta = mu, V = mu^2), 4 for the
// Poisson square-root link (d mu / d eta = 2 sqrt(mu), V = mu); 0 for
// every other family and link.  There the Fisher information X'WX is the
// same at every coefficient vector.
inline double fixed_working_weight(family_id f, link_id l) {
  if (f == family_id::gaussian && l == link_id::identity) return 1.0;
  if (f == family_id::gamma && l == link_id::log) return 1.0;
  if (f == family_id::poisson && l == link_id::sqrt) return 4.0;
  return 0.0;
}

// The family's validmu, one element at a time.
inline bool valid_mu(family_id f, double mu) {
  switch (f) {
    case family_id::binomial: return std::isfinite(mu) && mu > 0.0 && mu < 1.0;
    case family_id::poisson:
    case family_id::gamma: return std::isfinite(mu) && mu > 0.0;
    case family_id::gaussian:
    case family_id::inverse_gaussian: return true;
    case family_id::negative_binomial: return mu > 0.0;
  }
  return false;
}

// Whether valid_mu() holds for every mean of the distribution (its validmu
// is TRUE whatever mu is).
inline bool family_takes_any_mu(family_id f) {
  return f == family_id::gaussian || f == family_id::inverse_gaussian;
}

// Whether glm.fit()'s test of a step, valideta(eta) && validmu(mu), holds
// for every linear predictor and mean of the family and link (the gaussian
// and inverse gaussian families under the identity and log links), so that
// a fitter need not make it.
inline bool always_valid(family_id f, link_id l) {
  return family_takes_any_mu(f) && link_takes_any_eta(l);
}

// Whether the distribution has dev_resid_accurate() and dev_resid_rounding()
// (the Poisson and binomial families).
inline bool has_accurate_deviance(family_id f) {
  return f == family_id::poisson || f == family_id::binomial;
}

// y log(y / mu), 0 at y = 0
inline double y_log_y(double y, double mu) { return y != 0.0 ? y * std::log(y / mu) : 0.0; }

// One observation's deviance residual (its contribution to the deviance).
inline double dev_resid(family_id f, double y, double mu, double wt, double theta) {
  switch (f) {
    case family_id::binomial:
      return 2.0 * wt * (y_log_y(y, mu) + y_log_y(1.0 - y, 1.0 - mu));
    case family_id::poisson:
      return 2.0 * (y > 0.0 ? wt * (y * std::log(y / mu) - (y - mu)) : mu * wt);
    case family_id::gaussian: return wt * ((y - mu) * (y - mu));
    case family_id::gamma:
      return -2.0 * wt * (std::log(y == 0.0 ? 1.0 : y / mu) - (y - mu) / mu);
    case family_id::inverse_gaussian: return wt * ((y - mu) * (y - mu)) / (y * (mu * mu));
    case family_id::negative_binomial:
      return 2.0 * wt *
             (y * std::log(std::fmax(1.0, y) / mu) -
              (y + theta) * std::log((y + theta) / (mu + theta)));
  }
  return NAN;
}
inline double dev_resid(const glm_family& fam, double y, double mu, double wt) {
  return dev_resid(fam.dist, y, mu, wt, fam.theta);
}
inline double dev_resid(family_id f, double y, double mu, double wt) {
  return dev_resid(f, y, mu, wt, NAN);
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
    default: break;
  }
  return NAN;
}

inline double dev_resid_rounding(family_id f, double y, double wt) {
  switch (f) {
    case family_id::poisson: return DBL_EPSILON * wt * y;
    case family_id::binomial: return DBL_EPSILON * wt;
    default: break;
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
    default: break;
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
      default: break;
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
    case family_id::binomial: return (m * y + 0.5) / (m + 1.0);
    case family_id::poisson: return y + 0.1;
    case family_id::gaussian:
    case family_id::gamma:
    case family_id::inverse_gaussian: return y;
    case family_id::negative_binomial: return y + (y == 0.0 ? 1.0 / 6.0 : 0.0);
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
    default: break;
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
    default: break;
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
    default: break;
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
    default: break;
  }
  return false;
}

// One observation's negative binomial log-likelihood, weighted by wt:
// wt * log dnbinom(y, size = theta, mu = mu), written as MASS::glm.nb()
// writes it (y log(mu + (y == 0))).
// The same given lgamma(theta + y), lgamma(theta), lgamma(y + 1) and
// theta log(theta), for a caller that evaluates them once per distinct y.
inline double negbin_loglik_term_given(double y, double mu, double wt, double theta,
                                       double lg_theta_y, double lg_theta, double lg_y1,
                                       double theta_log_theta) {
  return wt * (((((lg_theta_y - lg_theta) - lg_y1) + theta_log_theta) +
                y * std::log(mu + (y == 0.0 ? 1.0 : 0.0))) -
               (theta + y) * std::log(theta + mu));
}
inline double negbin_loglik_term(double y, double mu, double wt, double theta) {
  return negbin_loglik_term_given(y, mu, wt, theta, log_gamma(theta + y), log_gamma(theta),
                                  log_gamma(y + 1.0), theta * std::log(theta));
}

// A response outside the family's range: the message (the family's
// initialize expression's), or nullptr.
inline const char* response_error(family_id f, double y) {
  switch (f) {
    case family_id::binomial:
      return (y >= 0.0 && y <= 1.0) ? nullptr : "y values must be 0 <= y <= 1";
    case family_id::poisson:
      return y >= 0.0 ? nullptr : "negative values not allowed for the 'Poisson' family";
    case family_id::gaussian: return nullptr;
    case family_id::gamma:
      return y > 0.0 ? nullptr : "non-positive values not allowed for the 'Gamma' family";
    case family_id::inverse_gaussian:
      return y > 0.0 ? nullptr
                     : "positive values only are allowed for the 'inverse.gaussian' family";
    case family_id::negative_binomial:
      return y >= 0.0 ? nullptr : "negative values not allowed for the negative binomial family";
  }
  return nullptr;
}

// What glm.fit() warns of when fitted means reach the family's boundary
// (R's poisson() and binomial() only).
inline const char* boundary_mean_text(family_id f) {
  switch (f) {
    case family_id::poisson: return "glm.fit: fitted rates numerically 0 occurred";
    case family_id::binomial: return "glm.fit: fitted probabilities numerically 0 or 1 occurred";
    default: return nullptr;
  }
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
    default: return nullptr;
  }
}

}  // namespace glm_rules

#endif
