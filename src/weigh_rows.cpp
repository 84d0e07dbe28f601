// The rows of the fitter's weighted system.  Where SSE2 is available (every
// x86-64 machine) two rows or two elements are done at once: the family's
// rule legacy_rules::weigh() runs on lanes::lanes2, whose operations are the
// IEEE operations of the scalar code, and the maxima use the same NaN rule,
// so both forms give the same bits.
#include "weigh_rows.h"
#include "legacy_rules.h"
#include "lanes.h"

#include <cmath>

namespace {

// The larger of |x| and m, with a NaN x leaving m unchanged.
inline double raise_max(double x, double m) {
  const double a = std::fabs(x);
  return a > m ? a : m;
}

#ifdef VELBRINOX_HAVE_LANES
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

void weigh_rows(const arma::mat& X, const arma::vec& y, legacy_family_id family, arma::uword r0,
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

#ifdef VELBRINOX_HAVE_LANES
  {
    using lanes::lanes2;
    __m128d zmax = _mm_set1_pd(zs_max);
    for (; i + 2 <= r1; i += 2) {
      lanes2 m = lanes2::load(mu + i);
      lanes2 si, zsi;
      legacy_rules::weigh(m, lanes2::load(eta + i), lanes2::load(yv + i), family, si, zsi);
      m.store(mu + i);
      si.store(s + i);
      zsi.store(zs + i);
      zmax = raise_max2(zsi.v, zmax);
    }
    zs_max = lanes_max(zmax);
  }
#endif
  for (; i < r1; ++i) {
    legacy_rules::weigh(mu[i], eta[i], yv[i], family, s[i], zs[i]);
    zs_max = raise_max(zs[i], zs_max);
  }

  for (arma::uword j = 0; j < X.n_cols; ++j) {
    const double* x = X.colptr(j);
    double* xs = ws.Xs.colptr(j);
    i = r0;
#ifdef VELBRINOX_HAVE_LANES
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
