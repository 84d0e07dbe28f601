// Conversion of a submodel's column numbers and extraction of its columns.
#include "submodel_columns.h"

#include <algorithm>
#include <stdexcept>

void submodel_columns(const Rcpp::List& subsets, arma::uword i, arma::uvec& cols) {
  const Rcpp::IntegerVector v(subsets[i]);
  const int L = v.size();
  cols.set_size(L);
  for (int j = 0; j < L; ++j) {
    // Unsigned arithmetic: 0, negative numbers and NA wrap to indices past p.
    cols[j] = static_cast<arma::uword>(v[j]) - 1u;
  }
}

void check_columns(const arma::uvec& cols, arma::uword p) {
  for (arma::uword j = 0; j < cols.n_elem; ++j) {
    if (cols[j] >= p) throw std::out_of_range("Mat::elem(): index out of bounds");
  }
}

void copy_columns(const arma::mat& X, const arma::uvec& cols, arma::mat& Xsub) {
  Xsub.set_size(X.n_rows, cols.n_elem);
  // Without rows there is nothing to copy, and no column storage to point at.
  if (X.n_rows == 0) return;
  for (arma::uword j = 0; j < cols.n_elem; ++j) {
    std::copy(X.colptr(cols[j]), X.colptr(cols[j]) + X.n_rows, Xsub.colptr(j));
  }
}
