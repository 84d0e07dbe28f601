// The search's fitter (see search_fitter.h).
#include "search_fitter.h"
#include "alias_cholesky.h"
#include "irls_parts.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// A column whose squared sine with the span of the columns before it (in
// the weighted system scaled to a unit diagonal) is at most alias_rule's
// tolerance (1e-10) is aliased (alias_cholesky.h).  Above clear_tol it is
// certainly not aliased by glm.fit()'s rule (a norm ratio below 1e-7,
// squared 1e-14), with room for the rounding of the normal equations: it
// counts towards the rank that glm.fit() cannot fall below.  From
// grey_floor to clear_tol the decision is close enough to glm.fit()'s
// tolerance that glm.fit()'s own fitter makes it; below grey_floor (the
// rounding of a unit diagonal, about 1e-16, times a few) the column is
// aliased by any rule.
constexpr double clear_tol = 1e-7;
constexpr double grey_floor = 1e-15;

// Whether the symmetric matrix A (overwritten) has a Cholesky factor:
// every pivot of the factorisation in column order positive.
bool cholesky_succeeds(arma::mat& A) {
  const arma::uword p = A.n_rows;
  for (arma::uword j = 0; j < p; ++j) {
    double* cj = A.colptr(j);
    for (arma::uword k = 0; k < j; ++k) {
      const double* ck = A.colptr(k);
      const double f = ck[j];
      for (arma::uword i = j; i < p; ++i) cj[i] -= ck[i] * f;
    }
    if (!(cj[j] > 0.0)) return false;
    const double r = std::sqrt(cj[j]);
    for (arma::uword i = j; i < p; ++i) cj[i] /= r;
  }
  return true;
}

}  // namespace

namespace row_pool {
namespace {
struct kept {
  std::vector<arma::vec> vecs;
  std::size_t bytes = 0;
};
kept& pool() {
  static thread_local kept k;
  return k;
}
}  // namespace

void take(arma::vec& v, arma::uword n) {
  if (v.n_elem == n) return;
  kept& k = pool();
  if (!k.vecs.empty() && k.vecs.back().n_elem == n) {
    v.swap(k.vecs.back());
    k.vecs.pop_back();
    k.bytes -= n * sizeof(double);
    return;
  }
  v.set_size(n);
}

void give(arma::vec& v) {
  const std::size_t b = v.n_elem * sizeof(double);
  kept& k = pool();
  if (v.n_elem > arma::arma_config::mat_prealloc && k.bytes + b <= rows_pool_bytes) {
    // a vector of another length than the kept ones replaces them
    if (!k.vecs.empty() && k.vecs.back().n_elem != v.n_elem) {
      k.vecs.clear();
      k.bytes = 0;
    }
    k.vecs.emplace_back();
    k.vecs.back().swap(v);
    k.bytes += b;
  }
  v.reset();
}
}  // namespace row_pool

search_fit::~search_fit() {
  row_pool::give(at_mu);
  row_pool::give(at_z);
  row_pool::give(at_mu_eta);
}

search_likelihood likelihood_of(const search_input& in) {
  if (in.general) return general_likelihood_of(in);
  const arma::uword n = in.X.n_rows;
  const family_id f = in.family;
  search_likelihood out;
  // the saturated log-likelihood bounds every model's; the fitted values
  // bound the submodels' only when the log-likelihood is the fitter's
  // objective (whole counts of successes and trials)
  double sat = 0.0;
  out.saturated_part.set_size(n);
  for (arma::uword i = 0; i < n; ++i) {
    out.saturated_part[i] = glm_rules::canonical_saturated_part(f, in.y[i]);
    const double a = in.weights[i];
    const double y = in.y[i];
    const double mt = in.trials[i];
    sat += glm_rules::saturated_loglik_term(f, y, a, mt);
    if (!glm_rules::loglik_is_objective(f, y, a, mt)) out.bounds_from_fits = false;
  }
  out.saturated_ll = std::isfinite(sat) ? sat : inf;
  return out;
}

