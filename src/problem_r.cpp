// Reading a fit problem from R and writing a fit back.
#include "problem_r.h"
#include "irls_parts.h"
#include "value_checks.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace {

[[noreturn]] void bad(const std::string& what) {
  throw std::invalid_argument("malformed fit problem: " + what);
}

SEXP element(const Rcpp::List& problem, const char* name, bool required) {
  SEXP names = Rf_getAttrib(problem, R_NamesSymbol);
  if (names != R_NilValue) {
    for (R_xlen_t k = 0; k < Rf_xlength(problem); ++k) {
      if (std::string(CHAR(STRING_ELT(names, k))) == name) return VECTOR_ELT(problem, k);
    }
  }
  if (required) bad(std::string("element `") + name + "` is missing");
  return R_NilValue;
}

// A double vector of length n (or, when optional, NULL).
Rcpp::NumericVector double_vector(const Rcpp::List& problem, const char* name, R_xlen_t n,
                                  bool optional) {
  SEXP x = element(problem, name, !optional);
  if (optional && x == R_NilValue) return Rcpp::NumericVector(0);
  if (TYPEOF(x) != REALSXP || Rf_xlength(x) != n) {
    std::ostringstream msg;
    msg << "`" << name << "` must be a double vector of length " << n;
    bad(msg.str());
  }
  return Rcpp::NumericVector(x);
}

bool all_finite(SEXP v) { return ::all_finite(REAL_RO(v), Rf_xlength(v)); }

// glm_rules::response_error() of the first response outside the family's
// range, or nullptr; compiled per family (a family that takes any response
// reads none).
const char* first_response_error(const glm_family& f, const double* y, R_xlen_t n) {
  const char* msg = nullptr;
  with_family_constants(f, [&](auto dist, auto) {
    for (R_xlen_t i = 0; i < n && msg == nullptr; ++i) msg = glm_rules::response_error(dist, y[i]);
  });
  return msg;
}

}  // namespace

