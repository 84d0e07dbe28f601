// The scaled Cholesky factorisation with alias detection (alias_cholesky.h).
#include "alias_cholesky.h"

#include <cmath>

// Takes the columns left to right, scales each one, solves it against those already kept and keeps
// or drops it by what remains of its diagonal, so of dependent columns the earlier stay.
bool factor_with_aliases(const double* G, arma::uword ldg, arma::uword p, const alias_rule& rule,
                         alias_factor& f) {
  for (arma::uword k = 0; k < p; ++k) {
    for (arma::uword j = 0; j <= k; ++j) {
      // A NaN t would fail the tolerance test below and count as active.
      if (!std::isfinite(G[j + k * ldg])) return false;
    }
  }
  f.d.set_size(p);
  f.sine2.zeros(p);
  if (f.C.n_rows != p || f.C.n_cols != p) f.C.set_size(p, p);
  f.active.clear();
  double* d = f.d.memptr();
  for (arma::uword j = 0; j < p; ++j) {
    const double g = G[j + j * ldg];
    d[j] = g > 0.0 ? 1.0 / std::sqrt(g) : 0.0;
  }
  double* C = f.C.memptr();
  arma::uword k = 0;
  for (arma::uword j = 0; j < p; ++j) {
    const double gjj = G[j + j * ldg];
    if (!(gjj > 0.0)) continue;  // a column without weight: aliased whatever the solve
    // k advances only for kept columns, so the next candidate overwrites an aliased one.
    double* v = C + k * p;       // the candidate column of U
    double t = rule.unit_diagonal ? 1.0 : (gjj * d[j]) * d[j];
    for (arma::uword a = 0; a < k; ++a) {
      const arma::uword ja = f.active[a];
      double s = (G[ja + j * ldg] * d[ja]) * d[j];
      const double* ua = C + a * p;
      for (arma::uword b = 0; b < a; ++b) s -= ua[b] * v[b];
      v[a] = s / ua[a];
      t -= v[a] * v[a];
    }
    f.sine2[j] = t;
    // For G = [4 2; 2 1], d = (0.5, 1), v[0] = 1 and t = 1 - 1 = 0: column 1 is aliased.
    const bool alias = t <= rule.alias_tol;
    if (rule.expected != nullptr && alias != static_cast<bool>(rule.expected[j])) return false;
    if (alias) continue;
    v[k] = std::sqrt(t);
    f.active.push_back(j);
    ++k;
  }
  return true;
}
