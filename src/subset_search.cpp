// Exact best-subset search by branch and bound (see subset_search.h).
#include "subset_search.h"
#include "parallel_run.h"
#include "weighted_gram.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <stdexcept>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// A column whose squared sine with the span of the columns before it (in
// the weighted system scaled to a unit diagonal) is at most alias_tol is
// aliased; above clear_tol it is certainly not aliased by glm.fit()'s rule
// (a norm ratio below 1e-7, squared 1e-14).  In between, and just below
// alias_tol, the decision is left to glm.fit()'s own fitter.
constexpr double alias_tol = 1e-10;
constexpr double clear_tol = 1e-7;
constexpr double grey_floor = 1e-15;
constexpr arma::uword block_rows = 256;

using clock_type = std::chrono::steady_clock;

bool has_bit(const std::vector<uint64_t>& b, int t) {
  return ((b[static_cast<std::size_t>(t) >> 6] >> (t & 63)) & 1u) != 0;
}
void set_bit(std::vector<uint64_t>& b, int t) {
  b[static_cast<std::size_t>(t) >> 6] |= uint64_t(1) << (t & 63);
}
void clear_bit(std::vector<uint64_t>& b, int t) {
  b[static_cast<std::size_t>(t) >> 6] &= ~(uint64_t(1) << (t & 63));
}

std::vector<int> members(const std::vector<uint64_t>& b, int m) {
  std::vector<int> out;
  for (int t = 0; t < m; ++t) {
    if (has_bit(b, t)) out.push_back(t);
  }
  return out;
}

bool better(const found_model& a, const found_model& b) {
  if (a.crit != b.crit) return a.crit < b.crit;
  if (a.terms.size() != b.terms.size()) return a.terms.size() < b.terms.size();
  return a.terms < b.terms;
}

}  // namespace

// The fit of one model in the search.
struct search_fit {
  std::vector<int> cols;  // design columns, increasing
  arma::vec beta;         // coefficients, 0 where aliased
  arma::mat Hinv;         // inverse information over cols (0 where aliased), at a nearby point
  bool any_alias = false; // a column aliased, or close to it
  bool grey = false;      // a rank decision close to the tolerance
  int rank = 0;
  int rank_lo = 0;        // a rank that glm.fit() cannot fall below
  double ll = -inf;
  double dev = inf;
  double ub = inf;        // certain upper bound on the maximised log-likelihood
  bool ok = false;        // the fit has coefficients and a log-likelihood
  bool clean = false;     // converged without boundary means or step halving
  bool tight = false;     // converged to the tight tolerance
};
using fit_ptr = std::shared_ptr<const search_fit>;

struct search_node {
  std::vector<uint64_t> I, F;
  int nI = 0, nF = 0;
  fit_ptr L, U;     // lower and upper fits (the parent's while pending)
  int pending = 0;  // 0: none; 1: L is the parent's L plus term v; 2: U is the parent's U less v
  int v = -1;
};

// A worker's fitter and its storage.
struct search_worker {
  subset_search* s;
  const search_input* in;
  arma::vec eta, mu, eta_try, mu_try, g, delta, beta_try, sw, zs, rhs;
  arma::mat block, gram, H, hinv_work;
  std::vector<const double*> terms_x;
  std::vector<double> terms_b;
  glm_workspace gws;
  double fits = 0.0;
  double settled = 0.0;

  explicit search_worker(subset_search* owner, const search_input* input)
      : s(owner), in(input) {
    const arma::uword n = in->X.n_rows;
    eta.set_size(n);
    mu.set_size(n);
    eta_try.set_size(n);
    mu_try.set_size(n);
    sw.set_size(n);
    zs.set_size(n);
  }

  double offset_at(arma::uword i) const { return in->offset.n_elem > 0 ? in->offset[i] : 0.0; }