void read_fit_problem(const Rcpp::List& problem, r_fit_problem& out) {
  SEXP X = element(problem, "X", true);
  if (TYPEOF(X) != REALSXP || !Rf_isMatrix(X)) bad("`X` must be a double matrix");
  // read in place (REAL_RO: a wrapper of another vector is not copied)
  out.X = X;
  const R_xlen_t n = Rf_nrows(X);
  const R_xlen_t p = Rf_ncols(X);
  if (n > std::numeric_limits<int>::max() / 2) bad("`X` has too many rows");
  if (!all_finite(X)) bad("`X` must hold finite numbers only");
  out.y = double_vector(problem, "y", n, false);
  out.weights = double_vector(problem, "weights", n, false);
  out.trials = double_vector(problem, "trials", n, false);
  const bool has_offset = element(problem, "offset", false) != R_NilValue;
  const bool has_start = element(problem, "start", false) != R_NilValue;
  const bool has_mustart = element(problem, "mustart", false) != R_NilValue;
  const bool has_etastart = element(problem, "etastart", false) != R_NilValue;
  out.offset = double_vector(problem, "offset", n, true);
  out.start = double_vector(problem, "start", p, true);
  out.mustart = double_vector(problem, "mustart", n, true);
  out.etastart = double_vector(problem, "etastart", n, true);
  if (!all_finite(out.y)) bad("`y` must hold finite numbers only");
  if (!all_finite(out.weights) || !all_finite(out.trials)) {
    bad("`weights` and `trials` must hold finite numbers only");
  }
  const double* w = out.weights.begin();
  const double* m = out.trials.begin();
  for (R_xlen_t i = 0; i < n; ++i) {
    if (w[i] < 0.0 || m[i] < 0.0) bad("weights must not be negative");
  }
  if (has_offset && !all_finite(out.offset)) bad("`offset` must hold finite numbers only");
  if (has_start && !all_finite(out.start)) bad("`start` must hold finite numbers only");
  if (has_mustart && !all_finite(out.mustart)) bad("`mustart` must hold finite numbers only");
  if (has_etastart && !all_finite(out.etastart)) bad("`etastart` must hold finite numbers only");

  SEXP fam = element(problem, "family", true);
  if (TYPEOF(fam) != STRSXP || Rf_xlength(fam) != 1 || STRING_ELT(fam, 0) == NA_STRING) {
    bad("`family` must be a single family name");
  }
  SEXP link = element(problem, "link", false);
  if (link != R_NilValue &&
      (TYPEOF(link) != STRSXP || Rf_xlength(link) != 1 || STRING_ELT(link, 0) == NA_STRING)) {
    bad("`link` must be a single link name");
  }
  SEXP theta = element(problem, "theta", false);
  if (theta != R_NilValue && (TYPEOF(theta) != REALSXP || Rf_xlength(theta) != 1)) {
    bad("`theta` must be a single number");
  }
  SEXP maxit = element(problem, "maxit", true);
  SEXP epsilon = element(problem, "epsilon", true);
  SEXP intercept = element(problem, "intercept", true);
  if (TYPEOF(maxit) != INTSXP || Rf_xlength(maxit) != 1 || INTEGER(maxit)[0] < 1 ||
      INTEGER(maxit)[0] == NA_INTEGER) {
    bad("`maxit` must be a positive integer");
  }
  if (TYPEOF(epsilon) != REALSXP || Rf_xlength(epsilon) != 1 || !(REAL(epsilon)[0] > 0.0) ||
      !std::isfinite(REAL(epsilon)[0])) {
    bad("`epsilon` must be a positive number");
  }
  if (TYPEOF(intercept) != LGLSXP || Rf_xlength(intercept) != 1 ||
      LOGICAL(intercept)[0] == NA_LOGICAL) {
    bad("`intercept` must be TRUE or FALSE");
  }

  fit_problem& pr = out.pr;
  pr.X.n = static_cast<arma::uword>(n);
  pr.X.cols.resize(static_cast<std::size_t>(p));
  for (R_xlen_t j = 0; j < p; ++j) {
    pr.X.cols[j] = n > 0 ? REAL_RO(X) + j * n : nullptr;
  }
  pr.y = out.y.begin();
  pr.weights = out.weights.begin();
  pr.trials = out.trials.begin();
  pr.offset = has_offset ? out.offset.begin() : nullptr;
  pr.start = has_start ? out.start.begin() : nullptr;
  pr.mustart = has_mustart ? out.mustart.begin() : nullptr;
  pr.etastart = has_etastart ? out.etastart.begin() : nullptr;
  pr.family = family_from_name(CHAR(STRING_ELT(fam, 0)),
                               link == R_NilValue ? "" : CHAR(STRING_ELT(link, 0)),
                               theta == R_NilValue ? NAN : REAL(theta)[0]);
  pr.control.maxit = INTEGER(maxit)[0];
  pr.control.epsilon = REAL(epsilon)[0];
  pr.intercept = LOGICAL(intercept)[0] == TRUE;
  const char* msg = first_response_error(pr.family, pr.y, n);
  if (msg != nullptr) throw std::invalid_argument(msg);
}

namespace {

double na_if_nan(double x) { return std::isnan(x) ? NA_REAL : x; }

// What the pass over the rows sums besides the vectors, each in row order
// in extended precision, as R's sum() forms it.
struct row_sums {
  double pearson;     // the Pearson statistic (prior weights, variance function)
  double loglik;      // loglik_sum's value
  double null_dev;    // null_deviance_sum's value (NaN where the null model is refitted)
  int nobs;           // rows of non-zero prior weight
};

// A named list of `size` R values built one at a time: each value is stored
// in the list (and so protected) before the next one is made.
class list_builder {
 public:
  explicit list_builder(R_xlen_t size) : out_(size), names_(size) {}
  void add(const char* name, SEXP value) {
    out_[k_] = value;
    names_[k_] = name;
    ++k_;
  }
  Rcpp::List done() {
    if (k_ != out_.size()) throw std::logic_error("list_builder: wrong number of elements");
    out_.attr("names") = names_;
    return out_;
  }

