// The general fitter: glm.fit()'s iteration (start, step halving, the
// relative-deviance convergence test, its warnings) with a fast solve of each
// weighted least-squares step.
//
// The step is solved from the normal equations: the cross products of the
// weighted design (weighted_cross_products(), irls_parts.h: a fixed order of
// summation), scaled to a unit diagonal and factored by a Cholesky
// decomposition that takes the columns in order and finds those that are
// linear combinations of the columns before them (alias_cholesky.h).  Where that cannot decide as glm.fit()'s QR would --
// a column close to the span of the earlier ones, a system that overflows,
// or one whose condition number would cost digits -- the step is solved as
// glm.fit() solves it, by LINPACK's QR with limited pivoting (dqrls) on the
// weighted design.  Columns are first scaled by powers of two so that their
// largest elements lie in [0.5, 1): designs of any magnitude fit alike.
#include "fit_problem.h"
#include "alias_cholesky.h"
#include "irls_parts.h"

#include "linalg_calls.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// rows of eta whose columns are summed while they stay in cache
constexpr arma::uword block_rows = gram_block_rows;

// The normal equations of a system whose scaled reciprocal condition number
// falls below this would lose more digits than the QR solve: solve it that way.
constexpr double rcond_min = 1e-7;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// 2^-e where the largest magnitude of the column is in [2^(e-1), 2^e).
double column_scale(const double* x, arma::uword n) {
  // four running maxima, so that the comparisons need not wait on each other
  double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;
  arma::uword i = 0;
  for (; i + 4 <= n; i += 4) {
    m0 = std::max(m0, std::fabs(x[i]));
    m1 = std::max(m1, std::fabs(x[i + 1]));
    m2 = std::max(m2, std::fabs(x[i + 2]));
    m3 = std::max(m3, std::fabs(x[i + 3]));
  }
  for (; i < n; ++i) m0 = std::max(m0, std::fabs(x[i]));
  const double m = std::max(std::max(m0, m1), std::max(m2, m3));
  if (!(m > 0.0) || !std::isfinite(m)) return 1.0;
  int e = 0;
  std::frexp(m, &e);
  e = std::max(-1000, std::min(1000, e));
  return std::ldexp(1.0, -e);
}

double offset_at(const fit_problem& pr, arma::uword i) {
  return pr.offset != nullptr ? pr.offset[i] : 0.0;
}

// The deviance of fitted means and glm.fit()'s test of them, valideta(eta)
// && validmu(mu), summed a row at a time in one pass; the test is made only
// where the family and link can fail it (glm_rules::always_valid()).  The
// rows are added with the family's distribution and link as given by
// with_family_constants().
class means_tally {
 public:
  explicit means_tally(const glm_family& f) : theta_(f.theta) {}
  template <class Dist, class Link>
  void add(Dist dist, Link link, double y, double eta, double mu, double wt) {
    dev_ += glm_rules::dev_resid(dist, y, mu, wt, theta_);
    if (!glm_rules::always_valid(dist, link)) {
      valid_ = valid_ && glm_rules::valid_eta(link, eta) && glm_rules::valid_mu(dist, mu);
    }
  }
  double deviance() const { return static_cast<double>(dev_); }
  bool valid() const { return valid_; }

 private:
  const double theta_;
  long double dev_ = 0.0;
  bool valid_ = true;
};

// What a pass over fitted means finds: their deviance and whether they pass
// glm.fit()'s test.
struct means_state {
  double dev;
  bool valid;
};

// The deviance and validity of the means ws.mu at linear predictor ws.eta.
means_state check_means(const fit_problem& pr, const glm_workspace& ws) {
  means_tally t(pr.family);
  with_family_constants(pr.family, [&](auto dist, auto link) {
    for (arma::uword i = 0; i < pr.X.n; ++i) {
      t.add(dist, link, pr.y[i], ws.eta[i], ws.mu[i], pr.weights[i]);
    }
  });
  return {t.deviance(), t.valid()};
}

