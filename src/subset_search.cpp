// Exact best-subset search by branch and bound (see subset_search.h): the
// tree of nodes, their bounds and splits.  The fits are search_fitter's
// (search_fitter.h), the sharing of open nodes among threads
// run_stacks()'s (parallel_stacks.h).
#include "subset_search.h"
#include "parallel_stacks.h"
#include "search_incumbent.h"
#include "search_tree.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

using clock_type = std::chrono::steady_clock;

bool better(const found_model& a, const found_model& b) {
  if (a.crit != b.crit) return a.crit < b.crit;
  if (a.terms.size() != b.terms.size()) return a.terms.size() < b.terms.size();
  return a.terms < b.terms;
}

clock_type::time_point deadline_after(double seconds) {
  // at most 1e9 s ahead (a limit of Inf), none for NaN
  const double s = seconds > 0.0 ? std::min(seconds, 1e9) : 0.0;
  return clock_type::now() + std::chrono::microseconds(static_cast<long long>(s * 1e6));
}

// Whether models with a criterion of at least `bound` are certainly out of
// the best ones: beyond the threshold, or infinite (a model is offered only
// with a finite criterion, so a subtree whose penalty is inf holds none).
bool beyond(double bound, double threshold) {
  return bound > threshold || bound == inf;
}

// The bound of an open node: inf when no model of its subtree respects the
// hierarchy (process() settles it unfitted).
double open_bound(const search_worker& w, const search_node& nd) {
  return w.violates_hierarchy(nd) ? inf : w.node_bound(nd);
}

// The child of node nd split on term v that excludes v (upper_minus) or
// includes it (lower_plus); its fit is made when it is processed.
search_node child_of(const search_node& nd, int v, pending_fit pending) {
  search_node c = nd;
  clear_bit(c.F, v);
  c.nF = nd.nF - 1;
  if (pending == pending_fit::lower_plus) {
    set_bit(c.I, v);
    c.nI = nd.nI + 1;
    c.adds_rank = false;  // a property of L, which changes
  }
  c.pending = pending;
  c.v = v;
  return c;
}

}  // namespace

std::vector<int> members(const term_bits& b, int m) {
  std::vector<int> out;
  for (int t = 0; t < m; ++t) {
    if (has_bit(b, t)) out.push_back(t);
  }
  return out;
}

bool search_worker::hierarchical_ok(const term_bits& M) const {
  const int m = static_cast<int>(in->term_cols.size());
  for (int t = 0; t < m; ++t) {
    if (!has_bit(M, t)) continue;
    for (int u : in->needs[t]) {
      if (!has_bit(M, u)) return false;
    }
  }
  return true;
}

bool search_worker::violates_hierarchy(const search_node& nd) const {
  const int m = static_cast<int>(in->term_cols.size());
  for (int t = 0; t < m; ++t) {
    if (!has_bit(nd.I, t)) continue;
    for (int u : in->needs[t]) {
      if (!has_bit(nd.I, u) && !has_bit(nd.F, u)) return true;
    }
  }
  return false;
}

double search_worker::node_bound(const search_node& nd) const {
  // the least rank in the subtree: L's own when L is still to be fitted
  // (lower_plus, with the new term's columns when ranks are structural);
  // otherwise L has been scored and the others have one more term
  int rank_lo = nd.L->rank_lo;
  if (nd.full_rank) {
    rank_lo += nd.pending == pending_fit::lower_plus ? static_cast<int>(in->term_cols[nd.v].size()) : 1;
  } else if (nd.adds_rank && nd.pending != pending_fit::lower_plus) {
    rank_lo += 1;
  }
  return in->criterion_bound(nd.U->ub, rank_lo);
}

double search_worker::unclean_bound(const search_fit& f, int rank_lo) {
  // a bound that needs no fit, where the family has one
  const double ub = std::min(f.ub, fitter.span_bound(f.cols));
  if (beyond(in->criterion_bound(ub, rank_lo), s->threshold())) return ub;
  // else a clean fit with more of glm's iterations
  return std::min(ub, fitter.refit_bound(f.cols, f.ok ? &f.beta : nullptr));
}

