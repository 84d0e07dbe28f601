// The bootstrap dispersion test, shared by the submodel evaluation.
#ifndef VELBRINOX_BOOT_PVAL_H
#define VELBRINOX_BOOT_PVAL_H

#include "velbrinox_types.h"
#include <string>

double boot_pval_cpp(const arma::mat& X, const arma::vec& y, const std::string& family, int B);

#endif
