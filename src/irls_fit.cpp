// Iteratively reweighted least squares for the Poisson (log) and binomial
// (logit) families.
#include "glm.h"
#include "family.h"

#include <sstream>
#include <stdexcept>
#include <utility>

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

// clamp_mu() in place.
void clamp_in_place(arma::vec& mu, bool poisson) {
  for (arma::uword i = 0; i < mu.n_elem; ++i) {
    mu[i] = family_rules::bound_mean_fit(mu[i], poisson);
  }
}

}  // namespace

bool irls_fit_into(const arma::mat& X, const arma::vec& y, const std::string& family,
                   int maxit, double tol, irls_workspace& ws) {
  const arma::uword n = X.n_rows;
  const arma::uword p = X.n_cols;
  if (!(n > p)) return false;

  const bool poisson = family_rules::is_poisson(family);
  const arma::uword len = y.n_elem;

  arma::vec& mu = ws.mu;
  arma::vec& eta = ws.eta;
  mu.set_size(len);
  eta.set_size(len);
  for (arma::uword i = 0; i < len; ++i) {
    mu[i] = family_rules::start_mean(y[i], poisson);
    eta[i] = family_rules::link(mu[i], poisson);
  }
  if (maxit <= 0) {
    clamp_in_place(mu, poisson);
    return true;
  }

  // s and zs are written in full before they are read; beta is written by
  // every successful solve before it is read.  The working response z_i and
  // the bounded weight w_i are needed only for s_i and zs_i, so they live in
  // registers rather than in vectors of their own.
  arma::vec& s = ws.s;
  arma::vec& zs = ws.zs;
  arma::mat& Xs = ws.Xs;
  arma::vec& beta = ws.beta;
  arma::vec& beta_old = ws.beta_old;
  s.set_size(len);
  zs.set_size(len);
  Xs.set_size(n, p);
  beta.set_size(p);
  beta_old.zeros(p);

  for (int k = 0;;) {
    for (arma::uword i = 0; i < len; ++i) {
      const double m = family_rules::bound_mean_fit(mu[i], poisson);
      const double d = family_rules::variance(m, poisson);
      mu[i] = m;
      const double w = family_rules::bound_weight(d);
      const double z = eta[i] + (y[i] - m) / d;
      s[i] = std::sqrt(w);
      zs[i] = s[i] * z;
    }

    check_rows_match(X, s);
    for (arma::uword j = 0; j < p; ++j) {
      Xs.col(j) = X.col(j) % s;
    }

    // Xs and zs are rebuilt every iteration, so the solve may overwrite them.
    if (!ls_solve(Xs, zs, beta, ws.solve)) return false;

    eta = X * beta;
    for (arma::uword i = 0; i < len; ++i) {
      mu[i] = family_rules::inverse_link(eta[i], poisson);
    }

    const double D = arma::norm(beta - beta_old);
    const double R = arma::norm(beta_old);
    if (tol * (R + tol) > D) {
      clamp_in_place(mu, poisson);
      return true;
    }

    beta_old = beta;
    ++k;
    if (k == maxit) {
      clamp_in_place(mu, poisson);
      return true;
    }
  }
}

arma::vec irls_fit(const arma::mat& X, const arma::vec& y, const std::string& family,
                   int maxit, double tol) {
  irls_workspace ws;
  if (!irls_fit_into(X, y, family, maxit, tol, ws)) return arma::vec();
  return std::move(ws.mu);
}
