// Scores a list of submodels (column subsets of one design matrix): Pearson
// risk, a chi-square or bootstrap p-value of the Pearson statistic, and BIC.
#include "glm.h"
#include "boot_pval.h"
#include "family.h"
#include "submodel_columns.h"
#include "submodel_scores.h"

// [[Rcpp::export]]
Rcpp::List eval_submodels_cpp(const arma::mat& X, const arma::vec& y, const std::string& family,
                              const Rcpp::List& subsets, const std::string& method, int B) {
  const int n = X.n_rows;
  const bool chi_square = (method == "chi-square");
  const arma::uword K = subsets.size();
  submodel_table scores = new_submodel_table(K);

  // Storage reused from submodel to submodel.
  arma::uvec cols;
  arma::mat Xsub;
  irls_workspace fit;
  boot_buffers boot;
  arma::uvec rows;
  const bool poisson = family_rules::is_poisson(family);
  response_terms y_terms;
  compute_response_terms(y, poisson, y_terms);

  for (arma::uword i = 0; i < K; ++i) {
    submodel_columns(subsets, i, cols);
    const int L = cols.n_elem;
    check_columns(cols, X.n_cols);
    copy_columns(X, cols, Xsub);

    if (!irls_fit_into(Xsub, y, family, fixed_maxit, fixed_tol, fit, &y_terms)) {
      score_failed_fit(scores, i);
      continue;
    }

    const double x2 = pearson_stat_cpp(y, fit.mu, family);
    score_fitted(scores, i, x2, glm_loglik_given(y, fit.mu, poisson, y_terms.log_gamma_y1), L,
                 n);
    if (chi_square) {
      scores.pval[i] = chisq_pval(x2, n, L);
    } else {
      scores.pval[i] = boot_pval_with(Xsub, y, family, B, boot, rows);
    }
  }

  return submodel_scores(scores);
}