search_fitter::search_fitter(const search_input& input, const search_likelihood& likelihood)
    : in(&input), lik(&likelihood) {
  gpr.X.n = in->X.n_rows;
  gpr.y = in->y.memptr();
  gpr.weights = in->weights.memptr();
  gpr.trials = in->trials.memptr();
  gpr.offset = in->offset.n_elem > 0 ? in->offset.memptr() : nullptr;
  gpr.family = in->fam;
  gpr.control = in->control;
  if (in->general && in->fam.entry->dispersion == dispersion_kind::theta) nb_levels = levels_of(gpr);
  const arma::uword n = in->X.n_rows;
  row_pool::take(eta, n);
  row_pool::take(mu, n);
  row_pool::take(zs, n);
  if (!in->general) {
    row_pool::take(eta_try, n);
    row_pool::take(mu_try, n);
    row_pool::take(sw, n);
  }
}

search_fitter::~search_fitter() {
  for (arma::vec* v : {&eta, &mu, &zs, &me, &sw, &eta_try, &mu_try}) row_pool::give(*v);
}

bool search_fitter::clearly_full_rank(const std::vector<int>& cols) {
  const arma::uword n = in->X.n_rows;
  if (cols.empty()) return true;
  // X'X over the rows of positive weight: a block of the fixed information
  // where that is X'X times a power of four (the same bits, without a pass
  // over the rows), else summed over the rows
  if (lik->fixed_gram_factor > 0.0) {
    fixed_block(cols);
    H = info_work / lik->fixed_gram_factor;
  } else {
    row_pool::take(sw, n);
    for (arma::uword i = 0; i < n; ++i) sw[i] = in->weights[i] > 0.0 ? 1.0 : 0.0;
    scaled_gram(cols, false);
  }
  // a margin well above the fitter's tolerances: the least eigenvalue of
  // X'X scaled to a unit diagonal above 1e-6 (Gs - 1e-6 I has a Cholesky
  // factor), so that every column's squared sine with the span of the
  // others is above 1e-6 as well, ten times the aliasing rule's clear_tol
  if (!H.is_finite()) return false;
  const arma::vec d = H.diag();
  if (!(d.min() > 0.0)) return false;
  const arma::vec dg = 1.0 / arma::sqrt(d);
  arma::mat Gs = H % (dg * dg.t());
  Gs.diag() -= 1e-6;
  return cholesky_succeeds(Gs);
}

// eta = X beta + offset and the means; the deviance, or inf when a mean
// is outside the family's range.
double search_fitter::predict(const std::vector<int>& cols, const arma::vec& beta, arma::vec& e, arma::vec& m) {
  const arma::uword n = in->X.n_rows;
  const family_id f = in->family;
  double* ep = e.memptr();
  if (in->offset.n_elem > 0) {
    std::copy(in->offset.begin(), in->offset.end(), ep);
  } else {
    std::fill(ep, ep + n, 0.0);
  }
  // the columns with nonzero coefficients, added in column order to each row
  terms_x.clear();
  terms_b.clear();
  for (std::size_t j = 0; j < cols.size(); ++j) {
    if (beta[j] == 0.0) continue;
    terms_x.push_back(in->X.colptr(cols[j]));
    terms_b.push_back(beta[j]);
  }
  add_columns(ep, terms_x.data(), terms_b.data(), terms_x.size(), 0, n);
  glm_rules::canonical_deviance dev(f);
  const double* sp = lik->saturated_part.memptr();
  for (arma::uword i = 0; i < n; ++i) {
    m[i] = dev.add(ep[i], in->y[i], sp[i], in->weights[i]);
    if (!glm_rules::valid_mu(f, m[i])) return inf;
  }
  const double d = dev.total();
  return std::isfinite(d) ? d : inf;
}

