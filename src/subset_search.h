// Exact best-subset search over the candidate terms of one GLM by an
// information criterion, by branch and bound.  The criterion of a model of
// rank r is
//
//     crit = scale * (-2 loglik) + pen(r)
//
// with scale > 0 and pen() nondecreasing in r, inf where the criterion is
// not defined (search_input).  R gives both (R/criteria.R): BIC, AIC, HQIC
// and AICc have scale 1 and pen(r) = k log n, 2k, 2k log log n and
// 2k + 2k(k+1)/(n-k-1) (inf once n - k - 1 <= 0), with k the parameters
// that logLik() counts for rank r; QAIC, QAICc and QBIC divide -2 loglik by
// c-hat (scale = 1 / c-hat) and count c-hat as one more parameter.  Every
// one of these penalties grows with k (HQIC from n = 3 on, which R
// requires), and k grows with r.  A model whose criterion is not finite is
// never one of the best.
//
// A node of the search is a pair (I, F) of disjoint term sets: its subtree
// holds every model I + T with T a subset of F.  Two fits describe it: the
// lower model L = I (the smallest of the subtree) and the upper model
// U = I + F (the largest).  Every model of the subtree has a log-likelihood
// of at most the supremum over U (its columns span a subspace of U's) and a
// rank of at least L's.  As scale > 0, its -2 loglik term is at least
// scale * (-2 ub(U)), and as pen() is nondecreasing, its penalty is at
// least pen(rank_lo(L)), so
//
//     criterion >= scale * (-2 * ub(U)) + pen(rank_lo(L))
//
// (inf when pen(rank_lo(L)) is: then no model of the subtree has a finite
// criterion, and the subtree is pruned even before n_best models are
// found).  A penalty that fell with the rank would break this: a larger
// model below the node could have a smaller penalty than L.
//
// Here ub(U) is a certain upper bound on U's maximised log-likelihood:
// the fitted value plus a margin for the convergence tolerance when U's fit
// converged cleanly (a Newton decrement below the tolerance, no fitted mean
// at the family's boundary, no step halving), and otherwise the bound of the
// node's parent (an upper model that contains U), down to the saturated
// model's log-likelihood at the root.  A subtree whose bound exceeds the
// criterion of the n_best-th best model found so far cannot hold a better
// one and is pruned.  Once L has been scored, the other models of the
// subtree have more columns than L; they have a higher rank only where
// columns cannot be aliased, so the bound counts one more unit of rank
// (and a lower model still to be fitted, I + v, the columns of v) only in
// a subtree whose upper model's columns are clearly of full rank (with a
// margin well above the fitter's tolerances; then so are those of every
// model below it).  With more columns than observations that holds only
// below the nodes whose upper model has no more columns than
// observations; above them the bound has L's rank alone, unless the
// columns of L with those of each free term on its own are clearly of full
// rank: a model's rank is at least that of any subset of its columns, so
// then every model of the subtree but L has a rank above L's (checked only
// where that one more unit prunes the node, as the check costs a cross
// product per free term).
//
// The bound of each kind of family.  ub(U) must hold for the log-likelihood
// that glm() (MASS::glm.nb()) reports for every model of the subtree, each
// at its own dispersion or theta:
//
//  - Poisson and binomial, any link (and the quasi families, whose Q
//    criteria take that likelihood over a fixed c-hat): the dispersion is
//    1 and the log-likelihood is the fitter's objective (whole counts and
//    trials), so its maximum over U bounds every submodel's.  It is concave
//    in the coefficients under the canonical links, probit, cloglog and the
//    binomial log link, and the Poisson identity and sqrt links: a converged
//    fit is the maximum, up to the margin.  Under cauchit it need not be
//    concave: there a converged fit of U is taken as its maximum.  Without
//    a clean fit, the saturated log-likelihood bounds every model's.
//  - Negative binomial with a given theta: the same with theta fixed
//    (concave under the log link; under identity and sqrt a converged fit
//    is taken as the maximum); the saturated model (mu = y) bounds all.
//  - Gaussian and inverse gaussian: glm's log-likelihood puts the
//    dispersion at its maximum given the deviance (dev / n, dev / sum(w)),
//    so it falls as the deviance grows; every submodel's deviance is at
//    least U's least deviance, which is at least U's fitted deviance less
//    the margin: ub(U) is the log-likelihood at that deviance.  The
//    deviance is convex under the gaussian identity link (least squares);
//    under other links a converged fit is taken as U's least deviance.
//    Under the gaussian identity link U's deviance may come from the
//    normal equations, r'Wr - 2 b'beta + beta'A beta (A = X'WX, b = X'Wr,
//    r = y - offset, summed over the rows once per search), which rounding
//    moves by at most about (n + 4p) DBL_EPSILON (sqrt(r'Wr) + sum_j
//    |beta_j| sqrt(A_jj))^2 (Cauchy-Schwarz bounds the sums of absolute
//    terms by it): four times that is taken off as well, and where it
//    exceeds the convergence margin the deviance is summed over the rows.
//  - Gamma: glm's log-likelihood puts the dispersion at dev / sum(w),
//    which is not its maximum; but for any shape k the Gamma
//    log-likelihood is -k dev / 2 + sum(w) (k log k - k - lgamma(k)) -
//    sum(w log y), falling in dev, so the largest over k at U's least
//    deviance (less the margin; a Newton search on log k - digamma(k) =
//    dev / (2 sum(w))) bounds every submodel's glm log-likelihood
//    (gamma_profile_loglik()).  Least deviance: concave under the log link;
//    under the inverse and identity links a converged fit is taken as it.
//  - Negative binomial with theta estimated: a submodel's glm.nb()
//    log-likelihood is at most its largest over (beta, theta), which is at
//    most U's joint maximum: U's glm.nb() fit, plus the margin in beta and
//    the step its score in theta would take.
//  Without a clean fit of U (search_worker::unclean_bound()), three more
//  bounds are tried before the parent's (at the root, for the families
//  with an estimated dispersion or theta, none):
//  - No valid linear predictor (search_fitter::span_bound()): where every
//    valid linear predictor is positive on every row (the sqrt and 1/mu^2
//    links, the inverse and identity links of families with positive
//    means), or negative on every row (the binomial log link), and there
//    is no offset, a vector u > 0 orthogonal to U's columns (up to a
//    rounding that is bounded and far smaller than u) proves that no
//    combination of them is positive (or negative) on every row (Gordan's
//    alternative): glm() then fits no model of the subtree (its first
//    step leaves the valid region with nothing to halve towards) and none
//    has a criterion, so ub(U) = -inf.  A search whose intercept is a
//    candidate meets this at once, in the half of its tree without it.
//  - Poisson sqrt link, whole counts: a row's half deviance
//    y log(y / eta^2) - y + eta^2 is at least (eta - sqrt(y))^2 for every
//    eta > 0, so every model's log-likelihood is at most the saturated one
//    less the least weighted sum of squares of sqrt(y) - offset on U's
//    columns, from the normal equations with a margin for their rounding
//    and for the solve (as the gaussian's above).
//  - Gamma log link: a clean refit (search_fitter::refit_bound()) by
//    Newton's method with the deviance's own Hessian (glm's Fisher scoring
//    converges only linearly where the information is far from the
//    Hessian, as for a model without an intercept, whose means are far
//    from the responses: hundreds of steps, beyond glm()'s 25), its margin
//    from the Newton decrement (the Hessian in eta, y exp(-eta), changes by
//    a factor exp(|step|) along a step, and a converged fit's steps are
//    tiny).  A clean fit bounds the subtree as above.  It is made only
//    where the bounds before leave the node open, and only bounds: the
//    model's candidate criterion is still glm()'s.
//  Elsewhere a node whose U has no clean fit and valid linear predictors
//  in its span keeps its parent's bound (such fits mostly have means at
//  the boundary, which more steps do not mend).
//  The margin for the convergence
//  tolerance is 2 g' H^-1 g + epsilon (dev + 0.1) in log-likelihood (twice
//  that in deviance), g the score and H the information at the fit.  A
//  fit by chord steps takes for H the approximation its steps used (a
//  neighbour's information, downdated or bordered by a new term's columns
//  at the neighbour's working weights): those steps are kept only while the
//  decrement falls at least fourfold per step, which holds only where the
//  approximation is within a small factor of the information, and the
//  margin's factor 4 over the second-order gap g' H^-1 g / 2 covers it;
//  where the working weights do not depend on the means H is exact: the
//  model's fixed information, whose inverse is factored or updated from a
//  neighbour's by a downdate or a bordering (identities, exact but for
//  rounding of about DBL_EPSILON times the information's condition per
//  update, with at most 8 updates between factors and every column's
//  squared sine with the others above 1e-6: far inside that factor).
//  There a fit that only bounds its subtree (not a candidate's score)
//  stops at a decrement of 1000 times the tolerance: the margin takes the
//  decrement it reached, at most 1e-5 (dev + 0.1) at the default epsilon,
//  a point still deep in the region where the second-order term of the
//  gap dwarfs the next.
//  The fitted values are sums over the rows in floating point, as glm()'s
//  are, and the general fitter's passes form them with rules of their own
//  where R's cost more than the search needs (search_links.h): the probit
//  link's mean and slope within a few units in the last place of R's
//  pnorm() and dnorm(), the Gamma log link's exp(-eta) within about an ulp
//  of the maths library's (an exponential of IEEE operations alone, the
//  same on every CPU), and deviances summed inline (the Gamma log link's
//  log(y / mu) as log y - eta, a binomial 0/1 row's as -log(mu) or
//  -log(1 - mu)).  Their rounding moves a fitted log-likelihood by a few
//  DBL_EPSILON times the sum of its terms' sizes, as any evaluation's does,
//  far below the epsilon (dev + 0.1) of the margin at the default epsilon.
//
// A node is split on the free term v with the largest Wald statistic in U
// (the one whose removal lowers U's log-likelihood most): the child that
// excludes v gets the upper model U - v (the bound that changes), the child
// that includes it the lower model I + v (the penalty that grows).  Each
// split costs one fit, warm-started from the parent: U - v from the
// one-step deletion estimate with the parent's inverse information
// (downdated, so that chord Newton steps need no new cross products until
// they slow down), I + v from I's coefficients (outside the canonical
// Poisson and binomial families with I's inverse information bordered by
// v's columns, or, where the working weights do not depend on the means,
// with the model's own information: a block of X'WX formed once).  Every
// fitted model is a candidate.  Candidates whose fit is not clean (no
// convergence, boundary means, a rank decision close to the fitter's
// tolerance) are scored by the glm.fit()-compatible fitter from glm's own
// start, so that their criterion is the one glm() gives.  Outside the
// canonical Poisson and binomial families, a candidate is scored from
// glm's own start wherever its warm-started fit might not be glm's: under
// links whose means are restricted (glm() may stop on an invalid step
// there) and where the log-likelihood need not be concave
// (search_fitter::scores_own_fits()).
//
// The search runs in slices of bounded time (for interrupts and progress);
// its state, the stacks of open nodes and the best models so far, lives in
// the object between slices.  In a slice the stacks are spread over the
// worker threads, which hand parts of their stacks to idle ones.  Pruning
// only drops models certainly worse than the n_best-th best, so the models
// found do not depend on the thread count; the number of fits does.
//
// The incumbent.  Depth first, the tree meets good models late when the
// bounds are weak (many interactions, separation, nearly as many columns
// as observations), and a search stopped early would have little to show.
// So a stepwise pass (search_incumbent.h: what step() does with the same
// criterion, both directions, from the lower model and then from the full
// model) takes turns with the tree until it ends.  The tree runs alone for
// its first pass_grace_ seconds (most searches are done by then and pay
// nothing for the pass); then come a turn of the pass on the calling
// thread, then the tree until it has had three times the pass's time (so
// the pass costs a longer search at most a third more time, the fits of
// the larger models being the dearer).  Its models are offered like the
// tree's, so they prune the tree from then on, and a search stopped after
// the pass has reached a model holds one at least as good.  The pass changes which models are fitted,
// never which are found: the tree still settles every subset.
//
// The bound.  Every model is scored (offered), or pruned (its criterion is
// above the n_best-th best criterion at that moment, which only falls), or
// in the subtree of an open node, where its criterion is at least the
// node's bound (node_bound(); the lower model of a node that has been
// fitted has been scored).  So no model that could still enter the best
// models has a criterion below the least bound of the open nodes, and the
// best criterion of all is at least the minimum of that and the best one
// found: bound().  Once the search is complete no node is open and the
// bound is the best criterion.  It is read between slices, when every
// thread has put its open nodes back (a node is processed whole), so it
// does not depend on where the threads were.  The bounds are certain as
// the pruning is: they rest on ub(U) and rank_lo(L) above.
//
// Within delta.  Given delta, the search keeps every model whose criterion
// is at most the best one's plus delta (with n_best as a cap: the n_best
// best of them).  The threshold is then the least of the best criterion
// plus delta and the n_best-th best criterion; it only falls, as the best
// criterion does, and the models kept that it leaves above are dropped.  A
// model within delta of the final best is never pruned (its criterion is at
// most every threshold there has been), so the models kept at the end are
// all those within delta, whatever the thread count.
//
// Ties.  Models whose columns span the same space (a candidate that copies
// another, or sums two) have the same criterion, but the search's own fits
// reach it along different paths (warm starts, the stepwise pass's turns,
// threads), so their computed criteria differ in the last bits, or by up
// to the convergence tolerance.  Had the best models been cut at exactly
// n_best, which of more than n_best tied models were kept would have
// followed those bits and changed from run to run.  So the best models
// keep, beyond the n_best-th, every model within tie_margin() of its
// criterion (4 epsilon (|crit| + scale), above what the tolerance can
// move a criterion, plus a rounding term), and the threshold is the
// n_best-th criterion plus that margin: no such model is pruned.  The
// caller refits them all as glm() fits them and keeps the n_best best in a
// fixed order (criterion, then fewer terms, then the terms' positions).
//
// Limits.  run() stops after a given time or number of fits (of all
// threads) as it does at the end of a slice, after the node or stepwise
// move under way; the caller then reads the best models and the bound as
// after an interrupt.
//
// Subtrees.  The tree's shape follows from the fits alone (each split term
// from the upper model's Wald statistics, each fit warm-started from its
// parent's), so a node is named by its path from the root: the sequence of
// exclude (0) and include (1) decisions.  split() expands the tree down to a
// fixed depth on the calling thread and hands out the paths of the open
// nodes there; a search built with a path refits the root, replays the
// path (the same fits, nothing offered) and searches that node's subtree
// only.  Its models and criteria are those the whole search finds in that
// subtree.  Given the best models found elsewhere (offer()), it returns every
// model of the subtree that ranks among the n_best best of everything it
// has seen, so merging the results of all subtrees by offer() gives the
// n_best best of the whole tree, as one search does.  split() runs the
// stepwise pass from the lower model first (the pass from the full model
// would hold up every subtree) and gives each subtree's bound, which stands
// for it until its own search reports a tighter one; so the bound of a
// search split into subtrees is the minimum over the subtrees and the best
// model found.
//
// Where things are: the tree, its nodes, bounds and splits in
// subset_search.cpp and search_tree.h; the fits in search_fitter.*; the
// stepwise pass in search_incumbent.*; the sharing of open nodes among
// threads in parallel_stacks.h.
#ifndef VELBRINOX_SUBSET_SEARCH_H
#define VELBRINOX_SUBSET_SEARCH_H

