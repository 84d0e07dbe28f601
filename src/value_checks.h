// Checks of the values R hands to the compiled code: one pass over a
// vector or matrix each, for the R layer's argument checks and for the
// reading of fit problems.
#ifndef VELBRINOX_VALUE_CHECKS_H
#define VELBRINOX_VALUE_CHECKS_H

#include "velbrinox_types.h"

// Whether every one of the n values is finite (no NA, NaN or infinite value).
bool all_finite(const double* x, R_xlen_t n);

#endif
