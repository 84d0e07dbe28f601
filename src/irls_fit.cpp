// Iteratively reweighted least squares for the Poisson (log) and binomial
// (logit) families.
#include "glm.h"
#include "family.h"

#include <sstream>
#include <stdexcept>

arma::vec clamp_mu(const arma::vec& mu, const std::string& family) {
  const bool poisson = family_rules::is_poisson(family);
  arma::vec out(mu.n_elem, arma::fill::none);
  for (arma::uword i = 0; i < mu.n_elem; ++i) {
    out[i] = family_rules::bound_mean_fit(mu[i], poisson);
  }
  return out;
}

namespace {

// The weighted design needs one weight per row of X; the message is the one
// Armadillo gives for a column-wise product of mismatched sizes.
void check_rows_match(const arma::mat& X, const arma::vec& s) {
  if (X.n_rows != s.n_elem) {
    std::ostringstream msg;
    msg << "each_col(): incompatible size; expected " << X.n_rows << "x1"
        << ", got " << s.n_elem << 'x' << 1;
    throw std::logic_error(msg.str());
  }
}

}  // namespace

arma::vec irls_fit(const arma::mat& X, const arma::vec& y, const std::string& family,
                   int maxit, double tol) {
  const arma::uword n = X.n_rows;
  const arma::uword p = X.n_cols;
  if (!(n > p)) return arma::vec();

  const bool poisson = family_rules::is_poisson(family);
  const arma::uword len = y.n_elem;

  arma::vec mu(len, arma::fill::none);
  arma::vec eta(len, arma::fill::none);
  for (arma::uword i = 0; i < len; ++i) {
    mu[i] = family_rules::start_mean(y[i], poisson);
    eta[i] = family_rules::link(mu[i], poisson);
  }
  if (maxit <= 0) return clamp_mu(mu, family);

  arma::vec z(len, arma::fill::zeros);
  arma::vec w(len, arma::fill::zeros);
  arma::vec beta(p, arma::fill::zeros);
  arma::vec beta_old(p, arma::fill::zeros);
  arma::vec s(len, arma::fill::none);
  arma::vec zs(len, arma::fill::none);
  arma::mat Xs(n, p, arma::fill::none);

  for (int k = 0;;) {
    for (arma::uword i = 0; i < len; ++i) {
      const double m = family_rules::bound_mean_fit(mu[i], poisson);
      const double d = family_rules::variance(m, poisson);
      mu[i] = m;
      w[i] = family_rules::bound_weight(d);
      z[i] = eta[i] + (y[i] - m) / d;
      s[i] = std::sqrt(w[i]);
      zs[i] = s[i] * z[i];
    }

    check_rows_match(X, s);
    for (arma::uword j = 0; j < p; ++j) {
      Xs.col(j) = X.col(j) % s;
    }

    if (!arma::solve(beta, Xs, zs, arma::solve_opts::no_approx)) return arma::vec();

    eta = X * beta;
    for (arma::uword i = 0; i < len; ++i) {
      mu[i] = family_rules::inverse_link(eta[i], poisson);
    }

    const double D = arma::norm(beta - beta_old);
    const double R = arma::norm(beta_old);
    if (tol * (R + tol) > D) return clamp_mu(mu, family);

    beta_old = beta;
    ++k;
    if (k == maxit) return clamp_mu(mu, family);
  }
}