// eta = X coef + offset and mu = linkinv(eta), a block of rows at a time so
// that the block of eta stays in cache while the columns are added to it;
// returns the deviance and validity of mu.
means_state linear_predictor(const fit_problem& pr, const arma::vec& coef, glm_workspace& ws) {
  const arma::uword n = pr.X.n;
  const arma::uword p = pr.X.p();
  double* eta = ws.eta.memptr();
  double* mu = ws.mu.memptr();
  ws.lp_cols.clear();
  ws.lp_coef.clear();
  for (arma::uword j = 0; j < p; ++j) {
    if (coef[j] == 0.0) continue;
    ws.lp_cols.push_back(pr.X.cols[j]);
    ws.lp_coef.push_back(coef[j]);
  }
  means_tally t(pr.family);
  with_family_constants(pr.family, [&](auto dist, auto link) {
    for (arma::uword r0 = 0; r0 < n; r0 += block_rows) {
      const arma::uword r1 = std::min(n, r0 + block_rows);
      std::fill(eta + r0, eta + r1, 0.0);
      add_columns(eta, ws.lp_cols.data(), ws.lp_coef.data(), ws.lp_cols.size(), r0, r1);
      for (arma::uword i = r0; i < r1; ++i) {
        eta[i] += offset_at(pr, i);
        mu[i] = glm_rules::linkinv(link, eta[i]);
        t.add(dist, link, pr.y[i], eta[i], mu[i], pr.weights[i]);
      }
    }
  });
  return {t.deviance(), t.valid()};
}

// Problems of the working weights that make glm.fit() stop, as bits.
enum weight_trouble : unsigned { nan_variance = 1u, zero_variance = 2u, nan_mu_eta = 4u };

// The square roots s of the working weights and the weighted working
// response zs of rows [r0, r1) (0 for rows not in use); returns the number
// of rows in use and raises `trouble`.
arma::uword weigh_block(const fit_problem& pr, glm_workspace& ws, arma::uword r0, arma::uword r1,
                        unsigned& trouble) {
  const double* y = pr.y;
  const double* wt = pr.weights;
  const double* etas = ws.eta.memptr();
  const double* mus = ws.mu.memptr();
  double* s = ws.s.memptr();
  double* zs = ws.zs.memptr();
  arma::uword used = 0;
  with_family_constants(pr.family, [&](auto dist, auto link) {
    for (arma::uword i = r0; i < r1; ++i) {
      const double eta = etas[i];
      const double mu = mus[i];
      const double me = glm_rules::mu_eta_given(link, eta, mu);
      double si = 0.0, zsi = 0.0;
      if (wt[i] > 0.0) {
        const double v = glm_rules::variance(dist, mu, pr.family.theta);
        if (std::isnan(v)) trouble |= nan_variance;
        if (v == 0.0) trouble |= zero_variance;
        if (std::isnan(me)) trouble |= nan_mu_eta;
        if (me != 0.0) {
          const double z = (eta - offset_at(pr, i)) + (y[i] - mu) / me;
          si = std::sqrt((wt[i] * (me * me)) / v);
          zsi = z * si;
          ++used;
        }
      }
      s[i] = si;
      zs[i] = zsi;
    }
  });
  return used;
}