  // eta = X beta + offset and the means; the deviance, or inf when a mean
  // is outside the family's range.
  double predict(const std::vector<int>& cols, const arma::vec& beta, arma::vec& e, arma::vec& m) {
    const arma::uword n = in->X.n_rows;
    const family_id f = in->family;
    double* ep = e.memptr();
    if (in->offset.n_elem > 0) {
      std::copy(in->offset.begin(), in->offset.end(), ep);
    } else {
      std::fill(ep, ep + n, 0.0);
    }
    // the columns with nonzero coefficients, added in column order to each
    // row, four columns per pass over the rows (the bits of one column at a
    // time)
    terms_x.clear();
    terms_b.clear();
    for (std::size_t j = 0; j < cols.size(); ++j) {
      if (beta[j] == 0.0) continue;
      terms_x.push_back(in->X.colptr(cols[j]));
      terms_b.push_back(beta[j]);
    }
    const std::size_t k = terms_x.size();
    std::size_t j = 0;
    for (; j + 4 <= k; j += 4) {
      const double *x0 = terms_x[j], *x1 = terms_x[j + 1], *x2 = terms_x[j + 2], *x3 = terms_x[j + 3];
      const double b0 = terms_b[j], b1 = terms_b[j + 1], b2 = terms_b[j + 2], b3 = terms_b[j + 3];
      arma::uword i = 0;
#ifdef VELBRINOX_HAVE_LANES
      using lanes::lanes2;
      const lanes2 c0(b0), c1(b1), c2(b2), c3(b3);
      for (; i + 2 <= n; i += 2) {
        lanes2 t = lanes2::load(ep + i);
        t = t + lanes2::load(x0 + i) * c0;
        t = t + lanes2::load(x1 + i) * c1;
        t = t + lanes2::load(x2 + i) * c2;
        t = t + lanes2::load(x3 + i) * c3;
        t.store(ep + i);
      }
#endif
      for (; i < n; ++i) {
        double t = ep[i];
        t += x0[i] * b0;
        t += x1[i] * b1;
        t += x2[i] * b2;
        t += x3[i] * b3;
        ep[i] = t;
      }
    }
    for (; j < k; ++j) {
      const double* x = terms_x[j];
      const double b = terms_b[j];
      for (arma::uword i = 0; i < n; ++i) ep[i] += x[i] * b;
    }
    glm_rules::canonical_deviance dev(f);
    const double* sp = s->saturated_part_.memptr();
    for (arma::uword i = 0; i < n; ++i) {
      m[i] = dev.add(ep[i], in->y[i], sp[i], in->weights[i]);
      if (!glm_rules::valid_mu(f, m[i])) return inf;
    }
    const double d = dev.total();
    return std::isfinite(d) ? d : inf;
  }

  double loglik(const arma::vec& m) const {
    const family_id f = in->family;
    double ll = 0.0;
    bool nw = false;
    for (arma::uword i = 0; i < m.n_elem; ++i) {
      ll += glm_rules::loglik_term(f, in->y[i], m[i], in->weights[i], in->trials[i], nw);
    }
    return ll;
  }

  // X'WX over cols at the working weights of (eta, mu), into H; with_z also
  // X'Wz (z the working response) into rhs.
  void cross_products(const std::vector<int>& cols, bool with_z) {
    const arma::uword n = in->X.n_rows;
    const family_id f = in->family;
    for (arma::uword i = 0; i < n; ++i) {
      double si = 0.0, zi = 0.0;
      const double a = in->weights[i];
      if (a > 0.0) {
        const double v = glm_rules::canonical_weight(f, mu[i]);
        si = std::sqrt(a * v);
        zi = si * ((eta[i] - offset_at(i)) + (in->y[i] - mu[i]) / v);
      }
      sw[i] = si;
      zs[i] = zi;
    }
    scaled_gram(cols, with_z);
  }

  // The cross products of the columns cols scaled by sw, into H, and with
  // with_z their products with zs, into rhs.
  void scaled_gram(const std::vector<int>& cols, bool with_z) {
    const arma::uword n = in->X.n_rows;
    const arma::uword p = cols.size();
    const arma::uword q = with_z ? p + 1 : p;
    const arma::uword qq = (q + 3) / 4 * 4;
    gram.zeros(qq, qq);
    if (block.n_rows != block_rows || block.n_cols != qq) block.set_size(block_rows, qq);
    block.zeros();
    for (arma::uword r0 = 0; r0 < n; r0 += block_rows) {
      const arma::uword r1 = std::min(n, r0 + block_rows);
      const arma::uword rows = r1 - r0;
      const arma::uword rows_even = rows + (rows & 1u);
      for (arma::uword j = 0; j < p; ++j) {
        const double* x = in->X.colptr(cols[j]) + r0;
        double* to = block.colptr(j);
        for (arma::uword i = 0; i < rows; ++i) to[i] = x[i] * sw[r0 + i];
        if (rows_even != rows) to[rows] = 0.0;
      }
      if (with_z) {
        double* to = block.colptr(p);
        for (arma::uword i = 0; i < rows; ++i) to[i] = zs[r0 + i];
        if (rows_even != rows) to[rows] = 0.0;
      }
      accumulate_gram(block.memptr(), block_rows, rows_even, qq, gram.memptr());
    }
    H.set_size(p, p);
    for (arma::uword k = 0; k < p; ++k) {
      for (arma::uword j = 0; j <= k; ++j) H(j, k) = H(k, j) = gram(j, k);
    }
    if (with_z) {
      rhs.set_size(p);
      for (arma::uword j = 0; j < p; ++j) rhs[j] = gram(j, p);
    }
  }

