// The fitter of the best-subset search (subset_search.h): fits of the
// models of one search problem, warm-started from a neighbouring model,
// with the inverse information that their bounds and splits need.  Poisson
// and binomial models under the canonical link are fitted by Newton steps
// of their own (no exponentials, chord steps with a downdated inverse);
// every other family and link by Fisher scoring without cross products
// (search_fitter_general.cpp: with the model's own information where the
// working weights are fixed, else with the neighbour's inverse information,
// downdated or bordered) where that converges, else by the
// glm.fit()-compatible fitter (glm_core.cpp) from the neighbour's
// coefficients, and the negative
// binomial with theta estimated by the glm.nb()-compatible one
// (negbin_fit.h).  One fitter per thread (it owns its work vectors); the
// problem and its likelihood bounds are shared and read only.
#ifndef VELBRINOX_SEARCH_FITTER_H
#define VELBRINOX_SEARCH_FITTER_H

#include "fit_problem.h"
#include "negbin_fit.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

struct search_input {
  arma::mat X;                               // n x P: every column of every model
  arma::vec y, weights, trials, offset;      // as in fit_problem; offset empty if none
  family_id family = family_id::poisson;
  glm_family fam;                            // the family with its link and theta
  // fitted by the general fitter: every family but the Poisson and
  // binomial under their canonical links
  bool general = false;
  fit_control control;
  std::vector<int> forced;                   // columns in every model
  std::vector<std::vector<int>> term_cols;   // each candidate term's columns
  std::vector<std::vector<int>> needs;       // candidate terms each term requires
  // The criterion scale * (-2 loglik) + penalty[rank] (subset_search.h):
  // penalty holds one value per rank 0, ..., X.n_cols, nondecreasing, inf
  // where the criterion is not defined.
  double scale = 1.0;
  std::vector<double> penalty;
  int n_best = 1;
  int max_size = 0;                          // most candidate terms in a model

  double penalty_at(int rank) const {
    const int last = static_cast<int>(penalty.size()) - 1;
    return penalty[static_cast<std::size_t>(std::max(0, std::min(rank, last)))];
  }
  double criterion(double ll, int rank) const { return scale * (-2.0 * ll) + penalty_at(rank); }
  // A lower bound on the criterion of every model whose log-likelihood is
  // at most ub and whose rank is at least rank_lo (inf when the criterion
  // is undefined from that rank on).
  double criterion_bound(double ub, int rank_lo) const {
    const double pen = penalty_at(rank_lo);
    return pen == std::numeric_limits<double>::infinity() ? pen : scale * (-2.0 * ub) + pen;
  }
};

// What bounds the log-likelihoods of a search problem's models.
struct search_likelihood {
  arma::vec saturated_part;      // each response's part of the deviance (family.h)
  double saturated_ll = 0.0;     // bounds every model's log-likelihood
  bool bounds_from_fits = true;  // the log-likelihood is the fitter's objective, so
                                 // a fitted one bounds the submodels'
  double sum_w = 0.0;            // the prior weights' sum, and the weighted sum of
  double sum_w_log_y = 0.0;      // log y (Gamma: the likelihood profiled over its shape)
  // The parts of glm's log-likelihood that do not depend on the means,
  // summed once for the search as family_loglik() sums them: the gaussian
  // family's sum log w, the inverse gaussian's sum w log y, and each row's
  // log-gamma terms of the negative binomial with a given theta.
  double sum_log_w = 0.0;
  double sum_log_y_w = 0.0;
  arma::vec nb_part;
  // Where the working weights do not depend on the means
  // (glm_rules::fixed_working_weight()): the Fisher information X'WX over
  // every column, the same at every fit, whose blocks are the models'
  // information; empty elsewhere.
  arma::mat fixed_info;
  // Where fixed_info is X'X over the rows of positive weight times a power
  // of four to the bit (every positive prior weight times the fixed working
  // weight is that power, so every product in its sums is X'X's times it
  // exactly): that factor; 0 elsewhere.
  double fixed_gram_factor = 0.0;
  // Gaussian identity link: X'W(y - offset) over every column and
  // (y - offset)'W(y - offset), with fixed_info the normal equations of
  // every model (empty elsewhere).
  arma::vec fixed_rhs;
  double fixed_yy = 0.0;
  // Poisson sqrt link (whole counts): X'W(sqrt(y) - offset) over every
  // column and (sqrt(y) - offset)'W(sqrt(y) - offset), W the prior weights,
  // whose least squares bound every model's log-likelihood
  // (search_fitter::span_bound(); empty elsewhere).
  arma::vec root_rhs;
  double root_yy = 0.0;
  // Gamma under the log link: log y of each row, so that a pass's deviance
  // takes log(y / mu) as log y - eta (empty elsewhere)
  arma::vec log_y;
};
search_likelihood likelihood_of(const search_input& in);
search_likelihood general_likelihood_of(const search_input& in);