// The orthogonal solve of the step, as glm.fit() does it: dqrls on the
// weighted rows in use, with tolerance min(1e-7, epsilon / 1000).  Writes the
// coefficients (original scale; 0 where aliased) into ws.coef_try.
void solve_by_qr(const fit_problem& pr, glm_workspace& ws) {
  const arma::uword n = pr.X.n;
  const arma::uword p = pr.X.p();
  arma::uword used = 0;
  for (arma::uword i = 0; i < n; ++i) used += ws.s[i] > 0.0;
  ws.qr_x.set_size(used, p);
  ws.qr_y.set_size(used);
  for (arma::uword j = 0; j < p; ++j) {
    const double* x = pr.X.cols[j];
    const double sc = ws.colscale[j];
    double* to = ws.qr_x.colptr(j);
    arma::uword r = 0;
    for (arma::uword i = 0; i < n; ++i) {
      if (ws.s[i] > 0.0) to[r++] = (x[i] * sc) * ws.s[i];
    }
  }
  arma::uword r = 0;
  for (arma::uword i = 0; i < n; ++i) {
    if (ws.s[i] > 0.0) ws.qr_y[r++] = ws.zs[i];
  }
  int nn = static_cast<int>(used);
  int pp = static_cast<int>(p);
  int ny = 1;
  int rank = 0;
  double tol = std::min(1e-7, pr.control.epsilon / 1000.0);
  ws.qr_b.zeros(p);
  ws.qr_rsd.set_size(used);
  ws.qr_qty.set_size(used);
  ws.qr_qraux.set_size(p);
  ws.qr_work.set_size(2 * p);
  ws.qr_jpvt.resize(p);
  for (arma::uword j = 0; j < p; ++j) ws.qr_jpvt[j] = static_cast<int>(j) + 1;
  vx_dqrls(ws.qr_x.memptr(), nn, pp, ws.qr_y.memptr(), ny, tol, ws.qr_b.memptr(),
           ws.qr_rsd.memptr(), ws.qr_qty.memptr(), &rank, ws.qr_jpvt.data(),
           ws.qr_qraux.memptr(), ws.qr_work.memptr());

  const arma::uword k = static_cast<arma::uword>(rank);
  ws.rank = rank;
  ws.active.resize(k);
  std::fill(ws.aliased.begin(), ws.aliased.end(), 1);
  for (arma::uword t = 0; t < p; ++t) {
    const arma::uword col = static_cast<arma::uword>(ws.qr_jpvt[t] - 1);
    if (t < k) {
      ws.aliased[col] = 0;
      ws.active[t] = col;
      ws.coef_try[col] = ws.qr_b[t] * ws.colscale[col];
    } else {
      ws.coef_try[col] = 0.0;
    }
  }
  for (arma::uword j = 0; j < p; ++j) ws.sticky[j] = ws.aliased[j];
  // X'WX of the active columns = R'R, R in the original column scale
  ws.U.zeros(k, k);
  for (arma::uword b = 0; b < k; ++b) {
    const double unscale = 1.0 / ws.colscale[ws.active[b]];
    for (arma::uword a = 0; a <= b && a < used; ++a) ws.U(a, b) = ws.qr_x(a, b) * unscale;
  }
  ws.last_path = solve_path::qr;
  ++ws.qr_steps;
}

// The working weights of every row and the normal equations of the step:
// the cross products of [X~ W^1/2, z W^1/2] (X~ the scaled design), a block
// of rows at a time.  Returns the number of rows in use.
arma::uword build_normal_equations(const fit_problem& pr, glm_workspace& ws, unsigned& trouble) {
  arma::uword used = 0;
  weighted_cross_products(pr.X.cols, ws.colscale.memptr(), ws.s.memptr(), ws.zs.memptr(), pr.X.n,
                          ws.block, ws.gram, [&](arma::uword r0, arma::uword r1) {
                            used += weigh_block(pr, ws, r0, r1, trouble);
                          });
  return used;
}