bool search_worker::every_term_adds_rank(const search_node& nd) {
  const int m = static_cast<int>(in->term_cols.size());
  std::vector<int> cols;
  for (int t = 0; t < m; ++t) {
    if (!has_bit(nd.F, t)) continue;
    cols = nd.L->cols;
    cols.insert(cols.end(), in->term_cols[t].begin(), in->term_cols[t].end());
    if (cols.size() > s->n_obs_ || !fitter.clearly_full_rank(cols)) return false;
  }
  return true;
}

double search_worker::offer(const term_bits& M, int size, const search_fit& f, double limit) {
  if (size > in->max_size || !hierarchical_ok(M)) return inf;
  const double thr = s->threshold();
  const double lim = std::max(thr, limit);
  // a certain lower bound already beyond the limit
  if (beyond(in->criterion_bound(f.ub, f.rank_lo), lim)) return inf;
  int rank = 0;
  double c;
  if (f.ok && f.clean && !f.grey && !f.tight && fitter.scores_own_fits()) {
    // close enough to matter: converge to the tight tolerance
    search_fit sharp;
    fitter.fit(f.cols, &f.beta, f.any_alias ? nullptr : &f.Hinv, sharp, true, &f,
               std::numeric_limits<double>::infinity(), f.fixed_updates);
    c = fitter.criterion(sharp, rank);
  } else {
    c = fitter.criterion(f, rank);
  }
  if (!std::isfinite(c)) return inf;
  if (c <= thr) s->offer(members(M, static_cast<int>(in->term_cols.size())), c, rank);
  return c <= lim ? c : inf;
}

void search_worker::process(search_node nd, std::vector<search_node>& stack, bool offer_models) {
  const int m = static_cast<int>(in->term_cols.size());
  if (beyond(node_bound(nd), s->threshold()) || violates_hierarchy(nd)) {
    settle(nd.nF);
    return;
  }
  if (nd.pending == pending_fit::lower_plus) {
    auto f = std::make_shared<search_fit>();
    fitter.fit_with(*nd.L, nd.v, *f);
    f->ub = std::min(f->ub, nd.U->ub);
    nd.L = f;
    if (offer_models) offer(nd.I, nd.nI, *f);
  } else if (nd.pending == pending_fit::upper_minus) {
    auto f = std::make_shared<search_fit>();
    fitter.fit_without(*nd.U, nd.v, *f);
    f->ub = std::min(f->ub, nd.U->ub);
    if (!f->clean) f->ub = std::min(f->ub, unclean_bound(*f, nd.L->rank_lo));
    nd.U = f;
    // once U has no more columns than observations, its columns may be of
    // full rank, and then those of every model below it
    if (!nd.full_rank && f->cols.size() <= s->n_obs_ && f->ok && !f->any_alias) {
      nd.full_rank = fitter.clearly_full_rank(f->cols);
    }
    term_bits M = nd.I;
    for (std::size_t w = 0; w < M.size(); ++w) M[w] |= nd.F[w];
    if (offer_models) offer(M, nd.nI + nd.nF, *f);
  }
  nd.pending = pending_fit::none;
  // Where U's columns are not clearly of full rank (more columns than
  // observations, or aliased ones), the bound has L's rank alone, and a
  // subtree whose upper model is all but saturated is split down to its
  // leaves.  Yet every model of the subtree but L (scored) holds L's columns
  // and at least one free term's: when each free term's columns raise the
  // rank of L's clearly (a model's rank is at least that of any of its
  // column subsets), every one of them has a rank above L's.  The check
  // costs a cross product per free term, so it is made only where that one
  // more unit of rank prunes the node.
  if (!nd.full_rank && !nd.adds_rank && nd.nF > 0 && nd.L->ok && !nd.L->any_alias &&
      !beyond(node_bound(nd), s->threshold())) {
    search_node probe = nd;
    probe.adds_rank = true;
    if (beyond(node_bound(probe), s->threshold())) nd.adds_rank = every_term_adds_rank(nd);
  }
  if (beyond(node_bound(nd), s->threshold()) || nd.nF <= 1 || nd.nI >= in->max_size) {
    settle(nd.nF);
    return;
  }
  // split on the free term with the largest Wald statistic in U
  int v = -1;
  double best = -1.0;
  for (int t = 0; t < m; ++t) {
    if (!has_bit(nd.F, t)) continue;
    const double w = fitter.wald(*nd.U, t);
    if (w > best) {
      best = w;
      v = t;
    }
  }
  // the child that excludes v (its upper model loses v), then the one that
  // includes it (its lower model gains v)
  stack.push_back(child_of(nd, v, pending_fit::upper_minus));
  if (nd.nI + 1 <= in->max_size) {
    stack.push_back(child_of(nd, v, pending_fit::lower_plus));
  } else {
    settle(nd.nF - 1);
  }
}

