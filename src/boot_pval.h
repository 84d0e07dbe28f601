// The bootstrap dispersion test of the original entry points, on any number
// of threads, shared by the submodel evaluation.
#ifndef VELBRINOX_BOOT_PVAL_H
#define VELBRINOX_BOOT_PVAL_H

#include "glm.h"
#include <string>
#include <vector>

double boot_pval_cpp(const arma::mat& X, const arma::vec& y, const std::string& family, int B);

// Storage of one replicate's fit: the resampled design and response and the
// fitter's workspace, reused from replicate to replicate.
struct boot_buffers {
  arma::mat Xb;
  arma::vec yb;
  response_terms start;  // the fitter's start values of yb
  irls_workspace fit;
};

// Storage of a bootstrap test, reused across calls (submodels).
struct boot_par_buffers {
  std::vector<boot_buffers> fit;   // one per thread
  std::vector<arma::uword> rows;   // row numbers of the block being fitted
  std::vector<arma::uword> next;   // row numbers of the block being drawn
  std::vector<char> counted;       // per replicate of the block
};

// The bootstrap test with the replicates fitted on up to `threads` threads
// (one: on the calling thread).  The result, any error and R's
// random-number stream afterwards do not depend on the thread count.
double boot_pval_par(const arma::mat& X, const arma::vec& y, legacy_family_id family, int B,
                     int threads, boot_par_buffers& buf);

#endif
