// Copies chosen columns of a design matrix into a matrix of their own.
#ifndef VELBRINOX_SELECT_COLUMNS_H
#define VELBRINOX_SELECT_COLUMNS_H

#include "velbrinox_types.h"
#include <stdexcept>

// The columns cols (0-based, in order, repeats allowed) of X.  A column
// number of p or more raises std::out_of_range "Mat::elem(): index out of
// bounds", the error of Armadillo's own selection.  The numbers are checked
// here, before Armadillo copies anything, for two reasons:
// - Armadillo's matrix constructor from a selection allocates the result
//   and then checks the numbers; an error thrown there leaves a constructor
//   whose destructor never runs, and the allocation leaks;
// - with no rows, the selection forms column pointers into the (null)
//   storage of its result, which is undefined behaviour; with no rows there
//   is nothing to copy, so that design is built empty directly.
inline arma::mat select_columns(const arma::mat& X, const arma::uvec& cols) {
  for (arma::uword j = 0; j < cols.n_elem; ++j) {
    if (cols[j] >= X.n_cols) throw std::out_of_range("Mat::elem(): index out of bounds");
  }
  if (X.n_rows == 0) return arma::mat(0, cols.n_elem);
  return X.cols(cols);
}

#endif
