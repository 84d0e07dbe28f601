// The cross products of the general fitter's step (build_normal_equations()
// in src/glm_core.cpp) at several row-block sizes: for each block, the p
// weighted design columns and the weighted response are written into the
// block (x * colscale * s), padded to a multiple of 4 columns, and
// accumulate_gram() adds the block's cross products.  Times one whole pass
// over n rows per block size, the block sizes taken in rotation, and prints
// the median per pass and its ratio to the 256-row block (the fitter's).
//
//   g++ -O2 -I src bench/gram_blocks.cpp src/weighted_gram.cpp -o /tmp/gram_blocks
//   /tmp/gram_blocks [rounds]
//
// Built with R's flags (-O2, no -march), as the package is.
#include "weighted_gram.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct problem {
  std::size_t n, p;
  std::vector<double> X, s, zs, scale;
};

double pass(const problem& pr, std::size_t block_rows, std::size_t ld, std::vector<double>& block,
            std::vector<double>& G) {
  const std::size_t n = pr.n, p = pr.p, q = p + 1, qq = (q + 3) / 4 * 4;
  std::fill(G.begin(), G.end(), 0.0);
  block.assign(ld * qq, 0.0);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t r0 = 0; r0 < n; r0 += block_rows) {
    const std::size_t r1 = std::min(n, r0 + block_rows);
    const std::size_t rows = r1 - r0, rows_even = rows + (rows & 1u);
    const double* s = pr.s.data() + r0;
    for (std::size_t j = 0; j < p; ++j) {
      const double* x = pr.X.data() + j * n + r0;
      const double sc = pr.scale[j];
      double* to = block.data() + j * ld;
      for (std::size_t i = 0; i < rows; ++i) to[i] = (x[i] * sc) * s[i];
      if (rows_even != rows) to[rows] = 0.0;
    }
    double* z = block.data() + p * ld;
    std::copy(pr.zs.data() + r0, pr.zs.data() + r1, z);
    if (rows_even != rows) z[rows] = 0.0;
    for (std::size_t j = q; j < qq; ++j) std::fill(block.data() + j * ld,
                                                    block.data() + j * ld + rows_even, 0.0);
    accumulate_gram(block.data(), ld, rows_even, qq, G.data());
  }
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const std::size_t sizes[][2] = {{1000, 50}, {10000, 10}, {10000, 20}, {10000, 50},
                                  {10000, 100}, {100000, 5}, {100000, 50}, {1000000, 10}};
  // block rows and the leading dimension of the block
  const std::size_t blocks[][2] = {{64, 64}, {64, 72}, {128, 128}, {128, 136}, {256, 256},
                                   {256, 264}, {512, 512}, {512, 520}};
  const int nb = sizeof(blocks) / sizeof(blocks[0]);
  std::printf("| n | p | block rows | leading dimension | ms per pass | ratio to 256/256 |\n"
              "|---|---|---|---|---|---|\n");
  for (const auto& sz : sizes) {
    problem pr;
    pr.n = sz[0];
    pr.p = sz[1];
    std::mt19937_64 rng(1);
    std::normal_distribution<double> nd;
    pr.X.resize(pr.n * pr.p);
    for (double& v : pr.X) v = nd(rng);
    pr.s.resize(pr.n);
    pr.zs.resize(pr.n);
    for (std::size_t i = 0; i < pr.n; ++i) {
      pr.s[i] = std::sqrt(1.0 + std::fabs(nd(rng)));
      pr.zs[i] = nd(rng) * pr.s[i];
    }
    pr.scale.assign(pr.p, 0.25);
    const std::size_t qq = (pr.p + 1 + 3) / 4 * 4;
    std::vector<double> G(qq * qq), block, ref;
    // passes per timing: about 20 ms
    const double once = pass(pr, 256, 256, block, G);
    const int inner = std::max(1, static_cast<int>(0.02 / std::max(once, 1e-7)));
    std::vector<std::vector<double>> t(nb);
    for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < nb; ++k) {
        const int b = (k + r) % nb;
        double sum = 0.0;
        for (int i = 0; i < inner; ++i) sum += pass(pr, blocks[b][0], blocks[b][1], block, G);
        t[b].push_back(sum / inner);
      }
    }
    double med[16];
    for (int b = 0; b < nb; ++b) {
      std::sort(t[b].begin(), t[b].end());
      med[b] = t[b][t[b].size() / 2];
    }
    double m256 = 0.0;
    for (int b = 0; b < nb; ++b) if (blocks[b][0] == 256 && blocks[b][1] == 256) m256 = med[b];
    for (int b = 0; b < nb; ++b) {
      std::printf("| %zu | %zu | %zu | %zu | %.4g | %.2f |\n", pr.n, pr.p, blocks[b][0], blocks[b][1],
                  med[b] * 1e3, med[b] / m256);
    }
  }
  return 0;
}