// The step from the normal equations.  Returns false when the orthogonal
// solve has to decide it; otherwise the coefficients are in ws.coef_try.
bool solve_by_cholesky(const fit_problem& pr, glm_workspace& ws) {
  const arma::uword p = pr.X.p();
  const arma::uword q = p + 1;
  const arma::uword ldg = ws.gram.n_rows;
  const double* G = ws.gram.memptr();  // upper triangle of the cross products
  for (arma::uword j = 0; j < q; ++j) {
    if (!std::isfinite(G[j + p * ldg])) return false;  // X~'W z~ and z~'W z~
  }

  // The columns' cross products factored with the aliased columns found;
  // a column close to the alias tolerance, decided otherwise than by the
  // orthogonal solve before (sticky), is left to that solve.
  alias_rule rule;
  rule.expected = ws.sticky.data();
  if (!factor_with_aliases(G, ldg, p, rule, ws.factor)) return false;
  const double* dscale = ws.factor.d.memptr();
  const double* C = ws.factor.C.memptr();  // U, compacted to the active columns, leading dimension p
  ws.active = ws.factor.active;
  const arma::uword k = ws.active.size();
  std::fill(ws.aliased.begin(), ws.aliased.end(), 1);
  for (arma::uword a = 0; a < k; ++a) ws.aliased[ws.active[a]] = 0;

  // condition of the scaled active system, from its factor
  if (k > 0) {
    double anorm = 0.0;  // 1-norm of the scaled active matrix
    for (arma::uword b = 0; b < k; ++b) {
      const arma::uword jb = ws.active[b];
      double col = 0.0;
      for (arma::uword a = 0; a < k; ++a) {
        const arma::uword ja = ws.active[a];
        const double g = ja <= jb ? G[ja + jb * ldg] : G[jb + ja * ldg];
        col += std::fabs((g * dscale[ja]) * dscale[jb]);
      }
      anorm = std::max(anorm, col);
    }
    ws.pocon_work.set_size(3 * k);
    ws.pocon_iwork.resize(k);
    int info = 0;
    double rcond = 0.0;
    vx_dpocon_upper(static_cast<int>(k), C, static_cast<int>(p), anorm, &rcond,
                    ws.pocon_work.memptr(), ws.pocon_iwork.data(), &info);
    if (info != 0 || !(rcond >= rcond_min)) return false;
  }

  // solve U'U x = D c~, forward then back substitution
  ws.rhs.set_size(k);
  double* x = ws.rhs.memptr();
  for (arma::uword a = 0; a < k; ++a) {
    const arma::uword ja = ws.active[a];
    const double* ua = C + a * p;
    double v = G[ja + p * ldg] * dscale[ja];
    for (arma::uword b = 0; b < a; ++b) v -= ua[b] * x[b];
    x[a] = v / ua[a];
  }
  for (arma::uword a = k; a-- > 0;) {
    double v = x[a];
    for (arma::uword b = a + 1; b < k; ++b) v -= C[a + b * p] * x[b];
    x[a] = v / C[a + a * p];
  }
  ws.coef_try.zeros(p);
  for (arma::uword a = 0; a < k; ++a) {
    const arma::uword ja = ws.active[a];
    ws.coef_try[ja] = (x[a] * dscale[ja]) * ws.colscale[ja];
  }
  ws.rank = static_cast<int>(k);
  // X'WX = U'U in the original scale: column b of the factor times
  // sqrt(G~_bb) / colscale_b
  ws.U.set_size(k, k);
  for (arma::uword b = 0; b < k; ++b) {
    const arma::uword jb = ws.active[b];
    const double f = std::sqrt(G[jb + jb * ldg]) / ws.colscale[jb];
    double* to = ws.U.colptr(b);
    for (arma::uword a = 0; a < k; ++a) to[a] = a <= b ? C[a + b * p] * f : 0.0;
  }
  ws.last_path = solve_path::cholesky;
  return true;
}

void solve_step(const fit_problem& pr, glm_workspace& ws) {
  if (!solve_by_cholesky(pr, ws)) {
    ws.coef_try.zeros(pr.X.p());
    solve_by_qr(pr, ws);
  }
}

// glm.fit()'s test, |dev - devold| / (|dev| + 0.1) < epsilon, on its own
// deviance (dev_resid()), whose rounding grows with the counts (or the
// numbers of trials), about DBL_EPSILON sum(wt y), while the deviance of a
// fit stays near the number of observations: at mean counts of about 1e9
// and beyond, a fit's deviance changes between iterations by rounding only
// and the test is met, if ever, by chance.  Where that rounding may reach
// the tolerance, the test is also made on the deviance formed without
// cancellation (dev_resid_accurate()): the fit has converged when that
// changes by less than epsilon relative, or by no more than the change that
// rounding the fitted means to doubles can make in it (at counts of 1e22, a
// few tenths).  Elsewhere the test is glm.fit()'s alone.
class convergence_test {
 public:
  explicit convergence_test(const fit_problem& pr) : pr_(pr) {
    if (!glm_rules::has_accurate_deviance(pr.family.dist)) return;  // rounding_ stays NaN
    long double s = 0.0;
    for (arma::uword i = 0; i < pr.X.n; ++i) {
      s += glm_rules::dev_resid_rounding(pr.family.dist, pr.y[i], pr.weights[i]);
    }
    rounding_ = static_cast<double>(s);
  }

