// Generator and samplers of src/unit_random.h.
#include "unit_random.h"

#include <cmath>
#include <limits>

namespace {

// Advances x through the reference, so each call continues the same sequence.
std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Needs 0 < k < 64, since a shift by 64 is undefined; the callers pass 7 and 45.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// log(k!) for whole k >= 0, safe on any thread (std::lgamma sets a global):
// a table below 64, above it Stirling's series of log Gamma(k + 1), whose
// first omitted term is below 1e-16 there.
double log_factorial(double k) {
  constexpr int table_size = 64;
  struct table {
    double v[table_size];
    table() {
      v[0] = 0.0;
      for (int i = 1; i < table_size; ++i) v[i] = v[i - 1] + std::log(static_cast<double>(i));
    }
  };
  // Initialised once, even when threads race to the first call, and only read afterwards.
  static const table small;
  if (k < table_size) return small.v[static_cast<int>(k)];
  const double x = k + 1.0;
  const double r = 1.0 / x;
  const double r2 = r * r;
  return (x - 0.5) * std::log(x) - x + 0.91893853320467274178 +
         r * (1.0 / 12.0 - r2 * (1.0 / 360.0 - r2 / 1260.0));
}

// Sequential search: the smallest k with F(k) >= u, F the Poisson(mu) cdf.
double poisson_inversion(unit_stream& rng, double mu) {
  const double u = rng.uniform();
  double p = std::exp(-mu), F = p, k = 0.0;
  // Rounding can leave F just below a u near 1; the test on p ends the search once the terms
  // underflow to zero. With mu = 2 and u = 0.5, F runs 0.135, 0.406, 0.677 and k = 2 is returned.
  while (u > F && p > 0.0) {
    k += 1.0;
    p *= mu / k;
    F += p;
  }
  return k;
}

// PTRS, mu >= 10.
double poisson_ptrs(unit_stream& rng, double mu) {
  const double slam = std::sqrt(mu);
  const double loglam = std::log(mu);
  const double b = 0.931 + 2.53 * slam;
  const double a = -0.059 + 0.02483 * b;
  const double inv_alpha = 1.1239 + 1.1328 / (b - 3.4);
  const double vr = 0.9277 - 3.6224 / (b - 2.0);
  for (;;) {
    const double u = rng.uniform() - 0.5;
    const double v = rng.uniform();
    const double us = 0.5 - std::fabs(u);
    const double k = std::floor((2.0 * a / us + b) * u + mu + 0.43);
    if (us >= 0.07 && v <= vr) return k;
    // Must come before log_factorial(k), which would index its table with a negative k. It also
    // catches u = -0.5, where us is 0 and k is minus infinity.
    if (k < 0.0 || (us < 0.013 && v > us)) continue;
    if (std::log(v) + std::log(inv_alpha) - std::log(a / (us * us) + b) <=
        -mu + k * loglam - log_factorial(k)) {
      return k;
    }
  }
}

// Sequential search for binomial(n, p), p <= 1/2, n p < 10.
double binomial_inversion(unit_stream& rng, double n, double p) {
  const double q = 1.0 - p;
  const double s = p / q;
  // P(k) / P(k - 1) = (n - k + 1) / k * p / q = a / k - s, so each term follows from the last
  // without factorials.
  const double a = (n + 1.0) * s;
  double r = std::pow(q, n);
  double u = rng.uniform();
  double k = 0.0;
  // Subtracts terms from u instead of summing a cdf. For n = 4, p = 0.5 and u = 0.4, u falls to
  // 0.3375, then 0.0875, which is below r = 0.375, giving k = 2.
  while (u > r && k < n) {
    u -= r;
    k += 1.0;
    r *= a / k - s;
    if (!(r > 0.0)) break;
  }
  return k;
}

// BTRS, p <= 1/2, n p >= 10.
double binomial_btrs(unit_stream& rng, double n, double p) {
  const double q = 1.0 - p;
  const double spq = std::sqrt(n * p * q);
  const double b = 1.15 + 2.53 * spq;
  const double a = -0.0873 + 0.0248 * b + 0.01 * p;
  const double c = n * p + 0.5;
  const double vr = 0.92 - 4.2 / b;
  const double alpha = (2.83 + 5.1 / b) * spq;
  const double lpq = std::log(p / q);
  // m is the mode; h holds the part of its log probability that the acceptance test compares with
  // that of k.
  const double m = std::floor((n + 1.0) * p);
  const double h = log_factorial(m) + log_factorial(n - m);
  for (;;) {
    const double u = rng.uniform() - 0.5;
    double v = rng.uniform();
    const double us = 0.5 - std::fabs(u);
    const double k = std::floor((2.0 * a / us + b) * u + c);
    // Keeps both k and n - k valid for log_factorial, and precedes the quick acceptance so that no
    // count outside [0, n] is returned.
    if (k < 0.0 || k > n) continue;
    if (us >= 0.07 && v <= vr) return k;
    v = std::log(v * alpha / (a / (us * us) + b));
    if (v <= h - log_factorial(k) - log_factorial(n - k) + (k - m) * lpq) return k;
  }
}

}  // namespace

