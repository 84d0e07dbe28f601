// Fits of many submodels (column subsets of one fit problem) and the
// parametric bootstrap of a model's Pearson dispersion, on the general core.
#include "problem_r.h"
#include "negbin_fit.h"
#include "parallel_run.h"
#include "unit_random.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Column numbers (1-based, R's) of element k of `subsets`, checked against p.
std::vector<arma::uword> submodel_columns_of(const Rcpp::List& subsets, R_xlen_t k,
                                             arma::uword p) {
  SEXP s = VECTOR_ELT(subsets, k);
  if (TYPEOF(s) != INTSXP) {
    std::ostringstream msg;
    msg << "submodel " << (k + 1) << " must be an integer vector of column numbers";
    throw std::invalid_argument(msg.str());
  }
  const int* v = INTEGER(s);
  const R_xlen_t len = Rf_xlength(s);
  std::vector<arma::uword> cols(static_cast<std::size_t>(len));
  for (R_xlen_t j = 0; j < len; ++j) {
    if (v[j] == NA_INTEGER || v[j] < 1 || static_cast<arma::uword>(v[j]) > p) {
      std::ostringstream msg;
      msg << "submodel " << (k + 1) << " names column " << (v[j] == NA_INTEGER ? -1 : v[j])
          << ", but the design has columns 1 to " << p;
      throw std::invalid_argument(msg.str());
    }
    cols[j] = static_cast<arma::uword>(v[j] - 1);
  }
  return cols;
}

}  // namespace