subset_search::subset_search(search_input in, std::vector<int> path, double delta)
    : in_(std::move(in)), threshold_(inf), delta_(delta), path_(std::move(path)) {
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
  if (std::isnan(delta_) || delta_ < 0.0) throw std::invalid_argument("delta must be nonnegative");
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

  lik_ = likelihood_of(in_);
  // ranks: when the whole design (rows of positive weight) is clearly of
  // full column rank, every model's rank is its number of columns
  std::vector<int> all = in_.forced;
  for (const auto& tc : in_.term_cols) all.insert(all.end(), tc.begin(), tc.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  workers_.emplace_back(new search_worker(this, &in_, &lik_));
  search_worker& w = *workers_[0];
  n_obs_ = 0;
  for (arma::uword i = 0; i < in_.X.n_rows; ++i) n_obs_ += in_.weights[i] > 0.0 ? 1u : 0u;
  const bool structural_rank = !all.empty() && w.fitter.clearly_full_rank(all);

  auto L0 = std::make_shared<search_fit>();
  w.fitter.fit(in_.forced, nullptr, nullptr, *L0);
  L0->ub = std::min(L0->ub, lik_.saturated_ll);
  if (!L0->clean) L0->ub = std::min(L0->ub, w.fitter.span_bound(L0->cols));
  std::vector<uint64_t> none(words_, 0), full(words_, 0);
  for (int t = 0; t < m; ++t) set_bit(full, t);
  fit_ptr U0 = L0;
  if (m > 0) {
    auto U = std::make_shared<search_fit>();
    w.fitter.fit(all, nullptr, nullptr, *U);
    U->ub = std::min(U->ub, lik_.saturated_ll);
    if (!U->clean) U->ub = std::min(U->ub, w.unclean_bound(*U, L0->rank_lo));
    U0 = U;
  }
  // the root's models belong to the whole tree's search
  if (path_.empty()) {
    w.offer(none, 0, *L0);
    if (m > 0) w.offer(full, m, *U0);
    if (m > 0) pass_.reset(new stepwise_pass(m, L0, U0));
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
  root.full_rank = structural_rank;
  // down the path to the subtree: the same fits and splits as the whole
  // search makes there, without offering their models again
  for (int b : path_) {
    std::vector<search_node> kids;
    w.process(std::move(root), kids, false);
    const pending_fit want = b == 1 ? pending_fit::lower_plus : pending_fit::upper_minus;
    auto it = std::find_if(kids.begin(), kids.end(),
                           [want](const search_node& k) { return k.pending == want; });
    if (it == kids.end()) throw std::invalid_argument("path: no such node in the search tree");
    root = std::move(*it);
  }
  stacks_.push_back(std::vector<search_node>{std::move(root)});
}

search_split subset_search::split(int depth, double seconds) {
  if (ran_) throw std::logic_error("split: the search has already run");
  ran_ = true;
  search_split out;
  if (stacks_.empty()) return out;
  search_worker& w = *workers_[0];
  if (pass_) {
    // the pass from the lower model; the one from the full model is left
    // out (it would hold up every subtree)
    const clock_type::time_point deadline = deadline_after(seconds);
    pass_->advance(w, [&] { return clock_type::now() >= deadline || !pass_->from_lower(); });
  }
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
      out.paths.push_back(std::move(path));
      out.bounds.push_back(open_bound(w, nd));
      continue;
    }
    std::vector<search_node> kids;
    w.process(std::move(nd), kids);
    for (auto& k : kids) {
      std::vector<int> p = path;
      p.push_back(k.pending == pending_fit::lower_plus ? 1 : 0);
      open.emplace_back(std::move(k), std::move(p));
    }
  }
  return out;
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
  if (crit > threshold()) return;
  for (const found_model& b : best_) {
    if (b.terms == terms) return;
  }
  best_.insert(std::upper_bound(best_.begin(), best_.end(), fm, better), fm);
  // the models no longer within delta of the best
  double t = inf;
  if (delta_ < inf) {
    t = best_.front().crit + delta_;
    while (best_.back().crit > t) best_.pop_back();
  }
  // the models beyond the n_best-th that are not tied with it
  const std::size_t n_best = static_cast<std::size_t>(in_.n_best);
  if (best_.size() >= n_best) {
    const double edge = best_[n_best - 1].crit;
    const double last = edge + tie_margin(edge);
    while (best_.back().crit > last) best_.pop_back();
    t = std::min(t, last);
  }
  if (t < inf) threshold_.store(t, std::memory_order_relaxed);
}