  // Whether the fit with deviance dev (devold the iteration before) and
  // means ws.mu, linear predictor ws.eta has converged.
  bool converged(double dev, double devold, const glm_workspace& ws) {
    const double eps = pr_.control.epsilon;
    fine_ = nan_value;
    if (std::fabs(dev - devold) / (0.1 + std::fabs(dev)) < eps) return true;
    if (!(64.0 * rounding_ >= eps * (std::fabs(dev) + 0.1))) {
      have_old_ = false;
      return false;
    }
    long double fine = 0.0, grain = 0.0;
    for (arma::uword i = 0; i < pr_.X.n; ++i) {
      const double wt = pr_.weights[i];
      if (wt == 0.0) continue;
      fine += glm_rules::dev_resid_accurate(pr_.family.dist, pr_.y[i], ws.mu[i], wt);
      // d dev / d eta = 2 wt (mu - y) under the canonical link
      grain += wt * std::fabs(pr_.y[i] - ws.mu[i]) * (std::fabs(ws.eta[i]) + 1.0);
    }
    fine_ = static_cast<double>(fine);
    const double change = std::fabs(fine_ - old_);
    const double most = 8.0 * DBL_EPSILON * (2.0 * static_cast<double>(grain) + fine_);
    const bool conv = have_old_ && (change / (0.1 + std::fabs(fine_)) < eps || change <= most);
    old_ = fine_;
    have_old_ = true;
    return conv;
  }

  // The deviance to report: the one formed without cancellation where the
  // last test formed it, else dev.
  double deviance(double dev) const { return std::isnan(fine_) ? dev : fine_; }

 private:
  const fit_problem& pr_;
  double rounding_ = nan_value;
  double fine_ = nan_value, old_ = nan_value;
  bool have_old_ = false;
};

void fail(glm_workspace& ws, fit_failure why) {
  ws.failure = why;
  ws.converged = false;
}

// What the jobs of a fit hand on to each other.
struct iteration_state {
  double dev = 0.0, devold = 0.0;
  bool have_old = false;   // ws.coef_old holds the coefficients a step is halved towards
  bool have_step = false;  // ws.s holds the working weights of a step
  bool boundary = false;
  bool converged = false;
};

void reset_fit(const fit_problem& pr, glm_workspace& ws) {
  const arma::uword n = pr.X.n;
  const arma::uword p = pr.X.p();
  ws.mu.set_size(n);
  ws.eta.set_size(n);
  ws.w.reset();
  ws.weights_in_s = false;
  ws.s.set_size(n);
  ws.zs.set_size(n);
  ws.coef.zeros(p);
  ws.coef_old.zeros(p);
  ws.coef_try.zeros(p);
  ws.aliased.assign(p, 0);
  ws.sticky.assign(p, 0);
  ws.rank = 0;
  ws.iter = 0;
  ws.converged = false;
  ws.boundary = false;
  ws.deviance = nan_value;
  ws.warnings = 0;
  ws.step_warnings.clear();
  ws.warn_iter = 0;
  ws.failure = fit_failure::none;
  ws.qr_steps = 0;
  ws.active.clear();
  ws.U.reset();
}

// The empty model: the offset alone.
bool fit_empty_model(const fit_problem& pr, glm_workspace& ws) {
  const arma::uword n = pr.X.n;
  const glm_family& f = pr.family;
  for (arma::uword i = 0; i < n; ++i) {
    ws.eta[i] = offset_at(pr, i);
    if (!glm_rules::valid_eta(f.link, ws.eta[i])) {
      fail(ws, fit_failure::invalid_eta_empty);
      return false;
    }
    ws.mu[i] = glm_rules::linkinv(f.link, ws.eta[i]);
  }
  const means_state m = check_means(pr, ws);
  if (!m.valid) {
    fail(ws, fit_failure::invalid_empty);
    return false;
  }
  ws.deviance = m.dev;
  ws.w.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    const double me = glm_rules::mu_eta(f.link, ws.eta[i]);
    ws.w[i] = (pr.weights[i] * (me * me)) / glm_rules::variance(f, ws.mu[i]);
  }
  ws.converged = ws.boundary = true;
  return true;
}