// Fits every submodel of `subsets` (a list of integer vectors of 1-based
// column numbers of problem$X) as glm.fit() would (the negative binomial
// with theta estimated as MASS::glm.nb() would, theta estimated for each
// submodel), on up to `threads` threads, and returns per submodel: whether
// glm.fit() would have stopped (its message in "failure", "" otherwise),
// converged (for theta estimated: also that theta and the fit settled
// within maxit alternations), rank, iterations, deviance, log-likelihood
// (as logLik() of the fit gives it; for the quasi families, which have
// none, the Poisson or binomial one of the fitted means), Pearson
// statistic (the negative binomial's at the theta of its last IRLS fit, as
// residuals() of glm.nb() takes it), theta (NaN unless estimated) and
// whether its estimation reached theta.ml()'s iteration limit or was
// truncated at zero (glm.nb()'s warnings), nobs,
// residual degrees of freedom, the aliased columns (1-based, in a list),
// whether the fit stopped at a boundary value and whether it has fitted
// means at the family's boundary (rates 0, probabilities 0 or 1: glm's
// warning of separation).  Interruptible.
// [[Rcpp::export]]
Rcpp::List submodel_fits_cpp(const Rcpp::List& problem, const Rcpp::List& subsets, int threads) {
  check_threads(threads);
  r_fit_problem rp;
  read_fit_problem(problem, rp);
  const fit_problem& base = rp.pr;
  const arma::uword p = base.X.p();
  const R_xlen_t K = subsets.size();
  std::vector<std::vector<arma::uword>> cols(static_cast<std::size_t>(K));
  for (R_xlen_t k = 0; k < K; ++k) cols[k] = submodel_columns_of(subsets, k, p);

  // the Poisson and binomial log-likelihoods (also of the quasi families)
  // take each row's response-only part from `constant`, computed once
  const family_id dist = base.family.dist;
  const bool counts = dist == family_id::poisson || dist == family_id::binomial;
  const bool theta_fit = base.family.entry->dispersion == dispersion_kind::theta;
  arma::vec constant;
  if (counts) loglik_constants(base, constant);
  const int nobs = nobs_of(base);

  std::vector<int> failure(K, 0), rank(K, 0), iter(K, 0), converged(K, 0), boundary(K, 0),
      separated(K, 0), theta_limit(K, 0), theta_truncated(K, 0);
  std::vector<double> deviance(K, nan_value), loglik(K, nan_value), pearson(K, nan_value),
      theta(K, nan_value);
  std::vector<std::vector<int>> aliased(K);
  const int T = threads_for(threads, static_cast<int>(K));
  std::vector<glm_workspace> ws(T);
  // each worker's problem, pointed at a submodel's columns in turn
  std::vector<fit_problem> prs(T, base);
  for (fit_problem& pr : prs) pr.start = nullptr;
  std::vector<std::exception_ptr> errors;
  parallel_run(
      static_cast<int>(K), T,
      [&](int k, int w) {
        fit_problem& pr = prs[w];
        pr.X.cols.resize(cols[k].size());
        for (std::size_t j = 0; j < cols[k].size(); ++j) pr.X.cols[j] = base.X.cols[cols[k][j]];
        glm_workspace& fit = ws[w];
        negbin_result nb;
        if (!(theta_fit ? negbin_fit_run(pr, fit, nb) : glm_fit_run(pr, fit))) {
          failure[k] = static_cast<int>(fit.failure);
          return;
        }
        converged[k] = fit.converged && !nb.alternation_limit;
        boundary[k] = fit.boundary;
        separated[k] = (fit.warnings & warn_boundary_means) != 0;
        rank[k] = fit.rank;
        iter[k] = fit.iter;
        deviance[k] = fit.deviance;
        if (theta_fit) {
          theta[k] = nb.theta;
          theta_limit[k] = nb.theta_limit;
          theta_truncated[k] = nb.theta_truncated;
          loglik[k] = nb.loglik;
          pr.family.theta = nb.fit_theta;
        } else {
          loglik[k] = counts ? loglik_with(pr, fit.mu.memptr(), constant.memptr())
                             : family_loglik(pr, fit.mu.memptr(), fit.deviance);
        }
        pearson[k] = pearson_of(pr, fit.mu.memptr());
        for (std::size_t j = 0; j < cols[k].size(); ++j) {
          if (fit.aliased[j]) aliased[k].push_back(static_cast<int>(cols[k][j]) + 1);
        }
      },
      [] {}, errors, true);
  for (R_xlen_t k = 0; k < K; ++k) {
    if (errors[k]) std::rethrow_exception(errors[k]);
  }

  Rcpp::CharacterVector failure_r(K);
  Rcpp::List aliased_r(K);
  Rcpp::IntegerVector df(K);
  for (R_xlen_t k = 0; k < K; ++k) {
    failure_r[k] = fit_failure_message(static_cast<fit_failure>(failure[k]));
    aliased_r[k] = Rcpp::IntegerVector(aliased[k].begin(), aliased[k].end());
    df[k] = failure[k] != 0 ? NA_INTEGER : nobs - rank[k];
  }
  return Rcpp::List::create(
      Rcpp::Named("failure") = failure_r,
      Rcpp::Named("converged") = Rcpp::LogicalVector(converged.begin(), converged.end()),
      Rcpp::Named("rank") = Rcpp::IntegerVector(rank.begin(), rank.end()),
      Rcpp::Named("iter") = Rcpp::IntegerVector(iter.begin(), iter.end()),
      Rcpp::Named("deviance") = Rcpp::NumericVector(deviance.begin(), deviance.end()),
      Rcpp::Named("loglik") = Rcpp::NumericVector(loglik.begin(), loglik.end()),
      Rcpp::Named("pearson") = Rcpp::NumericVector(pearson.begin(), pearson.end()),
      Rcpp::Named("theta") = Rcpp::NumericVector(theta.begin(), theta.end()),
      Rcpp::Named("theta_limit") = Rcpp::LogicalVector(theta_limit.begin(), theta_limit.end()),
      Rcpp::Named("theta_truncated") =
          Rcpp::LogicalVector(theta_truncated.begin(), theta_truncated.end()),
      Rcpp::Named("nobs") = nobs, Rcpp::Named("df_residual") = df,
      Rcpp::Named("aliased") = aliased_r,
      Rcpp::Named("boundary") = Rcpp::LogicalVector(boundary.begin(), boundary.end()),
      Rcpp::Named("separated") = Rcpp::LogicalVector(separated.begin(), separated.end()));
}

