// Parts of an iteratively reweighted least-squares fit that the general
// fitter (glm_core.cpp) and the search's fitter (search_fitter.cpp) share:
// glm's start from the family's starting means, the sum of coefficients
// times columns that makes the linear predictor, and the cross products of
// the weighted design.  Each is one fixed order of operations, so that the
// two fitters form the same numbers alike.
#ifndef VELBRINOX_IRLS_PARTS_H
#define VELBRINOX_IRLS_PARTS_H

#include "family.h"
#include "weighted_gram.h"

#include <algorithm>
#include <type_traits>
#include <vector>

// Runs body(dist, link) with the family's distribution as a compile-time
// constant (std::integral_constant<family_id, D>, which converts to
// family_id) and its link as one too where it is the identity or the log
// link (otherwise the link_id itself).  The glm_rules functions the body
// calls on them then have their switches decided by the compiler: one loop
// over the rows, compiled once per distribution and kind of link, with the
// arithmetic (and its bits) of the loop written for any family.  The other
// links call the maths library (pnorm, exp, ...), beside which their switch
// costs little.
template <family_id D, class Body>
void with_link_constant(link_id link, Body& body) {
  using dist = std::integral_constant<family_id, D>;
  switch (link) {
    case link_id::identity: body(dist{}, std::integral_constant<link_id, link_id::identity>{}); break;
    case link_id::log: body(dist{}, std::integral_constant<link_id, link_id::log>{}); break;
    default: body(dist{}, link); break;
  }
}
template <class Body>
void with_family_constants(family_id dist, link_id link, Body&& body) {
  switch (dist) {
    case family_id::binomial: with_link_constant<family_id::binomial>(link, body); break;
    case family_id::poisson: with_link_constant<family_id::poisson>(link, body); break;
    case family_id::gaussian: with_link_constant<family_id::gaussian>(link, body); break;
    case family_id::gamma: with_link_constant<family_id::gamma>(link, body); break;
    case family_id::inverse_gaussian:
      with_link_constant<family_id::inverse_gaussian>(link, body);
      break;
    case family_id::negative_binomial:
      with_link_constant<family_id::negative_binomial>(link, body);
      break;
  }
}
template <class Body>
void with_family_constants(const glm_family& f, Body&& body) {
  with_family_constants(f.dist, f.link, body);
}

// glm's start: eta = linkfun(m0) and mu = linkinv(eta) for every row, m0
// the row's starting mean (mustart when given, else the family's
// start_mean() of y and trials).  Returns false when, without mustart, a
// row's eta is not finite: glm() stops there (the gaussian family's start
// mu = y under the log or inverse link where y is 0).
bool start_from_means(family_id dist, link_id link, const double* y, const double* trials,
                      const double* mustart, arma::uword n, double* eta, double* mu);

// eta[i] += sum_j x[j][i] * b[j] for rows r0 <= i < r1, the columns added in
// order j = 0, 1, ..., k - 1 to each row (four columns a pass over the rows,
// two rows at a time where SSE2 is available: the same bits as one column
// at a time).
void add_columns(double* eta, const double* const* x, const double* b, std::size_t k,
                 arma::uword r0, arma::uword r1);

// Rows per block of the weighted design whose cross products are added at once.
constexpr arma::uword gram_block_rows = 256;

// The cross products of [X S, zs] into the upper triangle of gram (qq x qq,
// qq = the number of columns rounded up to a multiple of 4; column p is X'S zs
// when zs is given): X the columns x[j] (n rows), each times colscale[j]
// when colscale is given, S = diag(s).  A block of gram_block_rows rows at a
// time: weigh(r0, r1) is called first to write s and zs of rows [r0, r1),
// then the block's weighted rows are written into `block` and their cross
// products added by accumulate_gram() (one sum over all rows in order).
template <class Weigh>
void weighted_cross_products(const std::vector<const double*>& x, const double* colscale,
                             const double* s, const double* zs, arma::uword n, arma::mat& block,
                             arma::mat& gram, Weigh weigh) {
  const arma::uword p = x.size();
  const arma::uword q = zs != nullptr ? p + 1 : p;
  const arma::uword qq = (q + 3) / 4 * 4;
  gram.zeros(qq, qq);
  if (block.n_rows != gram_block_rows || block.n_cols != qq) block.set_size(gram_block_rows, qq);
  for (arma::uword r0 = 0; r0 < n; r0 += gram_block_rows) {
    const arma::uword r1 = std::min(n, r0 + gram_block_rows);
    weigh(r0, r1);
    const arma::uword rows = r1 - r0;
    const arma::uword rows_even = rows + (rows & 1u);
    const double* sb = s + r0;
    for (arma::uword j = 0; j < p; ++j) {
      const double* xj = x[j] + r0;
      double* to = block.colptr(j);
      if (colscale != nullptr) {
        const double sc = colscale[j];
        for (arma::uword i = 0; i < rows; ++i) to[i] = (xj[i] * sc) * sb[i];
      } else {
        for (arma::uword i = 0; i < rows; ++i) to[i] = xj[i] * sb[i];
      }
      if (rows_even != rows) to[rows] = 0.0;
    }
    if (zs != nullptr) {
      double* to = block.colptr(p);
      std::copy(zs + r0, zs + r1, to);
      if (rows_even != rows) to[rows] = 0.0;
    }
    for (arma::uword j = q; j < qq; ++j) {
      std::fill(block.colptr(j), block.colptr(j) + rows_even, 0.0);
    }
    accumulate_gram(block.memptr(), gram_block_rows, rows_even, qq, gram.memptr());
  }
}

#endif