// glm.fit()'s start: from etastart, else the coefficients `start`, else
// the means mustart (or the family's starting means); the start must pass
// the test of valid linear predictors and means.
bool start_fit(const fit_problem& pr, glm_workspace& ws, iteration_state& st) {
  const arma::uword n = pr.X.n;
  const glm_family& f = pr.family;
  ws.colscale.set_size(pr.X.p());
  for (arma::uword j = 0; j < pr.X.p(); ++j) ws.colscale[j] = column_scale(pr.X.cols[j], n);
  means_state m;
  if (pr.etastart != nullptr) {
    for (arma::uword i = 0; i < n; ++i) {
      ws.eta[i] = pr.etastart[i];
      ws.mu[i] = glm_rules::linkinv(f.link, ws.eta[i]);
    }
    m = check_means(pr, ws);
  } else if (pr.start != nullptr) {
    for (arma::uword j = 0; j < pr.X.p(); ++j) ws.coef[j] = pr.start[j];
    ws.coef_old = ws.coef;
    st.have_old = true;
    m = linear_predictor(pr, ws.coef, ws);
  } else {
    if (!start_from_means(f.dist, f.link, pr.y, pr.trials, pr.mustart, n, ws.eta.memptr(),
                          ws.mu.memptr())) {
      fail(ws, fit_failure::no_valid_start);
      return false;
    }
    m = check_means(pr, ws);
  }
  if (!m.valid) {
    fail(ws, fit_failure::no_valid_start);
    return false;
  }
  st.devold = st.dev = m.dev;
  return true;
}

// Halves the step towards the coefficients before while `bad` holds of its
// state m, as glm.fit() does (warning once, stopping with `limit` after
// maxit halvings); false when glm.fit() stops.  Sets the boundary flag when
// the step was halved.
template <class Bad>
bool halve_while(const fit_problem& pr, glm_workspace& ws, iteration_state& st, means_state& m,
                 Bad bad, fit_warning warning, fit_failure limit) {
  if (!bad(m)) return true;
  if (!st.have_old) {
    fail(ws, fit_failure::no_valid_coef);
    return false;
  }
  ws.warnings |= warning;
  ws.step_warnings.push_back(warning);
  for (int ii = 1; bad(m); ++ii) {
    if (ii > pr.control.maxit) {
      fail(ws, limit);
      return false;
    }
    ws.coef = (ws.coef + ws.coef_old) / 2.0;
    m = linear_predictor(pr, ws.coef, ws);
  }
  st.boundary = true;
  return true;
}

// glm.fit()'s corrections of a step whose deviance is not finite, then of
// one whose linear predictor or means are not valid.  `m` is the step's
// state; false when glm.fit() stops.
bool correct_step(const fit_problem& pr, glm_workspace& ws, iteration_state& st, means_state m) {
  const auto diverged = [](const means_state& s) { return !std::isfinite(s.dev); };
  const auto invalid = [](const means_state& s) { return !s.valid; };
  if (!halve_while(pr, ws, st, m, diverged, warn_divergence, fit_failure::inner_loop_1) ||
      !halve_while(pr, ws, st, m, invalid, warn_out_of_bounds, fit_failure::inner_loop_2)) {
    return false;
  }
  st.dev = m.dev;
  return true;
}

// How an iteration ends.
enum class step_end { next, converged, stopped, failed };

// One iteration of glm.fit(): the working weights and the step, its
// corrections and the test of convergence.
step_end iterate(const fit_problem& pr, glm_workspace& ws, iteration_state& st,
                 convergence_test& test) {
  unsigned trouble = 0;
  const arma::uword used = build_normal_equations(pr, ws, trouble);
  if (trouble != 0) {
    fail(ws, (trouble & nan_variance)    ? fit_failure::nas_in_variance
             : (trouble & zero_variance) ? fit_failure::zero_variance
                                         : fit_failure::nas_in_mu_eta);
    return step_end::failed;
  }
  if (used == 0) {
    ws.warnings |= warn_no_informative;
    ws.warn_iter = ws.iter;
    return step_end::stopped;
  }
  st.have_step = true;

  solve_step(pr, ws);
  if (!ws.coef_try.is_finite()) {
    ws.warnings |= warn_nonfinite_coef;
    ws.warn_iter = ws.iter;
    return step_end::stopped;
  }
  ws.coef = ws.coef_try;
  const means_state m = linear_predictor(pr, ws.coef, ws);
  st.boundary = false;
  if (!correct_step(pr, ws, st, m)) return step_end::failed;
  if (test.converged(st.dev, st.devold, ws)) return step_end::converged;
  st.devold = st.dev;
  ws.coef_old = ws.coef;
  st.have_old = true;
  return step_end::next;
}

