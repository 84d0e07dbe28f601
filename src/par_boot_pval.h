// The bootstrap dispersion test on several threads, with the result and R's
// random-number stream of the single-threaded test.
#ifndef VELBRINOX_PAR_BOOT_PVAL_H
#define VELBRINOX_PAR_BOOT_PVAL_H

#include "boot_pval.h"
#include <string>
#include <vector>

// Storage of a multi-threaded bootstrap, reused across calls (submodels).
struct boot_par_buffers {
  std::vector<boot_buffers> fit;   // one per thread
  std::vector<arma::uword> rows;   // row numbers of the block being fitted
  std::vector<arma::uword> next;   // row numbers of the block being drawn
  std::vector<char> counted;       // per replicate of the block
};

// Throws for a thread count below 1 (NA included).
void check_threads(int threads);

// boot_pval_cpp() with the replicates fitted on up to `threads` threads.
double boot_pval_par(const arma::mat& X, const arma::vec& y, const std::string& family, int B,
                     int threads, boot_par_buffers& buf);

#endif
