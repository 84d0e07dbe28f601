// Copies chosen columns of a design matrix into a matrix of their own.
#ifndef VELBRINOX_SELECT_COLUMNS_H
#define VELBRINOX_SELECT_COLUMNS_H

#include "velbrinox_types.h"
#include <stdexcept>

// The columns cols (0-based, in order, repeats allowed) of X.  A column
// number of p or more raises std::out_of_range "Mat::elem(): index out of
// bounds", as Armadillo's own selection does.  Armadillo's selection forms
// column pointers into the storage of its result even when that has no rows
// (a reference through a null pointer); with no rows there is nothing to
// copy, so such a design gets its column numbers checked and is built empty.
inline arma::mat select_columns(const arma::mat& X, const arma::uvec& cols) {
  if (X.n_rows > 0) return X.cols(cols);
  for (arma::uword j = 0; j < cols.n_elem; ++j) {
    if (cols[j] >= X.n_cols) throw std::out_of_range("Mat::elem(): index out of bounds");
  }
  return arma::mat(0, cols.n_elem);
}

#endif