unit_stream::unit_stream(std::uint64_t seed, std::uint64_t index) {
  // Pairs below 2^32 give distinct keys; a larger index would run into the seed's bits, as (0,
  // 2^32) and (1, 0) share a key.
  std::uint64_t x = (seed << 32) ^ index;
  // Four distinct counters through a one-to-one mix give four distinct words, so the state is
  // never all zero, where the generator would stay stuck.
  for (std::uint64_t& s : s_) s = splitmix64(x);
}

std::uint64_t unit_stream::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  // Taken before s_[1] changes below; the order of the updates defines the sequence.
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

double poisson_draw(unit_stream& rng, double mu) {
  // Written negated so that a NaN mean also returns 0; no number is consumed.
  if (!(mu > 0.0)) return 0.0;
  return mu < 10.0 ? poisson_inversion(rng, mu) : poisson_ptrs(rng, mu);
}

double binomial_draw(unit_stream& rng, double n, double p) {
  if (!(n > 0.0) || !(p > 0.0)) return 0.0;
  if (p >= 1.0) return n;
  // Recurses once at most, as 1 - p is then below 1/2.
  if (p > 0.5) return n - binomial_draw(rng, n, 1.0 - p);
  return n * p < 10.0 ? binomial_inversion(rng, n, p) : binomial_btrs(rng, n, p);
}

double normal_draw(unit_stream& rng) {
  for (;;) {
    const double u = 2.0 * rng.uniform() - 1.0;
    const double v = 2.0 * rng.uniform() - 1.0;
    const double s = u * u + v * v;
    // Excludes s = 0, where log(s) / s is not finite, and points outside the unit circle.
    if (s > 0.0 && s < 1.0) return u * std::sqrt(-2.0 * std::log(s) / s);
  }
}

double gamma_draw(unit_stream& rng, double a) {
  if (a < 1.0) {
    // shape a + 1, times U^(1/a); the power is taken in logs, where
    // U^(1/a) would underflow only for a tiny shape
    const double g = gamma_draw(rng, a + 1.0);
    // The open uniform keeps the logarithm finite.
    return g * std::exp(std::log(rng.open_uniform()) / a);
  }
  const double d = a - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    const double x = normal_draw(rng);
    double v = 1.0 + c * x;
    // The later log(v) needs a positive v.
    if (v <= 0.0) continue;
    v = v * v * v;
    const double u = rng.open_uniform();
    const double x2 = x * x;
    if (u < 1.0 - 0.0331 * (x2 * x2)) return d * v;
    if (std::log(u) < 0.5 * x2 + d * (1.0 - v + std::log(v))) return d * v;
  }
}

double negbin_draw(unit_stream& rng, double mu, double theta) {
  if (!(mu > 0.0)) return 0.0;
  // The mixture would multiply an infinite gamma draw by mu / theta = 0, giving NaN.
  if (std::isinf(theta)) return poisson_draw(rng, mu);
  return poisson_draw(rng, gamma_draw(rng, theta) * (mu / theta));
}

double unit_random_response(unit_stream& rng, family_id f, double mu, double m, double theta) {
  switch (f) {
    case family_id::poisson:
      return poisson_draw(rng, mu);
    case family_id::binomial: {
      const double size = std::nearbyint(m);
      // Three successes in four trials return 0.75.
      return size > 0.0 ? binomial_draw(rng, size, mu) / size : 0.0;
    }
    case family_id::negative_binomial:
      return negbin_draw(rng, mu, theta);
    default:
      break;
  }
  return std::numeric_limits<double>::quiet_NaN();
}