// Parametric bootstrap of the Pearson dispersion of the model on columns
// `columns` (1-based) of problem$X, fitted with coefficients `start` and
// means `mu` (and, for the negative binomial, theta `theta`; NaN takes the
// problem's): replicates first, first + 1, ..., first + B - 1 of the unit
// seeded with `seed` (src/unit_random.h) each draw a response from the
// fitted model, on the thread that refits it from `start`, with up to
// `threads` threads.  A negative binomial with theta estimated is refitted
// as MASS::glm.nb() fits it, theta estimated anew, and its X2 taken at the
// theta of its last IRLS fit (as glm.nb()'s Pearson residuals); a replicate
// whose theta does not settle (it grows without bound where the replicate
// shows no overdispersion) still counts.  Returns the B dispersions
// X2 / (nobs - rank) of the refits, NaN where a refit failed, did not
// converge or lost rank.  The result depends only on (seed, first, B) and
// the data, not on the thread count or on how a unit's replicates are split
// into calls; R's random-number stream is not used.  Interruptible.
// [[Rcpp::export]]
Rcpp::NumericVector dispersion_boot_cpp(const Rcpp::List& problem, const Rcpp::IntegerVector& columns,
                                        const Rcpp::NumericVector& start,
                                        const Rcpp::NumericVector& mu, int B, int threads,
                                        double seed, double first, double theta) {
  check_threads(threads);
  if (B < 0 || B == NA_INTEGER) throw std::invalid_argument("B must be a count of at least 0");
  if (!(seed >= 0.0 && seed < 4294967296.0 && seed == std::floor(seed))) {
    throw std::invalid_argument("`seed` must be a whole number from 0 to 2^32 - 1");
  }
  if (!(first >= 0.0 && first + B <= 4294967296.0 && first == std::floor(first))) {
    throw std::invalid_argument("`first` must be a whole number from 0 to 2^32 - B");
  }
  r_fit_problem rp;
  read_fit_problem(problem, rp);
  fit_problem base = rp.pr;
  const arma::uword n = base.X.n;
  const arma::uword p_all = base.X.p();
  Rcpp::List one(1);
  one[0] = columns;
  const std::vector<arma::uword> cols = submodel_columns_of(one, 0, p_all);
  design_view X;
  X.n = n;
  for (arma::uword c : cols) X.cols.push_back(base.X.cols[c]);
  base.X = X;
  const arma::uword p = cols.size();
  if (static_cast<arma::uword>(start.size()) != p) {
    throw std::invalid_argument("`start` must hold one coefficient per column of the model");
  }
  if (static_cast<arma::uword>(mu.size()) != n) {
    throw std::invalid_argument("`mu` must hold one fitted mean per observation");
  }
  for (arma::uword i = 0; i < n; ++i) {
    if (!glm_rules::valid_mu(base.family.dist, mu[i])) {
      throw std::invalid_argument("`mu` must hold valid fitted means of the family");
    }
  }
  base.start = start.begin();
  base.mustart = nullptr;
  const int nobs = nobs_of(base);
  const bool estimate_theta = base.family.entry->dispersion == dispersion_kind::theta;
  // the theta the responses are drawn with
  const double draw_theta = std::isnan(theta) ? base.family.theta : theta;
  if (base.family.dist == family_id::negative_binomial && !(draw_theta > 0.0)) {
    throw std::invalid_argument("`theta` must be the fitted model's theta, a positive number");
  }
  if (dispersion_test_of(*base.family.entry) == dispersion_test_kind::none) {
    throw std::invalid_argument("the family has no fixed dispersion to bootstrap");
  }

  Rcpp::NumericVector out(B);
  if (B == 0) return out;
  double* outp = out.begin();
  const int T = threads_for(threads, B);
  std::vector<std::vector<double>> ys(T, std::vector<double>(n));  // each worker's response
  std::vector<glm_workspace> ws(T);
  std::vector<fit_problem> prs(T, base);  // each worker's, pointed at its response
  std::vector<std::exception_ptr> errors;
  const double* m = mu.begin();
  const std::uint64_t unit_seed = static_cast<std::uint64_t>(seed);
  const std::uint64_t index0 = static_cast<std::uint64_t>(first);
  parallel_run(
      B, T,
      [&](int t, int w) {
        unit_stream rng(unit_seed, index0 + static_cast<std::uint64_t>(t));
        double* ystar = ys[w].data();
        for (arma::uword i = 0; i < n; ++i) {
          ystar[i] = unit_random_response(rng, base.family.dist, m[i], base.trials[i], draw_theta);
        }
        fit_problem& pr = prs[w];
        pr.y = ystar;
        glm_workspace& fit = ws[w];
        bool ok;
        if (estimate_theta) {
          negbin_result nb;
          ok = negbin_fit_run(pr, fit, nb) && nb.fit_theta > 0.0;
          pr.family.theta = nb.fit_theta;
        } else {
          ok = glm_fit_run(pr, fit);
        }
        double d = nan_value;
        if (ok && fit.converged && static_cast<arma::uword>(fit.rank) == p && nobs > fit.rank) {
          d = pearson_of(pr, fit.mu.memptr()) / static_cast<double>(nobs - fit.rank);
        }
        outp[t] = d;
      },
      [] {}, errors, true);
  for (int t = 0; t < B; ++t) {
    if (errors[t]) std::rethrow_exception(errors[t]);
  }
  return out;
}
