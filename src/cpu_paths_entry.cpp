// R's access to the kernels' instruction-set paths (src/cpu_dispatch.h):
// tests and benchmarks run the same work on every path and compare.
#include "weighted_gram.h"

#include <Rcpp.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

cpu_path path_named(const std::string& name) {
  cpu_path path;
  if (!cpu_path_from_name(name, path)) {
    throw std::invalid_argument("`path` must be \"portable\", \"avx2_fma\" or \"avx512\"");
  }
  if (!cpu_path_available(path)) {
    throw std::invalid_argument("this CPU cannot run the path \"" + name + "\"");
  }
  return path;
}

// The cross products of A by the fitter's kernel on the path named, the
// rows of A passed in blocks of `block_rows` (A's columns padded with zero
// columns to a multiple of 4, as the fitter pads them), added to a qq x qq
// matrix whose elements all start at `start`.
std::vector<double> gram_on_path(const Rcpp::NumericMatrix& A, const std::string& path,
                                 int block_rows, double start) {
  const cpu_path on = path_named(path);
  if (block_rows < 1 || block_rows == NA_INTEGER) {
    throw std::invalid_argument("`block_rows` must be at least 1");
  }
  const std::size_t n = A.nrow(), q = A.ncol(), qq = (q + 3) / 4 * 4;
  const std::size_t br = static_cast<std::size_t>(block_rows);
  std::vector<double> block(br * qq, 0.0), G(qq * qq, start);
  for (std::size_t r0 = 0; r0 < n; r0 += br) {
    const std::size_t rows = std::min(br, n - r0);
    for (std::size_t j = 0; j < q; ++j) {
      std::copy(A.begin() + j * n + r0, A.begin() + j * n + r0 + rows, block.begin() + j * br);
    }
    accumulate_gram_on(on, block.data(), br, rows, qq, G.data());
  }
  return G;
}

}  // namespace

// The paths this CPU can run and the one in use; with a `use` other than
// "", makes the kernels use that path from now on (the value returned is
// then the path used before).
// [[Rcpp::export]]
Rcpp::List cpu_paths_cpp(const std::string& use) {
  const cpu_path before = current_cpu_path();
  if (!use.empty()) set_cpu_path(path_named(use));
  Rcpp::CharacterVector available;
  for (cpu_path p : available_cpu_paths()) available.push_back(cpu_path_name(p));
  return Rcpp::List::create(Rcpp::Named("available") = available,
                            Rcpp::Named("current") = cpu_path_name(before));
}

// A'A by the fitter's cross-product kernel on the path named, the rows of A
// passed in blocks of `block_rows`.  The lower triangle is filled from the
// upper.
// [[Rcpp::export]]
Rcpp::NumericMatrix gram_kernel_cpp(const Rcpp::NumericMatrix& A, const std::string& path,
                                    int block_rows) {
  const std::vector<double> G = gram_on_path(A, path, block_rows, 0.0);
  const std::size_t q = A.ncol(), qq = (q + 3) / 4 * 4;
  Rcpp::NumericMatrix out(q, q);
  for (std::size_t k = 0; k < q; ++k) {
    for (std::size_t j = 0; j <= k; ++j) out(j, k) = out(k, j) = G[j + k * qq];
  }
  return out;
}

// The whole qq x qq matrix the kernel works on (qq = ncol(A) rounded up to a
// multiple of 4), every element starting at `start`: the elements the kernel
// computes hold `start` plus their cross product, the others `start`.
// [[Rcpp::export]]
Rcpp::NumericMatrix gram_kernel_raw_cpp(const Rcpp::NumericMatrix& A, const std::string& path,
                                        int block_rows, double start) {
  const std::vector<double> G = gram_on_path(A, path, block_rows, start);
  const int qq = static_cast<int>((A.ncol() + 3) / 4 * 4);
  Rcpp::NumericMatrix out(qq, qq);
  std::copy(G.begin(), G.end(), out.begin());
  return out;
}