 private:
  Rcpp::List out_;
  Rcpp::CharacterVector names_;
  R_xlen_t k_ = 0;
};

// The result's vectors and the sums of the statistics in one pass over the
// rows, compiled per family (with_family_constants()), each sum in a local
// variable; the null deviance is summed unless the null model is refitted.
// Each row is read before it is written, so the fit may have run in the
// vectors (result_vectors).
row_sums result_rows(const fit_problem& pr, const glm_workspace& ws, result_vectors& out) {
  const weight_sums sums = weight_sums_of(pr);
  // counts that are not whole numbers are the R layer's to warn of
  loglik_sum loglik(pr, ws.deviance, sums.w);
  null_deviance_sum null_sum(pr, sums);
  const bool refit = null_model_refit(pr);
  const bool with_loglik = pr.family.entry->likelihood;
  double* fitted = REAL(out.fitted);
  double* lp = REAL(out.lp);
  double* ww = REAL(out.ww);
  double* resid = REAL(out.resid);
  long double pearson = 0.0, ll = 0.0, null_dev = 0.0;
  int nobs = 0;
  with_family_constants(pr.family, [&](auto dist, auto link) {
    for (arma::uword i = 0; i < pr.X.n; ++i) {
      const double mu = ws.mu[i], eta = ws.eta[i];
      const double w = ws.working_weight(i);
      const double r = (pr.y[i] - mu) / glm_rules::mu_eta_given(link, eta, mu);
      fitted[i] = mu;
      lp[i] = eta;
      ww[i] = w;
      resid[i] = r;
      pearson += pearson_term(pr, i, mu, dist);
      if (with_loglik) {
        // (a term of 0, such as the gaussian one of a unit weight, leaves the sum as it is)
        const double t = loglik.term(dist, i, mu);
        if (t != 0.0) ll += t;
      }
      if (!refit) null_dev += null_sum.term(dist, i);
      nobs += pr.weights[i] != 0.0;
    }
  });
  return {static_cast<double>(pearson), loglik.value_of(ll),
          refit ? NAN : static_cast<double>(null_dev), nobs};
}

}  // namespace