  // Factors H in column order, finding the aliased columns, and writes its
  // inverse (0 in aliased rows and columns) and the rank decisions into out.
  // Returns false when H is not usable.
  static bool invert(const arma::mat& Hm, search_fit& out) {
    const arma::uword p = Hm.n_rows;
    for (arma::uword k = 0; k < p * p; ++k) {
      if (!std::isfinite(Hm[k])) return false;
    }
    arma::vec d(p);
    for (arma::uword j = 0; j < p; ++j) d[j] = Hm(j, j) > 0.0 ? 1.0 / std::sqrt(Hm(j, j)) : 0.0;
    arma::mat C(p, p, arma::fill::zeros);  // factor of the active columns, compacted
    std::vector<arma::uword> active;
    int rank_lo = 0;
    bool grey = false;
    for (arma::uword j = 0; j < p; ++j) {
      if (!(Hm(j, j) > 0.0)) continue;
      const arma::uword k = active.size();
      double* v = C.colptr(k);
      double t = 1.0;
      for (arma::uword a = 0; a < k; ++a) {
        const arma::uword ja = active[a];
        double sum = (Hm(ja, j) * d[ja]) * d[j];
        const double* ua = C.colptr(a);
        for (arma::uword b = 0; b < a; ++b) sum -= ua[b] * v[b];
        v[a] = sum / ua[a];
        t -= v[a] * v[a];
      }
      if (t > grey_floor && t <= clear_tol) grey = true;
      if (t <= alias_tol) {
        for (arma::uword a = 0; a < k; ++a) v[a] = 0.0;
        continue;
      }
      if (t > clear_tol) ++rank_lo;
      v[k] = std::sqrt(t);
      active.push_back(j);
    }
    const arma::uword k = active.size();
    // inverse of the scaled active system, unscaled
    const arma::mat inv = inverse_of_factored(C.memptr(), p, k);
    out.Hinv.zeros(p, p);
    for (arma::uword a = 0; a < k; ++a) {
      for (arma::uword b = a; b < k; ++b) {
        const double val = (inv(a, b) * d[active[a]]) * d[active[b]];
        out.Hinv(active[a], active[b]) = val;
        out.Hinv(active[b], active[a]) = val;
      }
    }
    out.rank = static_cast<int>(k);
    out.rank_lo = rank_lo;
    out.grey = grey;
    out.any_alias = grey || k < p;
    return out.Hinv.is_finite();
  }

  // The score X'(a (y - mu)) over cols (the IRLS direction's right-hand
  // side under the canonical link) at (eta, mu), into g.
  void score(const std::vector<int>& cols) {
    const arma::uword n = in->X.n_rows;
    for (arma::uword i = 0; i < n; ++i) {
      const double a = in->weights[i];
      zs[i] = a > 0.0 ? a * (in->y[i] - mu[i]) : 0.0;
    }
    // four columns at a time, each as two sums (even and odd rows, two rows
    // at a time) added at the end
    const std::size_t p = cols.size();
    const double* z = zs.memptr();
    g.set_size(p);
    std::size_t j = 0;
    for (; j + 4 <= p; j += 4) {
      const double* x0 = in->X.colptr(cols[j]);
      const double* x1 = in->X.colptr(cols[j + 1]);
      const double* x2 = in->X.colptr(cols[j + 2]);
      const double* x3 = in->X.colptr(cols[j + 3]);
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
      arma::uword i = 0;
#ifdef VELBRINOX_HAVE_LANES
      using lanes::lanes2;
      lanes2 a0, a1, a2, a3;
      for (; i + 2 <= n; i += 2) {
        const lanes2 zi = lanes2::load(z + i);
        a0 = a0 + lanes2::load(x0 + i) * zi;
        a1 = a1 + lanes2::load(x1 + i) * zi;
        a2 = a2 + lanes2::load(x2 + i) * zi;
        a3 = a3 + lanes2::load(x3 + i) * zi;
      }
      double h[8];
      a0.store(h);
      a1.store(h + 2);
      a2.store(h + 4);
      a3.store(h + 6);
      s0 = h[0] + h[1];
      s1 = h[2] + h[3];
      s2 = h[4] + h[5];
      s3 = h[6] + h[7];
#endif
      for (; i < n; ++i) {
        const double zi = z[i];
        s0 += x0[i] * zi;
        s1 += x1[i] * zi;
        s2 += x2[i] * zi;
        s3 += x3[i] * zi;
      }
      g[j] = s0;
      g[j + 1] = s1;
      g[j + 2] = s2;
      g[j + 3] = s3;
    }
    for (; j < p; ++j) {
      const double* x = in->X.colptr(cols[j]);
      double sum = 0.0;
      for (arma::uword i = 0; i < n; ++i) sum += x[i] * z[i];
      g[j] = sum;
    }
  }

  bool boundary_means() const {
    for (arma::uword i = 0; i < mu.n_elem; ++i) {
      if (glm_rules::boundary_mean_warning(in->family, mu[i]) != nullptr) return true;
    }
    return false;
  }

