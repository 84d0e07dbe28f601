// Poisson and binomial log densities (and deviance terms) accurate to a few
// units in the last place at any count, 0 to 1e22 and beyond.
//
// The textbook form log dpois(k, mu) = k log(mu) - mu - log(k!) adds terms
// of size k log(k) that cancel to a result of size log(k): at k = 1e16 the
// rounding of the terms (about 1e16 * 37 * 1e-16) is larger than the result.
// The saddle-point form of Loader (2000, "Fast and accurate computation of
// binomial probabilities") has no such cancellation:
//
//   log p(k; mu)   = -stirlerr(k) - 0.5 log(2 pi k) - bd0(k, mu),        k > 0
//   log p(k; n, p) = stirlerr(n) - stirlerr(k) - stirlerr(n - k)
//                    - 0.5 log(2 pi k (n - k) / n) - bd0(k, n p) - bd0(n - k, n q)
//
// with stirlerr(n) = log(n!) - log(sqrt(2 pi n) (n / e)^n), the error of
// Stirling's formula, and bd0(x, M) = x log(x / M) + M - x >= 0, computed
// from a series in (x - M) / (x + M) when x and M are close.  Each density
// is the sum of a part that depends on the response alone (*_constant(),
// which a caller fitting one response many times computes once) and a part
// that depends on the mean (*_rest(), never positive): the split is exact,
// and neither part is large where the other is.
#ifndef VELBRINOX_LOG_DENSITY_H
#define VELBRINOX_LOG_DENSITY_H

namespace log_density {

// log(n!) - log(sqrt(2 pi n) (n / e)^n) of a whole number n >= 1.
double stirlerr(double n);

// x log(x / M) + M - x for x >= 0 and M >= 0, without cancellation: M at
// x = 0, +Inf at M = 0 < x.
double bd0(double x, double M);

// log dpois(k, mu) = poisson_constant(k) + poisson_rest(k, mu) of a whole
// count k >= 0 and a mean mu >= 0.
double poisson_constant(double k);
double poisson_rest(double k, double mu);

// log dbinom(k, n, p) = binomial_constant(k, n) + binomial_rest(k, n, p) of
// whole numbers 0 <= k <= n and 0 <= p <= 1 (the failure probability is
// taken as 1 - p, as dbinom() takes it).
double binomial_constant(double k, double n);
double binomial_rest(double k, double n, double p);

// Half of one observation's unit deviance without cancellation: Poisson
// bd0(y, mu); binomial bd0(y, mu) + bd0(1 - y, 1 - mu), y a proportion.
// (bd0 is homogeneous: the deviance of k successes in n trials is
// n times that of the proportion k / n.)
inline double poisson_half_deviance(double y, double mu) { return bd0(y, mu); }
inline double binomial_half_deviance(double y, double mu) {
  return bd0(y, mu) + bd0(1.0 - y, 1.0 - mu);
}

}  // namespace log_density

#endif
