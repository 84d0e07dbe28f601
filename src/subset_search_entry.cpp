// Entry points of the best-subset search: a search object held by R between
// slices of work, so that R can show progress and take an interrupt between
// them and still read the best models found so far.
#include "problem_r.h"
#include "search_links.h"
#include "subset_search.h"

#include <cmath>
#include <stdexcept>

namespace {

std::vector<int> zero_based(SEXP v, const char* what) {
  if (TYPEOF(v) != INTSXP) throw std::invalid_argument(std::string(what) + " must be integer vectors");
  std::vector<int> out(INTEGER(v), INTEGER(v) + Rf_xlength(v));
  for (int& x : out) {
    if (x == NA_INTEGER) throw std::invalid_argument(std::string(what) + " must not be NA");
    x -= 1;
  }
  return out;
}

subset_search& search_of(SEXP ptr) {
  Rcpp::XPtr<subset_search> p(ptr);
  if (p.get() == nullptr) throw std::invalid_argument("the search object is no longer valid");
  return *p;
}

}  // namespace

// A new search over the fit problem's columns (see R/best_submodels.R):
// `terms` the columns of each candidate term (1-based), `needs` the
// candidate terms each term requires (1-based), `forced` the columns in
// every model, `scale` and `penalty` the criterion (scale * (-2 loglik) +
// penalty[rank + 1], one penalty per rank 0, ..., ncol(X), nondecreasing,
// Inf where the criterion is undefined), `path` the subtree to search (0/1
// decisions from the root, as subset_search_split() gives them; empty for
// the whole tree), `delta` (Inf for none) keeps every model within delta of
// the best, at most n_best of them.  The root's two fits, and those down the path, are made
// here.
// [[Rcpp::export]]
SEXP subset_search_new(const Rcpp::List& problem, const Rcpp::List& terms,
                       const Rcpp::List& needs, const Rcpp::IntegerVector& forced,
                       double scale, const Rcpp::NumericVector& penalty, int n_best,
                       int max_size, const Rcpp::IntegerVector& path, double delta) {
  r_fit_problem rp;
  read_fit_problem(problem, rp);
  const fit_problem& pr = rp.pr;
  search_input in;
  const arma::uword n = pr.X.n;
  // the design is read in place: the search object keeps the problem list
  // alive (the external pointer's protected value)
  in.X = arma::mat(const_cast<double*>(REAL_RO(rp.X)), n, pr.X.p(), false, true);
  in.y = arma::vec(pr.y, n);
  in.weights = arma::vec(pr.weights, n);
  in.trials = arma::vec(pr.trials, n);
  if (pr.offset != nullptr) in.offset = arma::vec(pr.offset, n);
  in.family = pr.family.dist;
  in.fam = pr.family;
  in.general = !((pr.family.dist == family_id::poisson || pr.family.dist == family_id::binomial) &&
                 pr.family.link == canonical_link(pr.family.dist));
  in.control = pr.control;
  in.forced = zero_based(forced, "forced");
  for (R_xlen_t t = 0; t < terms.size(); ++t) in.term_cols.push_back(zero_based(terms[t], "terms"));
  for (R_xlen_t t = 0; t < needs.size(); ++t) in.needs.push_back(zero_based(needs[t], "needs"));
  if (!(scale > 0.0) || !std::isfinite(scale)) throw std::invalid_argument("bad criterion scale");
  // the bounds need a penalty that does not fall as the rank grows
  if (static_cast<arma::uword>(penalty.size()) != pr.X.p() + 1) {
    throw std::invalid_argument("penalty: one value per rank 0, ..., ncol(X)");
  }
  for (R_xlen_t r = 0; r < penalty.size(); ++r) {
    if (std::isnan(penalty[r]) || penalty[r] == -INFINITY || (r > 0 && penalty[r] < penalty[r - 1])) {
      throw std::invalid_argument("penalty: must be nondecreasing, without NaN or -Inf");
    }
  }
  in.scale = scale;
  in.penalty.assign(penalty.begin(), penalty.end());
  in.n_best = n_best;
  in.max_size = max_size;
  std::vector<int> decisions(path.begin(), path.end());
  return Rcpp::XPtr<subset_search>(
      new subset_search(std::move(in), std::move(decisions), delta), true, R_NilValue, problem);
}