double search_fitter::loglik(const arma::vec& m) const {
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
void search_fitter::cross_products(const std::vector<int>& cols, bool with_z) {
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
void search_fitter::scaled_gram(const std::vector<int>& cols, bool with_z) {
  const arma::uword p = cols.size();
  gram_cols.resize(p);
  for (arma::uword j = 0; j < p; ++j) gram_cols[j] = in->X.colptr(cols[j]);
  weighted_cross_products(gram_cols, nullptr, sw.memptr(), with_z ? zs.memptr() : nullptr,
                          in->X.n_rows, block, gram, [](arma::uword, arma::uword) {});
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
bool search_fitter::invert(const arma::mat& Hm, search_fit& out) {
  const arma::uword p = Hm.n_rows;
  alias_rule rule;
  rule.unit_diagonal = true;
  alias_factor& fac = factor;
  if (!factor_with_aliases(Hm.memptr(), p, p, rule, fac)) return false;
  int rank_lo = 0;
  bool grey = false;
  for (arma::uword j = 0; j < p; ++j) {
    const double t = fac.sine2[j];
    if (t > grey_floor && t <= clear_tol) grey = true;
    if (t > clear_tol) ++rank_lo;
  }
  const std::vector<arma::uword>& active = fac.active;
  const arma::vec& d = fac.d;
  const arma::mat& C = fac.C;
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
void search_fitter::score(const std::vector<int>& cols) {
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

bool search_fitter::boundary_means() const {
  for (arma::uword i = 0; i < mu.n_elem; ++i) {
    if (glm_rules::boundary_mean_warning(in->family, mu[i]) != nullptr) return true;
  }
  return false;
}

void search_fitter::fit(const std::vector<int>& cols, const arma::vec* beta0, const arma::mat* Hinv0,
                        search_fit& out, bool tight, const search_fit* from, double dev_near,
                        int hinv0_updates) {
  if (in->general) {
    fit_general(cols, beta0, Hinv0, out, tight, from, dev_near, hinv0_updates);
    return;
  }
  fits_.fetch_add(1, std::memory_order_relaxed);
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
    // (the Poisson and binomial starting means are inside the range of
    // their canonical links: the start is always taken)
    const family_id f = in->family;
    start_from_means(f, canonical_link(f), in->y.memptr(), in->trials.memptr(), nullptr,
                     eta.n_elem, eta.memptr(), mu.memptr());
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
  out.ll = lik->bounds_from_fits ? lik->saturated_ll - 0.5 * dev : loglik(mu);
  out.tight = tight;
  out.ok = std::isfinite(out.ll);
  out.clean = out.ok && converged && !halved && !boundary_means();
  if (out.clean && lik->bounds_from_fits) {
    out.ub = out.ll + 2.0 * lam2 + eps * (dev + 0.1);
  }
}

double search_fitter::criterion(const search_fit& f, int& rank) {
  if (in->general) return general_criterion(f, rank);
  if (f.ok && f.clean && !f.grey) {
    rank = f.rank;
    return in->criterion(f.ll, f.rank);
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
  fits_.fetch_add(1, std::memory_order_relaxed);
  if (!glm_fit_run(pr, gws)) return inf;
  bool nw = false;
  const double ll = loglik_of(pr, gws.mu.memptr(), &nw);
  rank = gws.rank;
  const double c = in->criterion(ll, gws.rank);
  return std::isfinite(c) ? c : inf;
}

std::vector<int> search_fitter::columns_with(const std::vector<int>& cols, int term) const {
  std::vector<int> out = cols;
  out.insert(out.end(), in->term_cols[term].begin(), in->term_cols[term].end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Positions of a term's columns within cols (increasing).
std::vector<arma::uword> search_fitter::positions(const std::vector<int>& cols, int term) const {
  std::vector<arma::uword> pos;
  for (int c : in->term_cols[term]) {
    auto it = std::lower_bound(cols.begin(), cols.end(), c);
    if (it != cols.end() && *it == c) pos.push_back(static_cast<arma::uword>(it - cols.begin()));
  }
  std::sort(pos.begin(), pos.end());
  return pos;
}

double search_fitter::wald(const search_fit& U, int term) const {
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

void search_fitter::fit_without(const search_fit& U, int term, search_fit& out) {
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
  // (a model left without columns has no blocks to downdate)
  if (!U.ok || keep.empty()) {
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
  fit(cols, &beta, &Hinv, out, false, nullptr, U.dev,
      U.fixed_updates >= 0 ? U.fixed_updates + 1 : -1);
}

void search_fitter::fit_with(const search_fit& L, int term, search_fit& out) {
  const std::vector<int> cols = columns_with(L.cols, term);
  if (!L.ok) {
    fit(cols, nullptr, nullptr, out);
    return;
  }
  arma::vec beta(cols.size(), arma::fill::zeros);
  for (std::size_t j = 0, k = 0; j < cols.size() && k < L.cols.size(); ++j) {
    if (cols[j] == L.cols[k]) beta[j] = L.beta[k++];
  }
  if (in->general) {
    fit_with_general(L, cols, beta, out);
  } else {
    fit(cols, &beta, nullptr, out);
  }
}
