// R's generator state through .Random.seed in the global environment.
#include "rng_state.h"

#include <algorithm>

std::vector<int> rng_save() {
  PutRNGstate();
  SEXP seed = Rf_findVarInFrame(R_GlobalEnv, Rf_install(".Random.seed"));
  // A seed that is missing or not an integer vector gives an empty state, which rng_restore()
  // ignores.
  if (TYPEOF(seed) != INTSXP) return std::vector<int>();
  return std::vector<int>(INTEGER(seed), INTEGER(seed) + XLENGTH(seed));
}

void rng_restore(const std::vector<int>& state) {
  if (state.empty()) return;
  SEXP seed = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(state.size())));
  std::copy(state.begin(), state.end(), INTEGER(seed));
  Rf_defineVar(Rf_install(".Random.seed"), seed, R_GlobalEnv);
  UNPROTECT(1);
  // Draws use R's internal state, so without this reload they would ignore the seed just defined.
  GetRNGstate();
}
