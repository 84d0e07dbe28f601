// Cross products A'A of a block of rows, as a sequence of fused
// multiply-adds per element in row order (see weighted_gram.h).
//
// The vector versions keep that order by vectorising across the output
// elements, never across rows: the block is transposed to row-major form,
// and each row i updates a tile of G -- 12 (or 4) consecutive elements of 4
// columns -- by the rank-1 product of row i's values, one fused
// multiply-add per element.  Wider vectors only update more elements at
// once, so every instruction set gives the bits of the scalar version, whose
// std::fma rounds once as the hardware instruction does.
#include "weighted_gram.h"

#include <cmath>
#include <vector>

#ifdef VELBRINOX_X86_DISPATCH
#include <immintrin.h>
#endif

namespace {

// Scalar version: one element at a time, straight from the column-major block.
void gram_portable(const double* A, std::size_t lda, std::size_t rows, std::size_t qq, double* G) {
  for (std::size_t k = 0; k < qq; ++k) {
    const double* b = A + k * lda;
    const std::size_t jend = (k / 4 + 1) * 4;
    for (std::size_t j = 0; j < jend; ++j) {
      const double* a = A + j * lda;
      double acc = G[j + k * qq];
      for (std::size_t i = 0; i < rows; ++i) acc = std::fma(a[i], b[i], acc);
      G[j + k * qq] = acc;
    }
  }
}

#ifdef VELBRINOX_X86_DISPATCH
#define VELBRINOX_AVX2_FMA __attribute__((target("avx2,fma")))

// T (rows x qq, row-major) = A (rows x qq, column-major, leading dimension lda).
VELBRINOX_AVX2_FMA void transpose_avx2(const double* A, std::size_t lda, std::size_t rows,
                                       std::size_t qq, double* T) {
  std::size_t i = 0;
  for (; i + 4 <= rows; i += 4) {
    for (std::size_t j = 0; j < qq; j += 4) {
      const double* a = A + i + j * lda;
      const __m256d c0 = _mm256_loadu_pd(a);
      const __m256d c1 = _mm256_loadu_pd(a + lda);
      const __m256d c2 = _mm256_loadu_pd(a + 2 * lda);
      const __m256d c3 = _mm256_loadu_pd(a + 3 * lda);
      const __m256d t0 = _mm256_unpacklo_pd(c0, c1);
      const __m256d t1 = _mm256_unpackhi_pd(c0, c1);
      const __m256d t2 = _mm256_unpacklo_pd(c2, c3);
      const __m256d t3 = _mm256_unpackhi_pd(c2, c3);
      double* t = T + i * qq + j;
      _mm256_storeu_pd(t, _mm256_permute2f128_pd(t0, t2, 0x20));
      _mm256_storeu_pd(t + qq, _mm256_permute2f128_pd(t1, t3, 0x20));
      _mm256_storeu_pd(t + 2 * qq, _mm256_permute2f128_pd(t0, t2, 0x31));
      _mm256_storeu_pd(t + 3 * qq, _mm256_permute2f128_pd(t1, t3, 0x31));
    }
  }
  for (; i < rows; ++i) {
    for (std::size_t j = 0; j < qq; ++j) T[i * qq + j] = A[i + j * lda];
  }
}

// G(j0..j0+11, k0..k0+3) updated by the rows of T in order.
VELBRINOX_AVX2_FMA void tile12x4(const double* T, std::size_t rows, std::size_t qq,
                                 std::size_t j0, std::size_t k0, double* G) {
  double* g0 = G + j0 + k0 * qq;
  double* g1 = g0 + qq;
  double* g2 = g1 + qq;
  double* g3 = g2 + qq;
  __m256d a00 = _mm256_loadu_pd(g0), a10 = _mm256_loadu_pd(g0 + 4), a20 = _mm256_loadu_pd(g0 + 8);
  __m256d a01 = _mm256_loadu_pd(g1), a11 = _mm256_loadu_pd(g1 + 4), a21 = _mm256_loadu_pd(g1 + 8);
  __m256d a02 = _mm256_loadu_pd(g2), a12 = _mm256_loadu_pd(g2 + 4), a22 = _mm256_loadu_pd(g2 + 8);
  __m256d a03 = _mm256_loadu_pd(g3), a13 = _mm256_loadu_pd(g3 + 4), a23 = _mm256_loadu_pd(g3 + 8);
  const double* t = T + j0;
  const double* u = T + k0;
  for (std::size_t i = 0; i < rows; ++i, t += qq, u += qq) {
    const __m256d x0 = _mm256_loadu_pd(t);
    const __m256d x1 = _mm256_loadu_pd(t + 4);
    const __m256d x2 = _mm256_loadu_pd(t + 8);
    __m256d b = _mm256_broadcast_sd(u);
    a00 = _mm256_fmadd_pd(x0, b, a00);
    a10 = _mm256_fmadd_pd(x1, b, a10);
    a20 = _mm256_fmadd_pd(x2, b, a20);
    b = _mm256_broadcast_sd(u + 1);
    a01 = _mm256_fmadd_pd(x0, b, a01);
    a11 = _mm256_fmadd_pd(x1, b, a11);
    a21 = _mm256_fmadd_pd(x2, b, a21);
    b = _mm256_broadcast_sd(u + 2);
    a02 = _mm256_fmadd_pd(x0, b, a02);
    a12 = _mm256_fmadd_pd(x1, b, a12);
    a22 = _mm256_fmadd_pd(x2, b, a22);
    b = _mm256_broadcast_sd(u + 3);
    a03 = _mm256_fmadd_pd(x0, b, a03);
    a13 = _mm256_fmadd_pd(x1, b, a13);
    a23 = _mm256_fmadd_pd(x2, b, a23);
  }
  _mm256_storeu_pd(g0, a00), _mm256_storeu_pd(g0 + 4, a10), _mm256_storeu_pd(g0 + 8, a20);
  _mm256_storeu_pd(g1, a01), _mm256_storeu_pd(g1 + 4, a11), _mm256_storeu_pd(g1 + 8, a21);
  _mm256_storeu_pd(g2, a02), _mm256_storeu_pd(g2 + 4, a12), _mm256_storeu_pd(g2 + 8, a22);
  _mm256_storeu_pd(g3, a03), _mm256_storeu_pd(g3 + 4, a13), _mm256_storeu_pd(g3 + 8, a23);
}

// G(j0..j0+3, k0..k0+3), likewise.
VELBRINOX_AVX2_FMA void tile4x4(const double* T, std::size_t rows, std::size_t qq, std::size_t j0,
                                std::size_t k0, double* G) {
  double* g0 = G + j0 + k0 * qq;
  __m256d a0 = _mm256_loadu_pd(g0), a1 = _mm256_loadu_pd(g0 + qq);
  __m256d a2 = _mm256_loadu_pd(g0 + 2 * qq), a3 = _mm256_loadu_pd(g0 + 3 * qq);
  const double* t = T + j0;
  const double* u = T + k0;
  for (std::size_t i = 0; i < rows; ++i, t += qq, u += qq) {
    const __m256d x = _mm256_loadu_pd(t);
    a0 = _mm256_fmadd_pd(x, _mm256_broadcast_sd(u), a0);
    a1 = _mm256_fmadd_pd(x, _mm256_broadcast_sd(u + 1), a1);
    a2 = _mm256_fmadd_pd(x, _mm256_broadcast_sd(u + 2), a2);
    a3 = _mm256_fmadd_pd(x, _mm256_broadcast_sd(u + 3), a3);
  }
  _mm256_storeu_pd(g0, a0), _mm256_storeu_pd(g0 + qq, a1);
  _mm256_storeu_pd(g0 + 2 * qq, a2), _mm256_storeu_pd(g0 + 3 * qq, a3);
}

void gram_avx2_fma(const double* A, std::size_t lda, std::size_t rows, std::size_t qq, double* G) {
  // the row-major copy of the block, kept per thread between calls
  thread_local std::vector<double> T;
  if (T.size() < rows * qq) T.resize(rows * qq);
  transpose_avx2(A, lda, rows, qq, T.data());
  for (std::size_t k0 = 0; k0 < qq; k0 += 4) {
    const std::size_t jend = k0 + 4;
    std::size_t j0 = 0;
    for (; j0 + 12 <= jend; j0 += 12) tile12x4(T.data(), rows, qq, j0, k0, G);
    for (; j0 < jend; j0 += 4) tile4x4(T.data(), rows, qq, j0, k0, G);
  }
}
#endif

}  // namespace

void accumulate_gram_on(cpu_path path, const double* A, std::size_t lda, std::size_t rows,
                        std::size_t qq, double* G) {
#ifdef VELBRINOX_X86_DISPATCH
  if (path == cpu_path::avx2_fma) {
    gram_avx2_fma(A, lda, rows, qq, G);
    return;
  }
#endif
  (void)path;
  gram_portable(A, lda, rows, qq, G);
}

void accumulate_gram(const double* A, std::size_t lda, std::size_t rows, std::size_t qq,
                     double* G) {
  accumulate_gram_on(current_cpu_path(), A, lda, rows, qq, G);
}
