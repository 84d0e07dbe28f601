// Scores a list of submodels (column subsets of one design matrix): Pearson
// risk, a chi-square or bootstrap p-value of the Pearson statistic, and BIC.
#include "glm.h"
#include "boot_pval.h"
#include "submodel_columns.h"
#include "submodel_scores.h"

#include <cmath>

// [[Rcpp::export]]
Rcpp::List eval_submodels_cpp(const arma::mat& X, const arma::vec& y, const std::string& family,
                              const Rcpp::List& subsets, const std::string& method, int B) {
  const int n = X.n_rows;
  const double nd = static_cast<double>(n);
  const double log_n = std::log(nd);
  const bool chi_square = (method == "chi-square");
  const arma::uword K = subsets.size();

  arma::vec pearson_risk(K, arma::fill::zeros);
  arma::vec pval(K, arma::fill::zeros);
  arma::vec bic(K, arma::fill::zeros);

  // Storage reused from submodel to submodel.
  arma::uvec cols;
  arma::mat Xsub;
  irls_workspace fit;
  boot_buffers boot;
  arma::uvec rows;

  for (arma::uword i = 0; i < K; ++i) {
    submodel_columns(subsets, i, cols);
    const int L = cols.n_elem;
    check_columns(cols, X.n_cols);
    copy_columns(X, cols, Xsub);

    if (!irls_fit_into(Xsub, y, family, fixed_maxit, fixed_tol, fit)) {
      score_failed_fit(i, pearson_risk, pval, bic);
      continue;
    }

    const double x2 = pearson_stat_cpp(y, fit.mu, family);
    pearson_risk[i] = x2 / nd;
    const double loglik = glm_loglik_cpp(y, fit.mu, family);
    bic[i] = -2.0 * loglik + static_cast<double>(L) * log_n;

    if (chi_square) {
      pval[i] = chisq_pval(x2, n, L);
    } else {
      pval[i] = boot_pval_with(Xsub, y, family, B, boot, rows);
    }
  }

  return submodel_scores(pearson_risk, pval, bic);
}
