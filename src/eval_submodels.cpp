// Scores a list of submodels (column subsets of one design matrix): Pearson
// risk, a chi-square or bootstrap p-value of the Pearson statistic, and BIC,
// on any number of threads.  On the main thread the submodels' column
// numbers are converted, in list order, up to the first that fails; the
// submodels before it are fitted and scored on the threads; then the main
// thread walks the list in order: it rethrows the first submodel's
// exception, computes the chi-square p-values, or runs each bootstrap test
// (itself threaded) so that R's stream runs on from submodel to submodel
// as in a submodel-by-submodel evaluation, whatever the thread count.
#include "glm.h"
#include "boot_pval.h"
#include "parallel_run.h"
#include "submodel_columns.h"
#include "submodel_scores.h"

#include <utility>

namespace {

Rcpp::List eval_submodels_on(const arma::mat& X, const arma::vec& y, legacy_family_id family,
                             const Rcpp::List& subsets, const std::string& method, int B,
                             int threads) {
  const int n = X.n_rows;
  const bool chi_square = (method == "chi-square");
  const arma::uword K = subsets.size();
  submodel_table scores = new_submodel_table(K);

  // Column indices, in list order, up to the first element that fails.
  std::vector<arma::uvec> cols;
  cols.reserve(K);
  std::exception_ptr list_error;
  for (arma::uword i = 0; i < K; ++i) {
    arma::uvec c;
    try {
      submodel_columns(subsets, i, c);
      check_columns(c, X.n_cols);
    } catch (...) {
      list_error = std::current_exception();
      break;
    }
    cols.push_back(std::move(c));
  }
  const int K_ok = static_cast<int>(cols.size());

  // Fits and statistics of those submodels, on the threads.
  std::vector<char> fitted(K_ok, 0);
  std::vector<double> x2(K_ok, 0.0);
  std::vector<double> loglik(K_ok, 0.0);
  std::vector<std::exception_ptr> errors;
  const int T = threads_for(threads, K_ok);
  std::vector<arma::mat> xsub(T);
  std::vector<irls_workspace> fit(T);
  response_terms y_terms;
  compute_response_terms(y, family, y_terms);
  parallel_run(
      K_ok, T,
      [&](int i, int w) {
        copy_columns(X, cols[i], xsub[w]);
        if (!irls_fit_into(xsub[w], y, family, fixed_maxit, fixed_tol, fit[w], &y_terms)) return;
        x2[i] = pearson_stat_of(y, fit[w].mu, family);
        loglik[i] = glm_loglik_given(y, fit[w].mu, family, y_terms.log_gamma_y1);
        fitted[i] = 1;
      },
      []() {}, errors);

  // Results in list order, on the main thread.
  arma::mat Xsub;
  boot_par_buffers boot;
  for (int i = 0; i < K_ok; ++i) {
    if (errors[i]) std::rethrow_exception(errors[i]);
    if (!fitted[i]) {
      score_failed_fit(scores, i);
      continue;
    }
    const int L = cols[i].n_elem;
    score_fitted(scores, i, x2[i], loglik[i], L, n);
    if (chi_square) {
      scores.pval[i] = chisq_pval(x2[i], n, L);
    } else {
      copy_columns(X, cols[i], Xsub);
      scores.pval[i] = boot_pval_par(Xsub, y, family, B, threads, boot);
    }
  }
  if (list_error) std::rethrow_exception(list_error);

  return submodel_scores(scores);
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List eval_submodels_cpp(const arma::mat& X, const arma::vec& y, const std::string& family,
                              const Rcpp::List& subsets, const std::string& method, int B) {
  return eval_submodels_on(X, y, legacy_family(family), subsets, method, B, 1);
}

// [[Rcpp::export]]
Rcpp::List eval_submodels_par_cpp(const arma::mat& X, const arma::vec& y,
                                  const std::string& family, const Rcpp::List& subsets,
                                  const std::string& method, int B, int threads) {
  check_threads(threads);
  return eval_submodels_on(X, y, legacy_family(family), subsets, method, B, threads);
}
