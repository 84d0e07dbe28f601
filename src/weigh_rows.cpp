// The rows of the fitter's weighted system.  Where SSE2 is available (every
// x86-64 machine) two rows or two elements are done at once; every lane
// operation is the IEEE operation of the scalar code (compare, add, multiply,
// divide, square root, absolute value, maximum with the same NaN rule), so
// both forms give the same bits.
#include "weigh_rows.h"
#include "family.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VELBRINOX_WEIGH_SSE2 1
#endif

namespace {

// The larger of |x| and m, with a NaN x leaving m unchanged.
inline double raise_max(double x, double m) {
  const double a = std::fabs(x);
  return a > m ? a : m;
}

// One row: the bounded mean (stored back), then s_i and zs_i.
inline void weigh_row(double& mu, double eta, double y, bool poisson, double& s, double& zs) {
  const double m = family_rules::bound_mean_fit(mu, poisson);
  const double d = family_rules::variance(m, poisson);
  mu = m;
  const double w = family_rules::bound_weight(d);
  const double z = eta + (y - m) / d;
  s = std::sqrt(w);
  zs = s * z;
}

#ifdef VELBRINOX_WEIGH_SSE2
// family_rules::bound() on two lanes: lower where lower > x, else upper
// where upper < x, else x (so a NaN passes through).
inline __m128d bound2(__m128d x, __m128d lower, __m128d upper) {
  const __m128d above = _mm_cmpgt_pd(x, upper);
  x = _mm_or_pd(_mm_and_pd(above, upper), _mm_andnot_pd(above, x));
  const __m128d below = _mm_cmplt_pd(x, lower);
  return _mm_or_pd(_mm_and_pd(below, lower), _mm_andnot_pd(below, x));
}

// raise_max() on two lanes: maxpd(a, m) is a > m ? a : m.
inline __m128d raise_max2(__m128d x, __m128d m) {
  return _mm_max_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), x), m);
}

inline double lanes_max(__m128d m) {
  double v[2];
  _mm_storeu_pd(v, m);
  return v[0] > v[1] ? v[0] : v[1];
}
#endif

}  // namespace

void weigh_rows(const arma::mat& X, const arma::vec& y, bool poisson, arma::uword r0,
                arma::uword r1, irls_workspace& ws) {
  double* mu = ws.mu.memptr();
  const double* eta = ws.eta.memptr();
  const double* yv = y.memptr();
  double* s = ws.s.memptr();
  double* zs = ws.zs.memptr();
  // the first block of a pass starts the maxima afresh
  double zs_max = r0 == 0 ? 0.0 : ws.zs_max;
  double xs_max = r0 == 0 ? 0.0 : ws.xs_max;
  arma::uword i = r0;

#ifdef VELBRINOX_WEIGH_SSE2
  {
    const __m128d mean_lower = _mm_set1_pd(family_rules::mean_lower);
    const __m128d mean_upper = _mm_set1_pd(poisson ? family_rules::poisson_fit_mean_upper
                                                   : family_rules::binomial_mean_upper);
    const __m128d weight_lower = _mm_set1_pd(family_rules::weight_lower);
    const __m128d weight_upper = _mm_set1_pd(family_rules::weight_upper);
    const __m128d one = _mm_set1_pd(1.0);
    __m128d zmax = _mm_set1_pd(zs_max);
    for (; i + 2 <= r1; i += 2) {
      const __m128d m = bound2(_mm_loadu_pd(mu + i), mean_lower, mean_upper);
      const __m128d d = poisson ? m : _mm_mul_pd(m, _mm_sub_pd(one, m));
      _mm_storeu_pd(mu + i, m);
      const __m128d w = bound2(d, weight_lower, weight_upper);
      const __m128d z =
          _mm_add_pd(_mm_loadu_pd(eta + i), _mm_div_pd(_mm_sub_pd(_mm_loadu_pd(yv + i), m), d));
      const __m128d si = _mm_sqrt_pd(w);
      const __m128d zsi = _mm_mul_pd(si, z);
      _mm_storeu_pd(s + i, si);
      _mm_storeu_pd(zs + i, zsi);
      zmax = raise_max2(zsi, zmax);
    }
    zs_max = lanes_max(zmax);
  }
#endif
  for (; i < r1; ++i) {
    weigh_row(mu[i], eta[i], yv[i], poisson, s[i], zs[i]);
    zs_max = raise_max(zs[i], zs_max);
  }

  for (arma::uword j = 0; j < X.n_cols; ++j) {
    const double* x = X.colptr(j);
    double* xs = ws.Xs.colptr(j);
    i = r0;
#ifdef VELBRINOX_WEIGH_SSE2
    // two running maxima, so that the loop does not wait on one chain
    __m128d xmax0 = _mm_set1_pd(xs_max);
    __m128d xmax1 = xmax0;
    for (; i + 4 <= r1; i += 4) {
      const __m128d v0 = _mm_mul_pd(_mm_loadu_pd(x + i), _mm_loadu_pd(s + i));
      const __m128d v1 = _mm_mul_pd(_mm_loadu_pd(x + i + 2), _mm_loadu_pd(s + i + 2));
      _mm_storeu_pd(xs + i, v0);
      _mm_storeu_pd(xs + i + 2, v1);
      xmax0 = raise_max2(v0, xmax0);
      xmax1 = raise_max2(v1, xmax1);
    }
    xs_max = lanes_max(_mm_max_pd(xmax0, xmax1));
#endif
    for (; i < r1; ++i) {
      xs[i] = x[i] * s[i];
      xs_max = raise_max(xs[i], xs_max);
    }
  }
  ws.zs_max = zs_max;
  ws.xs_max = xs_max;
}