#include "search_fitter.h"

#include <atomic>
#include <limits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One model found: its candidate terms (sorted), criterion and rank.
struct found_model {
  std::vector<int> terms;
  double crit = 0.0;
  int rank = 0;
};

struct search_node;
struct search_worker;
class stepwise_pass;

// The open subtrees that split() hands out: their paths and the bound of
// each (node_bound() in search_tree.h).
struct search_split {
  std::vector<std::vector<int>> paths;
  std::vector<double> bounds;
};

class subset_search {
 public:
  // A search of the whole tree, or (with a non-empty `path` of 0/1
  // decisions) of one subtree; see split().
  // With a finite `delta` (>= 0) the search keeps every model within delta
  // of the best (at most in.n_best of them); see "Within delta" above.
  explicit subset_search(search_input in, std::vector<int> path = std::vector<int>(),
                         double delta = std::numeric_limits<double>::infinity());
  ~subset_search();

  // Runs the stepwise pass (for up to `seconds`), processes the open nodes
  // above depth `depth` on the calling thread (their fits and models count
  // as the search's own) and returns the paths of the open nodes at that
  // depth, in the order the search would visit them, with their bounds;
  // the search then has no open nodes.  Only before the first run().
  search_split split(int depth, double seconds);

  // Offers a model found elsewhere (terms 0-based): it joins the best models
  // when it ranks among them, and lowers the pruning threshold.
  void offer_found(const std::vector<int>& terms, double crit, int rank);

