// The three scores of a submodel, shared by the single- and multi-threaded
// submodel evaluations.
#ifndef VELBRINOX_SUBMODEL_SCORES_H
#define VELBRINOX_SUBMODEL_SCORES_H

#include "velbrinox_types.h"

#include <algorithm>
#include <limits>

// Scores of a submodel whose fit failed.
inline void score_failed_fit(arma::uword i, arma::vec& pearson_risk, arma::vec& pval,
                             arma::vec& bic) {
  pearson_risk[i] = std::numeric_limits<double>::quiet_NaN();
  pval[i] = 0.0;
  bic[i] = std::numeric_limits<double>::infinity();
}

// Two-sided chi-square p-value of the Pearson statistic x2 of a submodel of
// L columns fitted to n rows.  Calls into R: main thread only.
inline double chisq_pval(double x2, int n, int L) {
  const double df = static_cast<double>(n - L);
  const double lower = R::pchisq(x2, df, 1, 0);
  const double upper = R::pchisq(x2, df, 0, 0);
  return 2.0 * std::min(lower, upper);
}

inline Rcpp::List submodel_scores(const arma::vec& pearson_risk, const arma::vec& pval,
                                  const arma::vec& bic) {
  return Rcpp::List::create(Rcpp::Named("pearson_risk") = pearson_risk,
                            Rcpp::Named("pval") = pval,
                            Rcpp::Named("bic") = bic);
}

#endif