// Work vectors of the search's fits (n rows each), kept by each thread
// for its next fits and searches, at most rows_pool_bytes of them: the
// points that fits keep for their neighbours and the fitters' own vectors
// would otherwise take fresh memory for every fit and every search (page
// faults and the allocator's search of its bins for large chunks).
namespace row_pool {
constexpr std::size_t rows_pool_bytes = std::size_t(1) << 21;
// v with n elements (their values left as they were): a kept vector of n
// rows where there is one
void take(arma::vec& v, arma::uword n);
// v's memory kept for take() (v left empty)
void give(arma::vec& v);
}  // namespace row_pool

// The fit of one model in the search.
struct search_fit {
  search_fit() = default;
  search_fit(const search_fit&) = default;
  search_fit& operator=(const search_fit&) = default;
  ~search_fit();
  std::vector<int> cols;  // design columns, increasing
  arma::vec beta;         // coefficients, 0 where aliased
  arma::mat Hinv;         // inverse information over cols (0 where aliased), at a nearby point
  bool any_alias = false; // a column aliased, or close to it
  bool grey = false;      // a rank decision close to the tolerance
  int rank = 0;
  int rank_lo = 0;        // a rank that glm.fit() cannot fall below
  double ll = -std::numeric_limits<double>::infinity();
  double dev = std::numeric_limits<double>::infinity();
  double ub = std::numeric_limits<double>::infinity();  // certain upper bound on the
                                                         // maximised log-likelihood
  bool ok = false;        // the fit has coefficients and a log-likelihood
  // Where the working weights do not depend on the means: Hinv is the
  // inverse of the model's fixed information, factored afresh (0) or
  // updated from such an inverse by that many exact identities (a
  // downdate, a bordering); -1: Hinv is not known to be that inverse.
  int fixed_updates = -1;
  bool clean = false;     // converged without boundary means or step halving
  bool tight = false;     // converged to the tight tolerance
  // The point of a fit by Fisher scoring without cross products (empty
  // after any other fit): the means at beta, each row's term of the
  // quasi-score a (y - mu) (d mu / d eta) / V (0 in rows of weight 0), and
  // the quasi-score over cols there (their sums; the deviance is dev);
  // where the working weights depend on the means also d mu / d eta (0 in
  // rows of weight 0; empty elsewhere).  A fit that starts from beta, or
  // from beta with columns added at 0, takes its first step from them, as
  // it would from its own pass.
  arma::vec at_mu, at_z, at_mu_eta, at_score;
  bool has_point(arma::uword n) const {
    return at_mu.n_elem == n && at_z.n_elem == n && n > 0;
  }
};
using fit_ptr = std::shared_ptr<const search_fit>;

class search_fitter {
 public:
  search_fitter(const search_input& input, const search_likelihood& likelihood);
  ~search_fitter();
  search_fitter(const search_fitter&) = delete;
  search_fitter& operator=(const search_fitter&) = delete;

  // Fits the model of columns `cols` by Newton steps from beta0 (or, when
  // null or invalid, from glm's starting means), first with the
  // approximate inverse information Hinv0 when given (chord steps), with
  // fresh cross products whenever the steps slow down.  Converged when the
  // Newton decrement g' Hinv g falls below the convergence tolerance in
  // deviance units, epsilon * (deviance + 0.1) (enough for a bound), or a
  // thousandth of it when `tight` (for a criterion to rank).
  // `from` (general families): a fit with a point (search_fit::has_point())
  // whose coefficients are beta0's, or beta0's less columns at 0 in beta0.
  // `dev_near`: the deviance of a neighbouring model (inf: none), which
  // scales the first convergence tests until the fit's own is formed.
  // `hinv0_updates` (>= 0): Hinv0 is the inverse of the model's fixed
  // information, updated that many times since a factor
  // (search_fit::fixed_updates), and serves as the model's own.
  void fit(const std::vector<int>& cols, const arma::vec* beta0, const arma::mat* Hinv0,
           search_fit& out, bool tight = false, const search_fit* from = nullptr,
           double dev_near = std::numeric_limits<double>::infinity(), int hinv0_updates = -1);
  // Fits U less a term, starting from the one-step deletion estimate.
  void fit_without(const search_fit& U, int term, search_fit& out);
  // Fits L plus a term from L's coefficients (0 for the new columns).
  void fit_with(const search_fit& L, int term, search_fit& out);
  // The criterion of a fitted model as glm() gives it (inf if none), and
  // its rank.
  double criterion(const search_fit& f, int& rank);
  // Whether criterion() takes a clean fit's own log-likelihood (fitted to
  // the tight tolerance); otherwise it refits the model from glm's own
  // start: where the log-likelihood need not be concave in the
  // coefficients, or glm() may stop on an invalid step that a warm start
  // avoids.
  bool scores_own_fits() const;
  // A certain upper bound on the log-likelihood of every model whose
  // columns are among cols that needs no fit of them (inf where the family
  // has none; -inf where none of those models has a valid linear
  // predictor): for a subtree whose upper model has no clean fit.
  double span_bound(const std::vector<int>& cols);
  // The bound of a clean refit of cols from beta0 (when given) for an
  // upper model whose fit is not clean: Newton's method under the Gamma
  // log link (inf elsewhere, or where it does not converge).
  double refit_bound(const std::vector<int>& cols, const arma::vec* beta0);
  // Wald statistic of a term in the fit U (0 when U has no usable inverse
  // information).
  double wald(const search_fit& U, int term) const;
  // True when the columns `cols` (rows of positive weight) are clearly of
  // full column rank, with a margin well above the fitter's tolerances.
  bool clearly_full_rank(const std::vector<int>& cols);

