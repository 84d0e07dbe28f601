// The scaled Cholesky factorisation with alias detection that both fitters
// use on their weighted cross products: the general fitter (glm_core.cpp)
// to solve a step, the search's fitter (search_fitter.cpp) to invert the
// information of a model.
//
// The symmetric p x p matrix G (its upper triangle is read) is scaled to a
// unit diagonal, Gs = D G D with D = diag(1 / sqrt(G_jj)), and factored
// Gs = U'U over the columns taken in order: column j's part of U solves
// U'v = Gs(active, j), and what remains of Gs(j, j), t_j = Gs_jj - v'v, is
// the squared sine of column j with the span of the active columns before
// it.  A column whose t_j is at most the alias tolerance is aliased (left
// out of U), as is a column without weight (G_jj = 0).
#ifndef VELBRINOX_ALIAS_CHOLESKY_H
#define VELBRINOX_ALIAS_CHOLESKY_H

#include "velbrinox_types.h"

#include <vector>

// How the columns are decided.
struct alias_rule {
  // A column whose squared sine t_j is at most this is aliased.  Both
  // fitters take 1e-10: glm.fit()'s own rule (a norm ratio below 1e-7 in its
  // QR, squared 1e-14) lies far below it, so that the rounding of the normal
  // equations (about 1e-16 times the condition of the scaled system) does
  // not lift a column that glm.fit() calls aliased above it, except in
  // systems so badly conditioned that the general fitter hands them to the
  // orthogonal solve by its condition estimate; the columns between the two
  // tolerances are for the caller to refer to glm.fit()'s own solve.
  double alias_tol = 1e-10;
  // The first t_j: the scaled diagonal as computed, (G_jj d_j) d_j, or its
  // exact value 1 (unit_diagonal).  The two differ by rounding only (a few
  // units in the last place).  The general fitter takes the first
  // and the search's fitter the second; each fitter's results, to the bit,
  // depend on its choice (a Newton iteration that stops at a tolerance
  // passes differences in the last bits of a step on to the coefficients).
  bool unit_diagonal = false;
  // When given (p flags, 1 = aliased): decisions made before by an
  // orthogonal solve; a column with weight decided otherwise stops the
  // factorisation (the caller then solves by that solve again).
  const char* expected = nullptr;
};

// The factor and the decisions.  Storage is reused from call to call.
struct alias_factor {
  arma::vec d;                      // p scales 1 / sqrt(G_jj), 0 where G_jj = 0
  arma::mat C;                      // p x p; column a holds U's column of active[a]
                                    // (rows 0..a), the other elements unspecified
  std::vector<arma::uword> active;  // the columns not aliased, increasing
  arma::vec sine2;                  // p values t_j (0 for columns without weight)
};

// Factors the upper triangle of G (p x p, column-major with leading
// dimension ldg) into f.  Returns false, with f unspecified, when an
// element of the upper triangle is not finite or a decision differs from
// rule.expected.
bool factor_with_aliases(const double* G, arma::uword ldg, arma::uword p, const alias_rule& rule,
                         alias_factor& f);

#endif
