// Two-sided bootstrap test of the Pearson dispersion against 1.  Row indices
// come from R's random-number stream through Armadillo's randi().
#include "glm.h"
#include "boot_pval.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

// [[Rcpp::export]]
double boot_pval_cpp(const arma::mat& X, const arma::vec& y, const std::string& family, int B) {
  const arma::uword n = X.n_rows;
  int count = 0;

  if (B >= 1) {
    // A response of another length would be cut short or read past its end
    // depending on which rows are drawn; refuse it before drawing anything.
    if (n >= 1 && y.n_elem != n) {
      std::ostringstream msg;
      msg << "boot_pval_cpp(): incompatible size; expected " << n << "x1"
          << ", got " << y.n_elem << "x1";
      throw std::logic_error(msg.str());
    }
    const int hi = static_cast<int>(n) - 1;
    const double nd = static_cast<double>(n);
    for (int r = 0; r < B; ++r) {
      const arma::uvec idx = arma::randi<arma::uvec>(n, arma::distr_param(0, hi));
      const arma::mat Xb = X.rows(idx);
      const arma::vec yb = y.elem(idx);
      const arma::vec mu = irls_fit(Xb, yb, family, fixed_maxit, fixed_tol);
      if (mu.is_empty()) continue;
      const double x2 = pearson_stat_cpp(yb, mu, family);
      if (x2 / nd >= 1.0) ++count;
    }
  }

  const double q = static_cast<double>(count) / static_cast<double>(B);
  return 2.0 * std::min(q, 1.0 - q);
}
