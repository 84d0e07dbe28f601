// The bootstrap dispersion test, shared by the submodel evaluation and the
// multi-threaded entry points.
#ifndef VELBRINOX_BOOT_PVAL_H
#define VELBRINOX_BOOT_PVAL_H

#include "glm.h"
#include <string>

double boot_pval_cpp(const arma::mat& X, const arma::vec& y, const std::string& family, int B);

// Storage of one replicate's fit: the resampled design and response and the
// fitter's workspace, reused from replicate to replicate.
struct boot_buffers {
  arma::mat Xb;
  arma::vec yb;
  response_terms start;  // the fitter's start values of yb
  irls_workspace fit;
};

// What is done before the first draw when B >= 1: the checks, with their
// messages (a response whose length differs from the rows of X, and X
// without rows: the error of randi() for an empty range), then the start
// values of y (y_terms.start_mu and start_eta), which every replicate
// gathers for its rows.
void boot_prepare(const arma::mat& X, const arma::vec& y, const std::string& family, int B,
                  response_terms& y_terms);

// Draws one replicate's n row numbers from R's stream, as
// randi<uvec>(n, distr_param(0, n - 1)) draws them.  Main thread only; n >= 1.
void boot_draw_rows(arma::uword n, arma::uword* idx);

// Fits the replicate on rows idx of (X, y); true when it is counted (its
// fit succeeded and its Pearson dispersion is at least 1).  y_terms holds
// the start values of y (boot_prepare()), which the replicate's rows take.
// Touches no R object, so it may run on any thread.
bool boot_replicate_counts(const arma::mat& X, const arma::vec& y, const std::string& family,
                           const response_terms& y_terms, const arma::uword* idx,
                           boot_buffers& buf);

// 2 min(q, 1 - q) with q = count / B.
double boot_pval_from_count(int count, int B);

// boot_pval_cpp() on caller-owned buffers (idx holds one replicate's rows).
double boot_pval_with(const arma::mat& X, const arma::vec& y, const std::string& family, int B,
                      boot_buffers& buf, arma::uvec& idx);

#endif
