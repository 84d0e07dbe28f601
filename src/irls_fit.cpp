// Iteratively reweighted least squares for the Poisson (log) and binomial
// (logit) families.
#include "glm.h"
#include "legacy_rules.h"
#include "weigh_rows.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

// Means bounded into the fitter's range, in place.
void clamp_in_place(arma::vec& mu, legacy_family_id family) {
  for (arma::uword i = 0; i < mu.n_elem; ++i) {
    mu[i] = legacy_rules::bound_mean_fit(mu[i], family);
  }
}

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

// Rows taken together by one pass over the data: the block of X read and the
// block of the weighted design written stay in cache from one step of the
// pass to the next.  The count is a multiple of 16.
arma::uword rows_per_block(arma::uword p) {
  const arma::uword target = 16384 / (p == 0 ? 1 : p);
  return std::max<arma::uword>(256, target - target % 16);
}

}  // namespace

bool irls_fit_into(const arma::mat& X, const arma::vec& y, legacy_family_id family,
                   int maxit, double tol, irls_workspace& ws, const response_terms* start) {
  const arma::uword n = X.n_rows;
  const arma::uword p = X.n_cols;
  if (!(n > p)) return false;

  const arma::uword len = y.n_elem;

  arma::vec& mu = ws.mu;
  arma::vec& eta = ws.eta;
  if (start != nullptr && start->start_mu.n_elem == len && start->start_eta.n_elem == len) {
    mu = start->start_mu;
    eta = start->start_eta;
  } else {
    start_values(y, family, mu, eta);
  }
  if (maxit <= 0) {
    clamp_in_place(mu, family);
    return true;
  }

  // s, zs and Xs are written in full before they are read; beta is written
  // by every successful solve before it is read.
  ws.s.set_size(len);
  ws.zs.set_size(len);
  check_rows_match(X, ws.s);
  ws.Xs.set_size(n, p);
  arma::vec& beta = ws.beta;
  arma::vec& beta_old = ws.beta_old;
  beta.set_size(p);
  beta_old.zeros(p);

  const arma::uword block = rows_per_block(p);
  for (arma::uword r0 = 0; r0 < n; r0 += block) {
    weigh_rows(X, y, family, r0, std::min(n, r0 + block), ws);
  }

  for (int k = 0;;) {
    // Xs and zs are rebuilt every iteration, so the solve may overwrite them.
    if (!ls_solve(ws.Xs, ws.zs, beta, ws.solve, ws.xs_max, ws.zs_max)) return false;

    const double D = arma::norm(beta - beta_old);
    const double R = arma::norm(beta_old);
    bool done = tol * (R + tol) > D;
    if (!done) {
      beta_old = beta;
      ++k;
      done = k == maxit;
    }

    // The new means, and unless the fit stops here, the next weighted
    // system, in one pass over the rows (weigh_rows() bounds the means).
    eta = X * beta;
    for (arma::uword r0 = 0; r0 < n; r0 += block) {
      const arma::uword r1 = std::min(n, r0 + block);
      for (arma::uword i = r0; i < r1; ++i) {
        mu[i] = legacy_rules::inverse_link(eta[i], family);
      }
      if (!done) weigh_rows(X, y, family, r0, r1, ws);
    }
    if (done) {
      clamp_in_place(mu, family);
      return true;
    }
  }
}

arma::vec irls_fit(const arma::mat& X, const arma::vec& y, const std::string& family,
                   int maxit, double tol) {
  irls_workspace ws;
  if (!irls_fit_into(X, y, legacy_family(family), maxit, tol, ws)) return arma::vec();
  return std::move(ws.mu);
}