  // Fits the model of columns `cols` by Newton steps from beta0 (or, when
  // null or invalid, from glm's starting means), first with the
  // approximate inverse information Hinv0 when given (chord steps), with
  // fresh cross products whenever the steps slow down.  Converged when the
  // Newton decrement g' Hinv g falls below the convergence tolerance in
  // deviance units, epsilon * (deviance + 0.1) (enough for a bound), or a
  // thousandth of it when `tight` (for a criterion to rank).
  void fit(const std::vector<int>& cols, const arma::vec* beta0, const arma::mat* Hinv0,
           search_fit& out, bool tight = false) {
    fits += 1.0;
    const double eps = in->control.epsilon;
    const int maxit = in->control.maxit;
    const arma::uword p = cols.size();
    out.cols = cols;
    out.ok = out.clean = false;
    out.ub = inf;
    out.beta.zeros(p);
    if (p == 0) {
      out.dev = predict(cols, out.beta, eta, mu);
      out.rank = out.rank_lo = 0;
      out.Hinv.reset();
      if (std::isfinite(out.dev)) {
        out.ll = loglik(mu);
        out.ok = true;
        out.clean = true;
        out.tight = true;
        out.ub = out.ll;
      }
      return;
    }
    double dev = inf;
    bool have_h = false;
    if (beta0 != nullptr) {
      out.beta = *beta0;
      dev = predict(cols, out.beta, eta, mu);
      if (std::isfinite(dev) && Hinv0 != nullptr) {
        out.Hinv = *Hinv0;
        out.rank = out.rank_lo = static_cast<int>(p);
        out.grey = out.any_alias = false;
        have_h = true;
      }
    }
    int grams = 0;
    if (!std::isfinite(dev)) {
      // glm's first iteration: weighted least squares at the starting means
      const family_id f = in->family;
      for (arma::uword i = 0; i < eta.n_elem; ++i) {
        const double m0 = glm_rules::start_mean(f, in->y[i], in->trials[i]);
        eta[i] = glm_rules::linkfun(f, m0);
        mu[i] = glm_rules::linkinv(f, eta[i]);
      }
      cross_products(cols, true);
      ++grams;
      if (!invert(H, out)) return;
      out.beta = out.Hinv * rhs;
      dev = predict(cols, out.beta, eta, mu);
      if (!std::isfinite(dev)) return;
      have_h = false;  // the next step with cross products at the new point, as glm's
    }
    bool fresh = false;  // Hinv was formed at the current point
    bool converged = false, halved = false;
    double lam2 = inf, prev_lam2 = inf;
    for (int it = 0; it < 8 * maxit + 20; ++it) {
      if (!have_h) {
        if (grams >= maxit) break;
        cross_products(cols, false);
        ++grams;
        if (!invert(H, out)) return;
        have_h = fresh = true;
      }
      score(cols);
      delta = out.Hinv * g;
      lam2 = arma::dot(g, delta);
      if (!(lam2 >= 0.0) || !std::isfinite(lam2)) {
        if (fresh) break;
        have_h = false;
        continue;
      }
      if (lam2 <= (tight ? 1e-3 : 1.0) * eps * (dev + 0.1)) {
        converged = true;
        break;
      }
      if (!fresh && prev_lam2 < inf && lam2 > 0.25 * prev_lam2) {
        have_h = false;  // chord steps too slow: fresh cross products
        continue;
      }
      beta_try = out.beta + delta;
      double dev_try = predict(cols, beta_try, eta_try, mu_try);
      if (!fresh && !(dev_try <= dev)) {
        have_h = false;
        continue;
      }
      for (int h = 0; h < maxit && !std::isfinite(dev_try); ++h) {
        beta_try = 0.5 * (beta_try + out.beta);
        dev_try = predict(cols, beta_try, eta_try, mu_try);
        halved = true;
      }
      if (!std::isfinite(dev_try)) break;
      out.beta = beta_try;
      eta.swap(eta_try);
      mu.swap(mu_try);
      dev = dev_try;
      prev_lam2 = lam2;
      fresh = false;
    }
    out.dev = dev;
    // with whole counts the log-likelihood is the saturated one less half
    // the deviance
    out.ll = s->bounds_from_fits_ ? s->saturated_ll_ - 0.5 * dev : loglik(mu);
    out.tight = tight;
    out.ok = std::isfinite(out.ll);
    out.clean = out.ok && converged && !halved && !boundary_means();
    if (out.clean && s->bounds_from_fits_) {
      out.ub = out.ll + 2.0 * lam2 + eps * (dev + 0.1);
    }
  }

  // The criterion of a fitted model as glm() gives it.
  double criterion(const search_fit& f, int& rank) {
    const double pen = in->penalty;
    if (f.ok && f.clean && !f.grey) {
      rank = f.rank;
      return -2.0 * f.ll + pen * f.rank;
    }
    // glm.fit()'s own iteration from its own start
    fit_problem pr;
    pr.X = design_columns(in->X, std::vector<arma::uword>(f.cols.begin(), f.cols.end()));
    pr.y = in->y.memptr();
    pr.weights = in->weights.memptr();
    pr.trials = in->trials.memptr();
    pr.offset = in->offset.n_elem > 0 ? in->offset.memptr() : nullptr;
    pr.family = in->family;
    pr.control = in->control;
    fits += 1.0;
    if (!glm_fit_run(pr, gws)) return inf;
    bool nw = false;
    const double ll = loglik_of(pr, gws.mu.memptr(), &nw);
    rank = gws.rank;
    const double c = -2.0 * ll + pen * gws.rank;
    return std::isfinite(c) ? c : inf;
  }