// Runs the stepwise pass of a new search (for up to `seconds`), expands
// the search down to `depth` levels below its root (fitting and offering
// the models met there) and returns the paths of the open nodes at that
// depth, as 0/1 integer vectors (`paths`), with the lower bound of each
// (`bounds`); the search itself then has no open nodes left.
// [[Rcpp::export]]
Rcpp::List subset_search_split(SEXP search, int depth, double seconds) {
  subset_search& s = search_of(search);
  const search_split sp = s.split(depth, seconds);
  Rcpp::List paths(sp.paths.size());
  for (std::size_t k = 0; k < sp.paths.size(); ++k) paths[k] = Rcpp::wrap(sp.paths[k]);
  return Rcpp::List::create(Rcpp::Named("paths") = paths,
                            Rcpp::Named("bounds") = Rcpp::wrap(sp.bounds));
}

// Offers models found elsewhere (their terms 1-based, criteria and ranks)
// to the search's best models.
// [[Rcpp::export]]
void subset_search_offer(SEXP search, const Rcpp::List& terms, const Rcpp::NumericVector& crit,
                         const Rcpp::IntegerVector& rank) {
  subset_search& s = search_of(search);
  if (crit.size() != terms.size() || rank.size() != terms.size()) {
    throw std::invalid_argument("offer: one criterion and one rank per model");
  }
  for (R_xlen_t k = 0; k < terms.size(); ++k) {
    s.offer_found(zero_based(terms[k], "terms"), crit[k], rank[k]);
  }
}

// Runs the search for about `seconds` on `threads` threads, or until it has
// made `max_fits` fits in all.  A user interrupt that arrives meanwhile is
// left pending for R to raise when the call has returned (the search object
// stays usable).
// [[Rcpp::export]]
Rcpp::List subset_search_run(SEXP search, double seconds, int threads, double max_fits) {
  subset_search& s = search_of(search);
  if (std::isnan(seconds) || std::isnan(max_fits)) throw std::invalid_argument("run: NaN limit");
  const bool finished = s.run(seconds, threads, max_fits);
  return Rcpp::List::create(Rcpp::Named("done") = finished, Rcpp::Named("n_fits") = s.fits(),
                            Rcpp::Named("settled") = s.settled());
}

// The best models so far, best first: their terms (1-based), criteria and
// ranks, and the search's lower bound on the best criterion (see
// subset_search::bound()).
// [[Rcpp::export]]
Rcpp::List subset_search_best(SEXP search) {
  subset_search& s = search_of(search);
  const std::vector<found_model> best = s.best();
  Rcpp::List terms(best.size());
  Rcpp::NumericVector crit(best.size());
  Rcpp::IntegerVector rank(best.size());
  for (std::size_t k = 0; k < best.size(); ++k) {
    Rcpp::IntegerVector t(best[k].terms.size());
    for (std::size_t j = 0; j < best[k].terms.size(); ++j) t[j] = best[k].terms[j] + 1;
    terms[k] = t;
    crit[k] = best[k].crit;
    rank[k] = best[k].rank;
  }
  return Rcpp::List::create(Rcpp::Named("terms") = terms, Rcpp::Named("crit") = crit,
                            Rcpp::Named("rank") = rank, Rcpp::Named("done") = s.done(),
                            Rcpp::Named("n_fits") = s.fits(), Rcpp::Named("bound") = s.bound());
}

// The mean and d mu / d eta that the search's passes over the rows take
// under the link named (search_links.h), at each eta: a two-column matrix.
// [[Rcpp::export]]
Rcpp::NumericMatrix search_link_values_cpp(const Rcpp::NumericVector& eta, const std::string& link) {
  const link_id l = link_from_name(link);
  Rcpp::NumericMatrix out(eta.size(), 2);
  for (R_xlen_t i = 0; i < eta.size(); ++i) {
    double m, d;
    search_links::mean_slope(l, eta[i], m, d);
    out(i, 0) = m;
    out(i, 1) = d;
  }
  return out;
}