// The fit's result beyond the coefficients: convergence, the deviance, the
// working weights (those of the last step, in ws.s) and the warnings.
void finish_fit(const fit_problem& pr, glm_workspace& ws, const iteration_state& st,
                const convergence_test& test) {
  ws.converged = st.converged;
  ws.boundary = st.boundary;
  ws.deviance = test.deviance(st.dev);
  ws.weights_in_s = st.have_step;
  if (!st.have_step) ws.w.zeros(pr.X.n);
  if (!st.converged) ws.warnings |= warn_not_converged;
  if (st.boundary) ws.warnings |= warn_boundary;
  const glm_family& f = pr.family;
  for (arma::uword i = 0; f.entry->mean_warnings && i < pr.X.n; ++i) {
    if (glm_rules::boundary_mean_warning(f.dist, ws.mu[i]) != nullptr) {
      ws.warnings |= warn_boundary_means;
      break;
    }
  }
}

}  // namespace

bool glm_fit_run(const fit_problem& pr, glm_workspace& ws) {
  reset_fit(pr, ws);
  if (pr.X.p() == 0) return fit_empty_model(pr, ws);
  iteration_state st;
  if (!start_fit(pr, ws, st)) return false;
  convergence_test test(pr);
  for (int iter = 1; iter <= pr.control.maxit; ++iter) {
    ws.iter = iter;
    const step_end e = iterate(pr, ws, st, test);
    if (e == step_end::failed) return false;
    if (e != step_end::next) {
      st.converged = e == step_end::converged;
      break;
    }
  }
  finish_fit(pr, ws, st, test);
  return true;
}

design_view design_columns(const arma::mat& X, const std::vector<arma::uword>& idx) {
  design_view d;
  d.n = X.n_rows;
  d.cols.resize(idx.size());
  for (std::size_t j = 0; j < idx.size(); ++j) {
    d.cols[j] = X.n_rows > 0 ? X.colptr(idx[j]) : nullptr;
  }
  return d;
}

arma::mat inverse_of_factored(const double* U, arma::uword ldu, arma::uword k) {
  arma::mat Ui(k, k, arma::fill::zeros);
  for (arma::uword b = 0; b < k; ++b) {
    Ui(b, b) = 1.0 / U[b + b * ldu];
    for (arma::uword a = b; a-- > 0;) {
      double v = 0.0;
      for (arma::uword c = a + 1; c <= b; ++c) v += U[a + c * ldu] * Ui(c, b);
      Ui(a, b) = -v / U[a + a * ldu];
    }
  }
  arma::mat inv(k, k);
  for (arma::uword a = 0; a < k; ++a) {
    for (arma::uword b = a; b < k; ++b) {
      double v = 0.0;
      for (arma::uword c = b; c < k; ++c) v += Ui(a, c) * Ui(b, c);
      inv(a, b) = v;
      inv(b, a) = v;
    }
  }
  return inv;
}

arma::mat unscaled_covariance(const glm_workspace& ws, arma::uword p) {
  arma::mat cov(p, p);
  cov.fill(nan_value);
  const arma::uword k = ws.active.size();
  if (k == 0 || ws.U.n_rows != k) return cov;
  const arma::mat inv = inverse_of_factored(ws.U.memptr(), k, k);
  for (arma::uword a = 0; a < k; ++a) {
    for (arma::uword b = 0; b < k; ++b) cov(ws.active[a], ws.active[b]) = inv(a, b);
  }
  return cov;
}

double null_deviance_of(const fit_problem& pr, const glm_workspace& fit, glm_workspace& ws_null,
                        bool* null_converged) {
  const arma::uword n = pr.X.n;
  if (null_converged != nullptr) *null_converged = true;
  if (null_model_refit(pr)) {
    // glm() refits the intercept-only model, starting from the fitted means
    arma::vec ones(n, arma::fill::ones);
    fit_problem null_pr = pr;
    null_pr.X.cols.assign(1, ones.memptr());
    null_pr.start = nullptr;
    null_pr.etastart = nullptr;
    null_pr.mustart = fit.mu.memptr();
    if (!glm_fit_run(null_pr, ws_null)) {
      if (null_converged != nullptr) *null_converged = false;
      return std::numeric_limits<double>::quiet_NaN();
    }
    if (null_converged != nullptr) *null_converged = ws_null.converged;
    return ws_null.deviance;
  }
  null_deviance_sum sum(pr, weight_sums_of(pr));
  for (arma::uword i = 0; i < n; ++i) sum.add(i);
  return sum.value();
}