  bool hierarchical_ok(const std::vector<uint64_t>& M) const {
    const int m = static_cast<int>(in->term_cols.size());
    for (int t = 0; t < m; ++t) {
      if (!has_bit(M, t)) continue;
      for (int u : in->needs[t]) {
        if (!has_bit(M, u)) return false;
      }
    }
    return true;
  }

  // Offers a fitted model (term set M of `size` terms) as a candidate.
  void offer(const std::vector<uint64_t>& M, int size, const search_fit& f) {
    if (size > in->max_size || !hierarchical_ok(M)) return;
    const double thr = s->threshold();
    // a certain lower bound already beyond the n_best-th best
    if (-2.0 * f.ub + in->penalty * f.rank_lo > thr) return;
    int rank = 0;
    double c;
    if (f.ok && f.clean && !f.grey && !f.tight) {
      // close enough to matter: converge to the tight tolerance
      search_fit sharp;
      fit(f.cols, &f.beta, f.any_alias ? nullptr : &f.Hinv, sharp, true);
      c = criterion(sharp, rank);
    } else {
      c = criterion(f, rank);
    }
    if (c > thr || !std::isfinite(c)) return;
    s->offer(members(M, static_cast<int>(in->term_cols.size())), c, rank);
  }

  std::vector<int> columns_with(const std::vector<int>& cols, int term) const {
    std::vector<int> out = cols;
    out.insert(out.end(), in->term_cols[term].begin(), in->term_cols[term].end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // Positions of a term's columns within cols (increasing).
  std::vector<arma::uword> positions(const std::vector<int>& cols, int term) const {
    std::vector<arma::uword> pos;
    for (int c : in->term_cols[term]) {
      auto it = std::lower_bound(cols.begin(), cols.end(), c);
      if (it != cols.end() && *it == c) pos.push_back(static_cast<arma::uword>(it - cols.begin()));
    }
    std::sort(pos.begin(), pos.end());
    return pos;
  }

  // Wald statistic of a term in the fit U.
  double wald(const search_fit& U, int term) const {
    if (!U.ok || U.any_alias || U.Hinv.n_rows != U.cols.size()) return 0.0;
    const std::vector<arma::uword> pos = positions(U.cols, term);
    if (pos.empty()) return 0.0;
    if (pos.size() == 1) {
      const double h = U.Hinv(pos[0], pos[0]);
      return h > 0.0 ? U.beta[pos[0]] * U.beta[pos[0]] / h : 0.0;
    }
    const arma::uvec ix(pos);
    const arma::mat A = U.Hinv(ix, ix);
    const arma::vec b = U.beta(ix);
    arma::vec x;
    if (!arma::solve(x, A, b, arma::solve_opts::no_approx)) return 0.0;
    const double w = arma::dot(b, x);
    return std::isfinite(w) ? w : 0.0;
  }

  // Fits U less a term, starting from the one-step deletion estimate.
  void fit_without(const search_fit& U, int term, search_fit& out) {
    const std::vector<arma::uword> pos = positions(U.cols, term);
    std::vector<int> cols;
    std::vector<arma::uword> keep;
    for (std::size_t j = 0, k = 0; j < U.cols.size(); ++j) {
      if (k < pos.size() && pos[k] == j) {
        ++k;
        continue;
      }
      cols.push_back(U.cols[j]);
      keep.push_back(j);
    }
    if (!U.ok) {
      fit(cols, nullptr, nullptr, out);
      return;
    }
    const arma::uvec R(keep);
    arma::vec beta = U.beta(R);
    if (U.any_alias || pos.empty() || U.Hinv.n_rows != U.cols.size()) {
      fit(cols, &beta, nullptr, out);
      return;
    }
    // the blocks of the inverse information over the kept (R) and removed
    // (T) columns, copied element by element
    const arma::uword pk = keep.size(), pt = pos.size();
    arma::mat A(pt, pt), B(pk, pt);
    arma::vec bT(pt);
    for (arma::uword b = 0; b < pt; ++b) {
      const double* h = U.Hinv.colptr(pos[b]);
      for (arma::uword a = 0; a < pt; ++a) A(a, b) = h[pos[a]];
      for (arma::uword a = 0; a < pk; ++a) B(a, b) = h[keep[a]];
      bT[b] = U.beta[pos[b]];
    }
    arma::mat& Hinv = hinv_work;
    Hinv.set_size(pk, pk);
    for (arma::uword b = 0; b < pk; ++b) {
      const double* h = U.Hinv.colptr(keep[b]);
      double* to = Hinv.colptr(b);
      for (arma::uword a = 0; a < pk; ++a) to[a] = h[keep[a]];
    }
    if (pt == 1) {
      const double a11 = A(0, 0);
      if (!(a11 > 0.0)) {
        fit(cols, &beta, nullptr, out);
        return;
      }
      const double* bc = B.colptr(0);
      for (arma::uword a = 0; a < pk; ++a) beta[a] -= (bc[a] / a11) * bT[0];
      for (arma::uword b = 0; b < pk; ++b) {
        const double f = bc[b] / a11;
        double* to = Hinv.colptr(b);
        for (arma::uword a = 0; a < pk; ++a) to[a] -= bc[a] * f;
      }
    } else {
      arma::mat M;
      if (!arma::solve(M, A, B.t(), arma::solve_opts::no_approx)) {
        fit(cols, &beta, nullptr, out);
        return;
      }
      beta -= M.t() * bT;
      Hinv -= B * M;
    }
    fit(cols, &beta, &Hinv, out);
  }

  // Fits L plus a term from L's coefficients (0 for the new columns).
  void fit_with(const search_fit& L, int term, search_fit& out) {
    const std::vector<int> cols = columns_with(L.cols, term);
    if (!L.ok) {
      fit(cols, nullptr, nullptr, out);
      return;
    }
    arma::vec beta(cols.size(), arma::fill::zeros);
    for (std::size_t j = 0, k = 0; j < cols.size() && k < L.cols.size(); ++j) {
      if (cols[j] == L.cols[k]) beta[j] = L.beta[k++];
    }
    fit(cols, &beta, nullptr, out);
  }

  bool violates_hierarchy(const search_node& nd) const {
    const int m = static_cast<int>(in->term_cols.size());
    for (int t = 0; t < m; ++t) {
      if (!has_bit(nd.I, t)) continue;
      for (int u : in->needs[t]) {
        if (!has_bit(nd.I, u) && !has_bit(nd.F, u)) return true;
      }
    }
    return false;
  }

  void settle(int nF) { settled += std::ldexp(1.0, nF); }

  // Processes one node: its pending fit, its bound, its split (the
  // children go onto `stack`, the one that excludes the split term first).
  // With `offer_models` false the pending fit is not offered as a candidate
  // (when a path is replayed, its models have been offered already).
  void process(search_node nd, std::vector<search_node>& stack, bool offer_models = true) {
    const double pen = in->penalty;
    const int m = static_cast<int>(in->term_cols.size());
    double thr = s->threshold();
    // the least rank in the subtree: L's own when L is still to be fitted
    // (pending 1, with the new term's columns when ranks are structural);
    // otherwise L has been scored and the others have one more term
    int rank_lo = nd.L->rank_lo;
    if (s->structural_rank_) {
      rank_lo += nd.pending == 1 ? static_cast<int>(in->term_cols[nd.v].size()) : 1;
    }
    if (-2.0 * nd.U->ub + pen * rank_lo > thr || violates_hierarchy(nd)) {
      settle(nd.nF);
      return;
    }
    if (nd.pending == 1) {
      auto f = std::make_shared<search_fit>();
      fit_with(*nd.L, nd.v, *f);
      f->ub = std::min(f->ub, nd.U->ub);
      nd.L = f;
      if (offer_models) offer(nd.I, nd.nI, *f);
    } else if (nd.pending == 2) {
      auto f = std::make_shared<search_fit>();
      fit_without(*nd.U, nd.v, *f);
      f->ub = std::min(f->ub, nd.U->ub);
      nd.U = f;
      std::vector<uint64_t> M = nd.I;
      for (std::size_t w = 0; w < M.size(); ++w) M[w] |= nd.F[w];
      if (offer_models) offer(M, nd.nI + nd.nF, *f);
    }
    nd.pending = 0;
    thr = s->threshold();
    // L has been scored: every other model of the subtree has at least one
    // more term, and with structural ranks at least one more unit of rank
    const int more = s->structural_rank_ ? 1 : 0;
    if (-2.0 * nd.U->ub + pen * (nd.L->rank_lo + more) > thr || nd.nF <= 1 ||
        nd.nI >= in->max_size) {
      settle(nd.nF);
      return;
    }
    // split on the free term with the largest Wald statistic in U
    int v = -1;
    double best = -1.0;
    for (int t = 0; t < m; ++t) {
      if (!has_bit(nd.F, t)) continue;
      const double w = wald(*nd.U, t);
      if (w > best) {
        best = w;
        v = t;
      }
    }
    search_node ex;  // excludes v: the upper model loses v
    ex.I = nd.I;
    ex.F = nd.F;
    clear_bit(ex.F, v);
    ex.nI = nd.nI;
    ex.nF = nd.nF - 1;
    ex.L = nd.L;
    ex.U = nd.U;
    ex.pending = 2;
    ex.v = v;
    stack.push_back(std::move(ex));
    if (nd.nI + 1 <= in->max_size) {
      search_node inc;  // includes v: the lower model gains v
      inc.I = nd.I;
      set_bit(inc.I, v);
      inc.F = stack.back().F;
      inc.nI = nd.nI + 1;
      inc.nF = nd.nF - 1;
      inc.L = nd.L;
      inc.U = nd.U;
      inc.pending = 1;
      inc.v = v;
      stack.push_back(std::move(inc));
    } else {
      settle(nd.nF - 1);
    }
  }
};

subset_search::subset_search(search_input in, std::vector<int> path)
    : in_(std::move(in)), threshold_(inf), path_(std::move(path)) {
  const int m = static_cast<int>(in_.term_cols.size());
  words_ = std::max(1, (m + 63) / 64);
  if (static_cast<int>(in_.needs.size()) != m) throw std::invalid_argument("needs: one entry per term");
  const arma::uword P = in_.X.n_cols;
  auto check_cols = [&](const std::vector<int>& cols) {
    for (int c : cols) {
      if (c < 0 || static_cast<arma::uword>(c) >= P) throw std::invalid_argument("column out of range");
    }
  };
  check_cols(in_.forced);
  for (const auto& tc : in_.term_cols) check_cols(tc);
  for (const auto& nd : in_.needs) {
    for (int u : nd) {
      if (u < 0 || u >= m) throw std::invalid_argument("term out of range");
    }
  }
  if (in_.n_best < 1) throw std::invalid_argument("n_best must be positive");
  if (static_cast<int>(path_.size()) > m) throw std::invalid_argument("path: longer than the number of terms");
  for (int b : path_) {
    if (b != 0 && b != 1) throw std::invalid_argument("path: decisions must be 0 or 1");
  }
  std::sort(in_.forced.begin(), in_.forced.end());
  for (auto& tc : in_.term_cols) std::sort(tc.begin(), tc.end());
  start();
}

subset_search::~subset_search() = default;

void subset_search::start() {
  const int m = static_cast<int>(in_.term_cols.size());
  const arma::uword n = in_.X.n_rows;
  const family_id f = in_.family;

  // the saturated log-likelihood bounds every model's; the fitted values
  // bound the submodels' only when the log-likelihood is the fitter's
  // objective (whole counts of successes and trials)
  double sat = 0.0;
  saturated_part_.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    saturated_part_[i] = glm_rules::canonical_saturated_part(f, in_.y[i]);
    const double a = in_.weights[i];
    const double y = in_.y[i];
    const double mt = in_.trials[i];
    sat += glm_rules::saturated_loglik_term(f, y, a, mt);
    if (!glm_rules::loglik_is_objective(f, y, a, mt)) bounds_from_fits_ = false;
  }
  saturated_ll_ = std::isfinite(sat) ? sat : inf;

  // ranks: when the whole design (rows of positive weight) is clearly of
  // full column rank, every model's rank is its number of columns
  std::vector<int> all = in_.forced;
  for (const auto& tc : in_.term_cols) all.insert(all.end(), tc.begin(), tc.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  workers_.emplace_back(new search_worker(this, &in_));
  search_worker& w = *workers_[0];
  if (!all.empty()) {
    // X'X over the rows of positive weight
    for (arma::uword i = 0; i < n; ++i) w.sw[i] = in_.weights[i] > 0.0 ? 1.0 : 0.0;
    w.scaled_gram(all, false);
    const arma::mat G = w.H;
    search_fit probe;
    structural_rank_ = search_worker::invert(G, probe) && !probe.any_alias &&
                       probe.rank_lo == static_cast<int>(all.size());
    if (structural_rank_) {
      // a margin well above the fitter's tolerances
      arma::vec dg = 1.0 / arma::sqrt(G.diag());
      arma::mat Gs = G % (dg * dg.t());
      arma::vec ev;
      structural_rank_ = arma::eig_sym(ev, Gs) && ev.min() > 1e-6;
    }
  }

  auto L0 = std::make_shared<search_fit>();
  w.fit(in_.forced, nullptr, nullptr, *L0);
  L0->ub = std::min(L0->ub, saturated_ll_);
  std::vector<uint64_t> none(words_, 0), full(words_, 0);
  for (int t = 0; t < m; ++t) set_bit(full, t);
  fit_ptr U0 = L0;
  if (m > 0) {
    auto U = std::make_shared<search_fit>();
    w.fit(all, nullptr, nullptr, *U);
    U->ub = std::min(U->ub, saturated_ll_);
    U0 = U;
  }
  // the root's models belong to the whole tree's search
  if (path_.empty()) {
    w.offer(none, 0, *L0);
    if (m > 0) w.offer(full, m, *U0);
  }
  if (m == 0) {
    w.settle(0);
    return;
  }
  search_node root;
  root.I = none;
  root.F = full;
  root.nI = 0;
  root.nF = m;
  root.L = L0;
  root.U = U0;
  // down the path to the subtree: the same fits and splits as the whole
  // search makes there, without offering their models again
  for (int b : path_) {
    std::vector<search_node> kids;
    w.process(std::move(root), kids, false);
    const int want = b == 1 ? 1 : 2;
    auto it = std::find_if(kids.begin(), kids.end(),
                           [want](const search_node& k) { return k.pending == want; });
    if (it == kids.end()) throw std::invalid_argument("path: no such node in the search tree");
    root = std::move(*it);
  }
  stacks_.push_back(std::vector<search_node>{std::move(root)});
}

std::vector<std::vector<int>> subset_search::split(int depth) {
  if (ran_) throw std::logic_error("split: the search has already run");
  ran_ = true;
  std::vector<std::vector<int>> paths;
  if (stacks_.empty()) return paths;
  search_worker& w = *workers_[0];
  // depth first, as run() visits the nodes: the child that includes the
  // split term before the one that excludes it
  std::vector<std::pair<search_node, std::vector<int>>> open;
  for (auto& nd : stacks_[0]) open.emplace_back(std::move(nd), path_);
  stacks_.clear();
  const std::size_t until = path_.size() + static_cast<std::size_t>(std::max(depth, 0));
  while (!open.empty()) {
    search_node nd = std::move(open.back().first);
    std::vector<int> path = std::move(open.back().second);
    open.pop_back();
    if (path.size() >= until) {
      paths.push_back(std::move(path));
      continue;
    }
    std::vector<search_node> kids;
    w.process(std::move(nd), kids);
    for (auto& k : kids) {
      std::vector<int> p = path;
      p.push_back(k.pending == 1 ? 1 : 0);
      open.emplace_back(std::move(k), std::move(p));
    }
  }
  return paths;
}

void subset_search::offer_found(const std::vector<int>& terms, double crit, int rank) {
  const int m = static_cast<int>(in_.term_cols.size());
  std::vector<int> t = terms;
  std::sort(t.begin(), t.end());
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k] < 0 || t[k] >= m || (k > 0 && t[k] == t[k - 1])) {
      throw std::invalid_argument("offer: terms out of range or repeated");
    }
  }
  if (std::isnan(crit)) throw std::invalid_argument("offer: the criterion is NaN");
  offer(t, crit, rank);
}