  // Runs the search (the stepwise pass first, until it ends) on `threads`
  // threads until it is complete (returns true), or about `seconds` have
  // passed, or the search has made `max_fits` fits in all (a node or a
  // stepwise move under way is finished first).
  bool run(double seconds, int threads, double max_fits);
  bool done() const;

  // The best models so far, best first (criterion, then fewer terms, then
  // the terms' positions in lexical order).
  std::vector<found_model> best() const;
  double fits() const;
  // A certain lower bound on the criterion of every model not yet scored
  // or ruled out, and on the best criterion: the least of the best one
  // found and the open nodes' bounds (inf with neither).  Between runs.
  double bound() const;
  // Share of the 2^m subsets settled (evaluated or pruned), in [0, 1].
  double settled() const;

 private:
  search_input in_;
  std::vector<std::unique_ptr<search_worker>> workers_;
  std::vector<std::vector<search_node>> stacks_;
  std::unique_ptr<stepwise_pass> pass_;  // the whole tree's search only
  static constexpr double pass_share_ = 3.0;  // the tree's time for the pass's, while it lasts
  static constexpr double pass_grace_ = 0.05;  // the tree's time alone before the pass starts
  double pass_seconds_ = 0.0, tree_seconds_ = 0.0;  // their times so far
  // the calling thread alone for the first solo_seconds_ of the search: a
  // search of a few dozen fits is done before a helper would have paid for
  // its wake-up and hand-overs (the helpers are parked threads, see
  // parallel_run.h, so a longer one need not wait longer for them)
  static constexpr double solo_seconds_ = 0.0005;
  bool solo_done_ = false;
  mutable std::mutex best_mutex_;
  std::vector<found_model> best_;
  std::atomic<double> threshold_;
  double delta_;                  // keep the models within delta of the best (inf: n_best only)
  search_likelihood lik_;
  std::size_t n_obs_ = 0;         // observations of positive weight
  int words_ = 1;
  std::vector<int> path_;         // the subtree searched (empty: the whole tree)
  bool ran_ = false;              // run() or split() has been called

  friend struct search_worker;
  void offer(const std::vector<int>& terms, double crit, int rank);
  // How far beyond the n_best-th best criterion a model still counts as
  // tied with it (see "Ties" above).
  double tie_margin(double crit) const;
  double threshold() const { return threshold_.load(std::memory_order_relaxed); }
  void start();
};

#endif