Rcpp::List fit_to_r(const r_fit_problem& rp, const glm_workspace& ws, result_vectors& vecs) {
  const fit_problem& pr = rp.pr;
  const arma::uword p = pr.X.p();

  Rcpp::NumericVector coef(p);
  Rcpp::LogicalVector aliased(p);
  for (arma::uword j = 0; j < p; ++j) {
    aliased[j] = ws.aliased[j] != 0;
    coef[j] = ws.aliased[j] ? NA_REAL : ws.coef[j];
  }
  arma::mat cov = unscaled_covariance(ws, p);
  Rcpp::NumericMatrix cov_r(p, p);
  for (arma::uword k = 0; k < p * p; ++k) cov_r[k] = na_if_nan(cov[k]);
  SEXP dn = Rf_getAttrib(rp.X, R_DimNamesSymbol);
  if (dn != R_NilValue && VECTOR_ELT(dn, 1) != R_NilValue) {
    SEXP cn = VECTOR_ELT(dn, 1);
    coef.attr("names") = cn;
    aliased.attr("names") = cn;
    cov_r.attr("dimnames") = Rcpp::List::create(cn, cn);
  }

  const row_sums rows = result_rows(pr, ws, vecs);
  const bool refit = null_model_refit(pr);
  glm_workspace ws_null;
  bool null_converged = true;
  const double null_dev =
      refit ? null_deviance_of(pr, ws, ws_null, &null_converged) : rows.null_dev;
  // the fit's warnings, then those of the null model's refit, as glm() gives them
  std::vector<std::string> warnings = fit_warning_messages(ws.warnings, ws.warn_iter, pr.family.dist,
                                                             &ws.step_warnings);
  if (ws_null.warnings != 0) {
    for (const std::string& w : fit_warning_messages(ws_null.warnings, ws_null.warn_iter, pr.family.dist,
                                                        &ws_null.step_warnings)) {
      warnings.push_back(w);
    }
  }
  if (!null_converged) warnings.push_back(fit_warning_messages(warn_null_not_converged, 0, pr.family.dist)[0]);

  using Rcpp::wrap;
  list_builder out(20);
  out.add("coefficients", coef);
  out.add("aliased", aliased);
  out.add("rank", wrap(ws.rank));
  out.add("cov_unscaled", cov_r);
  out.add("fitted_values", vecs.fitted);
  out.add("linear_predictors", vecs.lp);
  out.add("working_weights", vecs.ww);
  out.add("working_residuals", vecs.resid);
  out.add("iter", wrap(ws.iter));
  out.add("converged", wrap(ws.converged));
  out.add("boundary", wrap(ws.boundary));
  out.add("deviance", wrap(ws.deviance));
  out.add("null_deviance", wrap(null_dev));
  out.add("pearson", wrap(rows.pearson));
  out.add("loglik", wrap(rows.loglik));
  out.add("nobs", wrap(rows.nobs));
  out.add("df_residual", wrap(rows.nobs - ws.rank));
  out.add("df_null", wrap(rows.nobs - (pr.intercept ? 1 : 0)));
  out.add("warnings", wrap(warnings));
  out.add("qr_steps", wrap(ws.qr_steps));
  return out.done();
}

// The Pearson X2 of a fit's working weights w and working residuals r as
// summary.glm() forms it, sum(w * r^2) by R's sum() (in row order, in
// extended precision), over the rows of positive (or NaN) weight where the
// sum over all rows is not a number (adding the zero terms leaves a sum as
// it is); and the number of residuals that are not NA (logLik.glm()'s
// nobs).  One pass, without R's temporaries.
// [[Rcpp::export]]
Rcpp::List working_pearson_cpp(const Rcpp::NumericVector& w, const Rcpp::NumericVector& r) {
  const R_xlen_t n = w.size();
  if (r.size() != n) throw std::invalid_argument("working_pearson_cpp(): lengths differ");
  const double* wp = w.begin();
  const double* rp = r.begin();
  long double all = 0.0;
  int not_na = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    all += wp[i] * (rp[i] * rp[i]);
    not_na += !std::isnan(rp[i]);
  }
  double x2 = static_cast<double>(all);
  if (std::isnan(x2)) {
    long double used = 0.0;
    for (R_xlen_t i = 0; i < n; ++i) {
      if (!(wp[i] <= 0.0)) used += wp[i] * (rp[i] * rp[i]);
    }
    x2 = static_cast<double>(used);
  }
  return Rcpp::List::create(Rcpp::Named("x2") = x2, Rcpp::Named("n_resid") = not_na);
}