void subset_search::offer(const std::vector<int>& terms, double crit, int rank) {
  std::lock_guard<std::mutex> lock(best_mutex_);
  found_model fm;
  fm.terms = terms;
  fm.crit = crit;
  fm.rank = rank;
  if (static_cast<int>(best_.size()) >= in_.n_best && !better(fm, best_.back())) return;
  for (const found_model& b : best_) {
    if (b.terms == terms) return;
  }
  best_.insert(std::upper_bound(best_.begin(), best_.end(), fm, better), fm);
  if (static_cast<int>(best_.size()) > in_.n_best) best_.pop_back();
  if (static_cast<int>(best_.size()) >= in_.n_best) {
    threshold_.store(best_.back().crit, std::memory_order_relaxed);
  }
}

std::vector<found_model> subset_search::best() const {
  std::lock_guard<std::mutex> lock(best_mutex_);
  return best_;
}

bool subset_search::done() const { return stacks_.empty(); }

double subset_search::fits() const {
  double f = 0.0;
  for (const auto& w : workers_) f += w->fits;
  return f;
}

double subset_search::settled() const {
  double s = 0.0;
  for (const auto& w : workers_) s += w->settled;
  const int m = static_cast<int>(in_.term_cols.size());
  const double total = std::ldexp(1.0, m);
  return std::min(1.0, s / total);
}

