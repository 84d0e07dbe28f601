// The saddle-point log densities of log_density.h.
#include "log_density.h"

#include <cmath>

namespace {

constexpr double two_pi = 6.283185307179586476925286766559;

// stirlerr(n) from its asymptotic (Bernoulli) series,
//   sum_k B_2k / (2k (2k - 1) n^(2k - 1)),  k = 1, ..., 7,
// whose first omitted term is below 1e-16 of the sum for n >= 16.
template <class T>
T stirling_series(T n) {
  const T u = T(1) / (n * n);
  return (T(1) / 12 -
          u * (T(1) / 360 -
               u * (T(1) / 1260 -
                    u * (T(1) / 1680 - u * (T(1) / 1188 - u * (T(691) / 360360 - u / 156)))))) /
         n;
}

constexpr int series_from = 16;

// stirlerr(1), ..., stirlerr(15), from the series at 16 and
// stirlerr(n) = stirlerr(n + 1) + (n + 1/2) log(1 + 1/n) - 1, in long double.
struct stirlerr_table {
  double v[series_from];
  stirlerr_table() {
    long double s = stirling_series<long double>(series_from);
    v[0] = INFINITY;
    for (int n = series_from - 1; n >= 1; --n) {
      s += (n + 0.5L) * std::log1p(1.0L / n) - 1.0L;
      v[n] = static_cast<double>(s);
    }
  }
};

}  // namespace

double log_density::stirlerr(double n) {
  static const stirlerr_table table;  // formed once (thread-safe static)
  if (n >= series_from) return stirling_series<double>(n);
  if (n >= 1.0 && n == std::nearbyint(n)) return table.v[static_cast<int>(n)];
  if (!(n > 0.0)) return n == 0.0 ? INFINITY : NAN;
  // not a whole number (no caller passes one): the recursion from n + m >= 16
  int m = 0;
  while (n + m < series_from) ++m;
  double s = stirling_series<double>(n + m);
  for (int j = m - 1; j >= 0; --j) s += (n + j + 0.5) * std::log1p(1.0 / (n + j)) - 1.0;
  return s;
}

double log_density::bd0(double x, double M) {
  if (x == 0.0) return M;
  if (!(M > 0.0)) return M == 0.0 ? INFINITY : NAN;
  if (std::isinf(x) || std::isinf(M)) return INFINITY;
  // halves, so that x + M cannot overflow
  const double hd = 0.5 * x - 0.5 * M;
  const double hs = 0.5 * x + 0.5 * M;
  if (std::fabs(hd) < 0.1 * hs) {
    // with v = (x - M) / (x + M), x log(x / M) = 2 x (v + v^3 / 3 + v^5 / 5 + ...)
    // and 2 x v - (x - M) = (x - M) v: every term has the sign of the first
    // or is below a tenth of it (|v| < 0.1), so nothing cancels
    const double v = hd / hs;
    const double v2 = v * v;
    double sum = (x - M) * v;
    double term = 2.0 * x * v;
    for (int j = 1; j < 40; ++j) {
      term *= v2;
      const double next = sum + term / (2 * j + 1);
      if (next == sum) break;
      sum = next;
    }
    return sum;
  }
  // x and M differ by more than a fifth: the terms cancel to at most one digit
  const double r = x / M;
  const double l = (r > 0.0 && std::isfinite(r)) ? std::log(r) : std::log(x) - std::log(M);
  return x * l + (M - x);
}

double log_density::poisson_constant(double k) {
  if (!(k > 0.0)) return 0.0;
  return -(stirlerr(k) + 0.5 * std::log(two_pi * k));
}

double log_density::poisson_rest(double k, double mu) { return k == 0.0 ? -mu : -bd0(k, mu); }

double log_density::binomial_constant(double k, double n) {
  if (!(k > 0.0 && k < n)) return 0.0;
  const double nk = n - k;
  return ((stirlerr(n) - stirlerr(k)) - stirlerr(nk)) - 0.5 * std::log(two_pi * k * (nk / n));
}

double log_density::binomial_rest(double k, double n, double p) {
  if (k == 0.0) return n == 0.0 ? 0.0 : n * std::log1p(-p);
  if (k == n) return n * std::log(p);
  return -bd0(k, n * p) - bd0(n - k, n * (1.0 - p));
}
