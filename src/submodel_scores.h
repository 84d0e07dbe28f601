// The table of submodel scores, shared by the single- and multi-threaded
// submodel evaluations.
#ifndef VELBRINOX_SUBMODEL_SCORES_H
#define VELBRINOX_SUBMODEL_SCORES_H

#include "glm.h"

#include <algorithm>
#include <limits>

// One row per submodel; the p-value is set by the evaluation's method.
struct submodel_table {
  arma::vec pearson_risk;
  arma::vec pval;
  arma::vec bic;
};

inline submodel_table new_submodel_table(arma::uword K) {
  return submodel_table{arma::vec(K, arma::fill::zeros), arma::vec(K, arma::fill::zeros),
                        arma::vec(K, arma::fill::zeros)};
}

// Scores of a submodel whose fit failed.
inline void score_failed_fit(submodel_table& t, arma::uword i) {
  t.pearson_risk[i] = std::numeric_limits<double>::quiet_NaN();
  t.pval[i] = 0.0;
  t.bic[i] = std::numeric_limits<double>::infinity();
}

// Pearson risk and BIC of a submodel of L columns fitted to n rows, from its
// Pearson statistic x2 and log-likelihood.
inline void score_fitted(submodel_table& t, arma::uword i, double x2, double loglik, int L,
                         int n) {
  t.pearson_risk[i] = x2 / static_cast<double>(n);
  t.bic[i] = bic_from_loglik(loglik, L, n);
}

// Two-sided chi-square p-value of the Pearson statistic x2 of a submodel of
// L columns fitted to n rows.  Calls into R: main thread only.
inline double chisq_pval(double x2, int n, int L) {
  const double df = static_cast<double>(n - L);
  const double lower = R::pchisq(x2, df, 1, 0);
  const double upper = R::pchisq(x2, df, 0, 0);
  return 2.0 * std::min(lower, upper);
}

inline Rcpp::List submodel_scores(const submodel_table& t) {
  return Rcpp::List::create(Rcpp::Named("pearson_risk") = t.pearson_risk,
                            Rcpp::Named("pval") = t.pval,
                            Rcpp::Named("bic") = t.bic);
}

#endif