double subset_search::tie_margin(double crit) const {
  return 4.0 * in_.control.epsilon * (std::fabs(crit) + in_.scale) +
         1e-9 * (std::fabs(crit) + 1.0);
}

std::vector<found_model> subset_search::best() const {
  std::lock_guard<std::mutex> lock(best_mutex_);
  return best_;
}

bool subset_search::done() const { return stacks_.empty(); }

double subset_search::fits() const {
  double f = 0.0;
  for (const auto& w : workers_) f += static_cast<double>(w->fitter.fits());
  return f;
}

double subset_search::settled() const {
  double s = 0.0;
  for (const auto& w : workers_) s += w->settled;
  const int m = static_cast<int>(in_.term_cols.size());
  const double total = std::ldexp(1.0, m);
  return std::min(1.0, s / total);
}

double subset_search::bound() const {
  double b = inf;
  for (const auto& stack : stacks_) {
    for (const search_node& nd : stack) b = std::min(b, open_bound(*workers_[0], nd));
  }
  std::lock_guard<std::mutex> lock(best_mutex_);
  if (!best_.empty()) b = std::min(b, best_.front().crit);
  return b;
}

bool subset_search::run(double seconds, int threads, double max_fits) {
  ran_ = true;
  if (stacks_.empty()) return true;
  if (threads < 1) threads = 1;
  while (static_cast<int>(workers_.size()) < threads) {
    workers_.emplace_back(new search_worker(this, &in_, &lik_));
  }
  const clock_type::time_point deadline = deadline_after(seconds);
  // workers_ does not change while the threads run
  auto stop = [this, deadline, max_fits] {
    return clock_type::now() >= deadline || fits() >= max_fits;
  };
  auto process = [this](int worker, search_node nd, std::vector<search_node>& stack) {
    workers_[static_cast<std::size_t>(worker)]->process(std::move(nd), stack);
  };
  // while the stepwise pass lasts, it and the tree take turns, so that the
  // tree has pass_share_ times the pass's time (and pass_grace_ seconds
  // before the pass's first turn): a turn of the pass (on this thread) of
  // `turn` fits, then the tree (on all threads) until it has caught up
  const double turn = std::max(16.0, static_cast<double>(in_.term_cols.size()));
  auto seconds_since = [](clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
  };
  if (threads > 1 && !solo_done_) {
    solo_done_ = true;
    const clock_type::time_point t0 = clock_type::now();
    const double solo = solo_seconds_;  // (not ODR-used)
    run_stacks<search_node>(stacks_, 1, process, [&] { return stop() || seconds_since(t0) >= solo; });
    tree_seconds_ += seconds_since(t0);
  }
  while (pass_ && !pass_->done() && !stacks_.empty() && !stop()) {
    const clock_type::time_point t0 = clock_type::now();
    // (a comparison, not std::max: that would take pass_grace_ by reference,
    // which needs a definition outside the class before C++17)
    const double shared = pass_share_ * pass_seconds_;
    const double tree_due = shared > pass_grace_ ? shared : pass_grace_;
    if (tree_seconds_ >= tree_due) {
      const double from = fits();
      pass_->advance(*workers_[0], [&] { return stop() || fits() - from >= turn; });
      pass_seconds_ += seconds_since(t0);
    } else {
      // at least a few milliseconds, for the threads' start
      const double until = std::max(tree_due - tree_seconds_, 0.005);
      run_stacks<search_node>(stacks_, threads, process,
                              [&] { return stop() || seconds_since(t0) >= until; });
      tree_seconds_ += seconds_since(t0);
    }
  }
  if (!stacks_.empty() && !stop()) run_stacks<search_node>(stacks_, threads, process, stop);
  return stacks_.empty();
}
