// Submodels as column subsets of one design matrix.
#ifndef VELBRINOX_SUBMODEL_COLUMNS_H
#define VELBRINOX_SUBMODEL_COLUMNS_H

#include "velbrinox_types.h"

// The 0-based column indices of element i of `subsets`, converted by Rcpp's
// coercion to integer (its error for types that do not convert).  Column
// numbers 0, negative numbers and NA wrap around to indices past any column
// count.  Calls into R: main thread only.
void submodel_columns(const Rcpp::List& subsets, arma::uword i, arma::uvec& cols);

// Throws what X.cols(cols) throws for an index at or past p.
void check_columns(const arma::uvec& cols, arma::uword p);

// Xsub = X.cols(cols), written into a buffer that the caller reuses; the
// indices must have passed check_columns().
void copy_columns(const arma::mat& X, const arma::uvec& cols, arma::mat& Xsub);

#endif