bool subset_search::run(double seconds, int threads) {
  ran_ = true;
  if (stacks_.empty()) return true;
  if (threads < 1) threads = 1;
  while (static_cast<int>(workers_.size()) < threads) {
    workers_.emplace_back(new search_worker(this, &in_));
  }
  const clock_type::time_point deadline =
      clock_type::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));

  // the open stacks, shared by the workers; a worker with an empty stack
  // takes one from here, and a busy worker gives the bottom node of its
  // stack (the largest open subtree) to a waiting one
  std::mutex pool_mutex;
  std::condition_variable pool_cv;
  std::vector<std::vector<search_node>> pool = std::move(stacks_);
  stacks_.clear();
  int busy = 0;
  std::atomic<int> waiting(0);

  auto task = [&](int, int worker) {
    search_worker& w = *workers_[static_cast<std::size_t>(worker)];
    std::vector<search_node> mine;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(pool_mutex);
        waiting.fetch_add(1);
        while (pool.empty() && busy > 0 && clock_type::now() < deadline) {
          pool_cv.wait_for(lock, std::chrono::milliseconds(1));
        }
        waiting.fetch_sub(1);
        if (pool.empty() || clock_type::now() >= deadline) return;
        mine = std::move(pool.back());
        pool.pop_back();
        ++busy;
      }
      while (!mine.empty() && clock_type::now() < deadline) {
        search_node nd = std::move(mine.back());
        mine.pop_back();
        w.process(std::move(nd), mine);
        if (waiting.load() > 0 && mine.size() >= 2) {
          std::lock_guard<std::mutex> lock(pool_mutex);
          pool.push_back(std::vector<search_node>{std::move(mine.front())});
          mine.erase(mine.begin());
          pool_cv.notify_one();
        }
      }
      std::lock_guard<std::mutex> lock(pool_mutex);
      if (!mine.empty()) pool.push_back(std::move(mine));
      mine.clear();
      --busy;
      pool_cv.notify_all();
    }
  };
  std::vector<std::exception_ptr> errors;
  parallel_run(threads, threads, task, [] {}, errors, false);
  stacks_ = std::move(pool);
  for (const auto& e : errors) {
    if (e) {
      stacks_.clear();
      std::rethrow_exception(e);
    }
  }
  return stacks_.empty();
}
