// Parts of an IRLS fit shared by the two fitters (irls_parts.h).
#include "irls_parts.h"
#include "lanes.h"

#include <cmath>

// Fills eta with the link of each starting mean, taken from mustart when given and otherwise
// derived from y and trials. Returns false only when a derived start has a non-finite eta; a
// supplied mustart is not reported on.
bool start_from_means(family_id dist, link_id link, const double* y, const double* trials,
                      const double* mustart, arma::uword n, double* eta, double* mu) {
  bool finite = true;
  with_family_constants(dist, link, [&](auto d, auto l) {
    for (arma::uword i = 0; i < n; ++i) {
      const double m0 = mustart != nullptr ? mustart[i] : glm_rules::start_mean(d, y[i], trials[i]);
      eta[i] = glm_rules::linkfun(l, m0);
      if (mustart == nullptr && !std::isfinite(eta[i])) finite = false;
      // Mapped back from eta rather than copied from m0, so mu and eta agree.
      mu[i] = glm_rules::linkinv(l, eta[i]);
    }
  });
  return finite;
}

// Adds to what eta already holds in rows r0 to r1 - 1, so the caller must set eta first.
void add_columns(double* eta, const double* const* x, const double* b, std::size_t k,
                 arma::uword r0, arma::uword r1) {
  std::size_t j = 0;
  // With k = 6, one pass takes columns 0 to 3 and the loop below takes 4 and 5. Terms are added in
  // column order either way.
  for (; j + 4 <= k; j += 4) {
    const double *x0 = x[j], *x1 = x[j + 1], *x2 = x[j + 2], *x3 = x[j + 3];
    const double b0 = b[j], b1 = b[j + 1], b2 = b[j + 2], b3 = b[j + 3];
    arma::uword i = r0;
#ifdef VELBRINOX_HAVE_LANES
    using lanes::lanes2;
    const lanes2 c0(b0), c1(b1), c2(b2), c3(b3);
    for (; i + 2 <= r1; i += 2) {
      lanes2 t = lanes2::load(eta + i);
      t = t + lanes2::load(x0 + i) * c0;
      t = t + lanes2::load(x1 + i) * c1;
      t = t + lanes2::load(x2 + i) * c2;
      t = t + lanes2::load(x3 + i) * c3;
      t.store(eta + i);
    }
#endif
    // Takes the odd last row after the pairs, or every row without lanes.
    for (; i < r1; ++i) {
      double t = eta[i];
      t += x0[i] * b0;
      t += x1[i] * b1;
      t += x2[i] * b2;
      t += x3[i] * b3;
      eta[i] = t;
    }
  }
  for (; j < k; ++j) {
    const double* xj = x[j];
    const double bj = b[j];
    arma::uword i = r0;
#ifdef VELBRINOX_HAVE_LANES
    const lanes::lanes2 c(bj);
    for (; i + 2 <= r1; i += 2) {
      (lanes::lanes2::load(eta + i) + lanes::lanes2::load(xj + i) * c).store(eta + i);
    }
#endif
    for (; i < r1; ++i) eta[i] += xj[i] * bj;
  }
}
