// The nodes of the best-subset search's tree and the worker that processes
// them (see subset_search.h); private to the search's sources.
#ifndef VELBRINOX_SEARCH_TREE_H
#define VELBRINOX_SEARCH_TREE_H

#include "subset_search.h"

#include <cstdint>
#include <limits>
#include <vector>

// Term sets as bits.
using term_bits = std::vector<uint64_t>;
inline bool has_bit(const term_bits& b, int t) {
  return ((b[static_cast<std::size_t>(t) >> 6] >> (t & 63)) & 1u) != 0;
}
inline void set_bit(term_bits& b, int t) {
  b[static_cast<std::size_t>(t) >> 6] |= uint64_t(1) << (t & 63);
}
inline void clear_bit(term_bits& b, int t) {
  b[static_cast<std::size_t>(t) >> 6] &= ~(uint64_t(1) << (t & 63));
}
std::vector<int> members(const term_bits& b, int m);

// The fit a node makes before its bound and split: none (the root), its
// parent's lower model plus the split term (the child that includes it), or
// its parent's upper model less it (the child that excludes it).
enum class pending_fit { none, lower_plus, upper_minus };

struct search_node {
  term_bits I;              // terms in every model of the subtree
  term_bits F;              // terms a model of the subtree may add to I
  int nI = 0, nF = 0;       // their numbers
  fit_ptr L, U;             // fits of I and of I + F (the parent's while pending)
  pending_fit pending = pending_fit::none;
  int v = -1;               // the parent's split term, while pending
  bool full_rank = false;   // U's columns are clearly of full column rank, and
                            // so every model's rank in the subtree is its
                            // number of columns
  bool adds_rank = false;   // L's columns with those of any one free term are
                            // clearly of full column rank, and so every model
                            // of the subtree but L has a higher rank than L
};

// A thread's part of the search: its fitter, and the nodes it processes.
struct search_worker {
  subset_search* s;
  const search_input* in;
  search_fitter fitter;
  double settled = 0.0;  // subsets settled (evaluated or pruned)

  search_worker(subset_search* owner, const search_input* input, const search_likelihood* lik)
      : s(owner), in(input), fitter(*input, *lik) {}

  // The model M (of `size` terms) respects the hierarchy (every term's
  // needs are in M).
  bool hierarchical_ok(const term_bits& M) const;
  // No model of the node's subtree respects the hierarchy.
  bool violates_hierarchy(const search_node& nd) const;
  // A certain lower bound on the criterion of every model of the node's
  // subtree that has not been scored (see subset_search.h).
  double node_bound(const search_node& nd) const;
  // A certain upper bound on the log-likelihood of the models below a fit
  // f that is not clean (no convergence, boundary means, step halving):
  // f.ub, or a bound that needs no fit (search_fitter::span_bound()), or
  // that of a clean refit (refit_bound()) where the subtree (its least
  // rank rank_lo) is not pruned without it.
  double unclean_bound(const search_fit& f, int rank_lo);
  // Whether the columns of L with those of each free term are clearly of
  // full column rank (search_node::adds_rank).
  bool every_term_adds_rank(const search_node& nd);
  // Scores a fitted model (term set M of `size` terms) and offers it to the
  // best models.  Returns its criterion when it is at most
  // max(limit, the n_best-th best criterion), otherwise (or when M is not
  // a model of the search) inf.
  double offer(const term_bits& M, int size, const search_fit& f,
               double limit = -std::numeric_limits<double>::infinity());
  // Processes one node: its pending fit, its bound, its split (the
  // children go onto `stack`, the one that excludes the split term first).
  // With `offer_models` false the pending fit is not offered as a candidate
  // (when a path is replayed, its models have been offered already).
  void process(search_node nd, std::vector<search_node>& stack, bool offer_models = true);
  void settle(int nF) { settled += std::ldexp(1.0, nF); }
};

#endif
