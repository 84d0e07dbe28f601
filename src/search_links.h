// The mean and d mu / d eta of a linear predictor in the passes over the
// rows of the search's general fitter (search_fitter_general.cpp).  Every
// link but probit takes family.h's rules as they are (R's bits).  Under the
// probit link R's pnorm() and dnorm() take three exponentials a row (two
// for the cdf's exp(-x^2 / 2) in two factors, one for the density); here
// one exponential serves both, formed to about an ulp, and the cdf takes
// Cody's rational approximations (the ones R's pnorm() takes) around it:
// the mean and the slope agree with R's to a few units in the last place
// (relative to the tail, Phi(-|eta|), for the mean), on every CPU (IEEE
// operations and one std::exp).  So a search's probit fits stop at the
// same models as with R's functions up to that rounding, which lies far
// below the convergence margin of its bounds (subset_search.h); the glm()-
// compatible fitter (criteria of the table) keeps R's functions.
#ifndef VELBRINOX_SEARCH_LINKS_H
#define VELBRINOX_SEARCH_LINKS_H

#include "family.h"

#include <cfloat>
#include <cmath>

namespace search_links {

// exp(-y^2 / 2) for y >= 0, to about an ulp: y rounded down to sixteenths
// (yh) squares exactly, the rest of -y^2 / 2 is -(y - yh)(y + yh) / 2, and
// the rounding of their sum (recovered exactly by two-sum) multiplies the
// exponential as 1 + err.
inline double half_square_exp(double y) {
  const double yh = std::trunc(y * 16.0) / 16.0;
  const double a = -0.5 * (yh * yh);
  const double b = -0.5 * ((y - yh) * (y + yh));
  const double s = a + b;
  const double bb = s - a;
  const double err = (a - (s - bb)) + (b - bb);
  const double e = std::exp(s);
  return e + e * err;
}

// Phi(-y) / exp(-y^2 / 2) for 0.67448975 < y <= 8.2 (the probit link clamps
// at 8.13): Cody's approximations of pnorm() for y up to sqrt(32) and beyond.
inline double normal_tail_factor(double y) {
  if (y <= 5.656854249492380195206754896838) {
    double num = 1.0765576773720192317e-8 * y, den = y;
    num = (num + 0.39894151208813466764) * y;
    den = (den + 22.266688044328115691) * y;
    num = (num + 8.8831497943883759412) * y;
    den = (den + 235.38790178262499861) * y;
    num = (num + 93.506656132177855979) * y;
    den = (den + 1519.377599407554805) * y;
    num = (num + 597.27027639480026226) * y;
    den = (den + 6485.558298266760755) * y;
    num = (num + 2494.5375852903726711) * y;
    den = (den + 18615.571640885098091) * y;
    num = (num + 6848.1904505362823326) * y;
    den = (den + 34900.952721145977266) * y;
    num = (num + 11602.651437647350124) * y;
    den = (den + 38912.003286093271411) * y;
    return (num + 9842.7148383839780218) / (den + 19685.429676859990727);
  }
  const double r = 1.0 / (y * y);
  double num = 0.02307344176494017303 * r, den = r;
  num = (num + 0.21589853405795699) * r;
  den = (den + 1.28426009614491121) * r;
  num = (num + 0.1274011611602473639) * r;
  den = (den + 0.468238212480865118) * r;
  num = (num + 0.022235277870649807) * r;
  den = (den + 0.0659881378689285515) * r;
  num = (num + 0.001421619193227893466) * r;
  den = (den + 0.00378239633202758244) * r;
  const double t = r * (num + 2.9112874951168792e-5) / (den + 7.29751555083966205e-5);
  return (M_1_SQRT_2PI - t) / y;
}

// Phi(eta) (eta clamped at +-probit_threshold()) and max(phi(eta),
// DBL_EPSILON), as glm_rules::linkinv() and mu_eta() of the probit link.
inline void probit_mean_slope(double eta, double& mu, double& d) {
  const double y = std::fabs(eta);
  if (!(y <= glm_rules::probit_threshold())) {
    // clamped (or NaN): R's own functions
    mu = glm_rules::linkinv(link_id::probit, eta);
    d = glm_rules::mu_eta(link_id::probit, eta);
    return;
  }
  const double e = half_square_exp(y);
  const double density = M_1_SQRT_2PI * e;
  d = density > DBL_EPSILON ? density : DBL_EPSILON;  // fmax(), without its call
  if (y <= 0.67448975) {
    // pnorm()'s rational function about 0
    double num = 0.0, den = 0.0;
    if (y > 0.5 * DBL_EPSILON) {
      const double s = eta * eta;
      num = 0.065682337918207449113 * s;
      den = s;
      num = (num + 2.2352520354606839287) * s;
      den = (den + 47.20258190468824187) * s;
      num = (num + 161.02823106855587881) * s;
      den = (den + 976.09855173777669322) * s;
      num = (num + 1067.6894854603709582) * s;
      den = (den + 10260.932208618978205) * s;
    }
    mu = 0.5 + eta * (num + 18154.981253343561249) / (den + 45507.789335026729956);
    return;
  }
  const double tail = e * normal_tail_factor(y);  // Phi(-y)
  mu = eta > 0.0 ? 1.0 - tail : tail;
}

// The mean linkinv(eta) and d mu / d eta at eta under link l: the probit
// pair above, the cloglog link's with one exponential of eta for both (the
// same bits), the other links' family.h's.
inline void mean_slope(link_id l, double eta, double& mu, double& d) {
  if (l == link_id::probit) {
    probit_mean_slope(eta, mu, d);
    return;
  }
  if (l == link_id::cloglog && eta <= 700.0) {
    // family.h's two expressions with their common exp(eta) formed once
    // (mu_eta() caps eta at 700): R's bits, three exponentials instead of four
    const double ex = std::exp(eta);
    const double m = -std::expm1(-ex);
    mu = std::fmax(std::fmin(m, 1.0 - DBL_EPSILON), DBL_EPSILON);
    d = std::fmax(ex * std::exp(-ex), DBL_EPSILON);
    return;
  }
  mu = glm_rules::linkinv(l, eta);
  d = glm_rules::mu_eta_given(l, eta, mu);
}

}  // namespace search_links

#endif