  std::int64_t fits() const { return fits_.load(std::memory_order_relaxed); }

 private:
  const search_input* in;
  const search_likelihood* lik;
  arma::vec eta, mu, eta_try, mu_try, g, delta, beta_try, sw, zs, rhs;
  arma::mat block, gram, H, hinv_work;
  std::vector<const double*> terms_x;    // predict(): columns of nonzero coefficients
  std::vector<double> terms_b;           // and their coefficients
  std::vector<const double*> gram_cols;  // scaled_gram(): the model's columns
  alias_factor factor;                   // invert(): the factor of the information
  glm_workspace gws;
  fit_problem gpr;        // the general fitter's problem, pointed at a model's columns
  negbin_result nbr;
  response_levels nb_levels;  // the response's distinct counts (theta estimated)
  arma::vec gscore, wk, me;
  arma::mat info_work;
  search_fit probe;
  search_fit refit_work;  // refit_bound()'s fit
  std::atomic<std::int64_t> fits_{0};  // read by other threads for a limit

  double offset_at(arma::uword i) const { return in->offset.n_elem > 0 ? in->offset[i] : 0.0; }
  double predict(const std::vector<int>& cols, const arma::vec& beta, arma::vec& e, arma::vec& m);
  double loglik(const arma::vec& m) const;
  void cross_products(const std::vector<int>& cols, bool with_z);
  void scaled_gram(const std::vector<int>& cols, bool with_z);
  bool invert(const arma::mat& Hm, search_fit& out);
  void score(const std::vector<int>& cols);
  bool boundary_means() const;
  std::vector<int> columns_with(const std::vector<int>& cols, int term) const;
  std::vector<arma::uword> positions(const std::vector<int>& cols, int term) const;

  // The general fitter's part (search_fitter_general.cpp).
  void fit_general(const std::vector<int>& cols, const arma::vec* beta0, const arma::mat* Hinv0,
                   search_fit& out, bool tight, const search_fit* from, double dev_near,
                   int hinv0_updates);
  bool run_general(const std::vector<int>& cols, const arma::vec* beta0, double epsilon);
  bool chord_general(const std::vector<int>& cols, const arma::vec& beta0, const arma::mat& Hinv0,
                     search_fit& out, double tol, bool exact_info, const search_fit* from,
                     bool keep_point, double dev_near);
  bool start_at(const std::vector<int>& cols, const search_fit& from);
  bool fixed_inverse(const std::vector<int>& cols);
  bool no_valid_eta(const std::vector<int>& cols);
  double gamma_log_newton_bound(const std::vector<int>& cols, const arma::vec* beta0);
  void fixed_block(const std::vector<int>& cols);
  bool fixed_update_ok(const std::vector<int>& cols, const arma::mat& Hinv) const;
  bool first_step(const std::vector<int>& cols, const arma::mat& Hinv, arma::vec& beta);
  bool normal_fit(const std::vector<int>& cols, const arma::vec& beta0, const arma::mat& Hinv,
                  search_fit& out, double tol);
  bool bordered_inverse(const search_fit& L, const std::vector<int>& cols);
  bool border_blocks(const search_fit& L, const std::vector<int>& added, arma::mat& C,
                     arma::mat& D);
  bool bordered_from(const search_fit& L, const std::vector<arma::uword>& index,
                     const std::vector<bool>& is_new, const arma::mat& C, const arma::mat& D);
  // fit_with() of the general families: L's model with the term's columns
  // (cols, L's and the new ones) from beta (L's coefficients, 0 for the
  // new columns)
  void fit_with_general(const search_fit& L, const std::vector<int>& cols, const arma::vec& beta,
                        search_fit& out);
  bool point_pass(double& dev, bool& has_dev);
  void gaussian_point(double& dev);
  bool gamma_log_point(double& dev);
  void gamma_log_means();
  double pass_deviance(const double* m) const;
  double general_loglik(const double* m, double dev);
  double dispersion_loglik(const double* m, double dev) const;
  double general_bound(const search_fit& f, const double* e, const double* m);
  double bound_given(const search_fit& f, double lam2, const double* m);
  double general_criterion(const search_fit& f, int& rank);
};

// The largest log-likelihood of Gamma models whose deviance is at least
// `dev`, over the shape (weights summing to sum_w, sum w log y given):
// the bound of search_likelihood for the Gamma family.
double gamma_profile_loglik(double dev, double sum_w, double sum_w_log_y);

#endif