// The family table (family.h) for the R layer's checks, family objects and
// methods: one row per family, its links as a comma-separated list.
// [[Rcpp::export]]
Rcpp::DataFrame family_table_cpp() {
  Rcpp::CharacterVector name(family_count), r_name(family_count), r_package(family_count),
      r_function(family_count), default_link(family_count), links(family_count),
      dispersion(family_count), theta(family_count);
  Rcpp::CharacterVector dispersion_methods(family_count), quasi(family_count),
      with_likelihood(family_count), overdispersed(family_count);
  Rcpp::LogicalVector likelihood(family_count), grouped(family_count), whole_counts(family_count),
      submodels(family_count), search(family_count), dispersion_test(family_count);
  Rcpp::IntegerVector extra_df(family_count);
  for (int k = 0; k < family_count; ++k) {
    const family_entry& fe = family_table[k];
    name[k] = fe.name;
    r_name[k] = fe.r_name[0] != '\0' ? Rcpp::String(fe.r_name) : Rcpp::String(NA_STRING);
    r_package[k] = fe.r_package;
    r_function[k] = fe.r_function;
    std::string ls;
    for (const link_info& li : link_table) {
      if (li.id == fe.default_link) default_link[k] = li.name;
      if (fe.links & link_bit(li.id)) ls += (ls.empty() ? "" : ",") + std::string(li.name);
    }
    links[k] = ls;
    dispersion[k] = fe.dispersion == dispersion_kind::one         ? "one"
                    : fe.dispersion == dispersion_kind::estimated ? "estimated"
                                                                  : "theta";
    theta[k] = fe.dist != family_id::negative_binomial         ? "none"
               : fe.dispersion == dispersion_kind::theta ? "estimated"
                                                         : "given";
    // dispersion_test(): its methods ("" for none) and the families of its advice
    const dispersion_test_kind dt = dispersion_test_of(fe);
    dispersion_methods[k] = dt == dispersion_test_kind::chisq_and_bootstrap ? "chi-square,bootstrap"
                            : dt == dispersion_test_kind::bootstrap          ? "bootstrap"
                                                                             : "";
    const family_entry* rel[3] = {quasi_version(fe), likelihood_version(fe),
                                  overdispersed_version(fe)};
    quasi[k] = rel[0] != nullptr ? Rcpp::String(rel[0]->name) : Rcpp::String(NA_STRING);
    with_likelihood[k] = rel[1] != nullptr ? Rcpp::String(rel[1]->name) : Rcpp::String(NA_STRING);
    overdispersed[k] = rel[2] != nullptr ? Rcpp::String(rel[2]->name) : Rcpp::String(NA_STRING);
    likelihood[k] = fe.likelihood;
    extra_df[k] = fe.extra_df;
    // responses as binomial()$initialize reads them: proportions with
    // trials, 0/1, factors, cbind(successes, failures)
    grouped[k] = fe.dist == family_id::binomial;
    // a likelihood of whole counts only (dpois()): other counts warn, as in glm()
    whole_counts[k] = fe.dist == family_id::poisson && fe.likelihood;
    submodels[k] = fe.submodels;
    search[k] = fe.search;
    dispersion_test[k] = fe.dispersion_test;
  }
  return Rcpp::DataFrame::create(
      Rcpp::Named("family") = name, Rcpp::Named("r_name") = r_name,
      Rcpp::Named("r_package") = r_package, Rcpp::Named("r_function") = r_function,
      Rcpp::Named("default_link") = default_link, Rcpp::Named("links") = links,
      Rcpp::Named("dispersion") = dispersion, Rcpp::Named("theta") = theta,
      Rcpp::Named("dispersion_methods") = dispersion_methods, Rcpp::Named("quasi_family") = quasi,
      Rcpp::Named("likelihood_family") = with_likelihood,
      Rcpp::Named("overdispersed_family") = overdispersed,
      Rcpp::Named("likelihood") = likelihood, Rcpp::Named("extra_df") = extra_df,
      Rcpp::Named("grouped") = grouped, Rcpp::Named("whole_counts") = whole_counts,
      Rcpp::Named("submodels") = submodels, Rcpp::Named("search") = search,
      Rcpp::Named("dispersion_test") = dispersion_test,
      Rcpp::Named("stringsAsFactors") = false);
}

// The first response value outside the family's range, as an error message
// (glm's wording), or NULL when all are valid.
// [[Rcpp::export]]
SEXP family_response_error_cpp(const std::string& family, const Rcpp::NumericVector& y) {
  const char* msg = first_response_error(glm_family(family_entry_of(family).dist), y.begin(), y.size());
  return msg != nullptr ? Rcpp::wrap(std::string(msg)) : R_NilValue;
}
