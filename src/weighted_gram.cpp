// Cross products A'A of a block of rows, as a sequence of fused
// multiply-adds per element in row order (see weighted_gram.h).
//
// The vector versions keep that order by vectorising across the output
// elements, never across rows: the block is transposed to row-major form,
// and each row i updates a tile of G -- 12 (or 4) consecutive elements of 4
// columns -- by the rank-1 product of row i's values, one fused
// multiply-add per element.  The AVX-512 version copies the block into
// panels of 8 columns instead and updates tiles of up to 24 elements of 8
// columns.  Wider vectors only update more elements at once, so every
// instruction set gives the bits of the scalar version, whose std::fma
// rounds once as the hardware instruction does.
#include "weighted_gram.h"

#include <cmath>
#include <cstdint>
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

// The AVX-512 version works on panels: the block's columns in groups of 8
// (one 512-bit register), each group stored row after row, 64-byte aligned
// and padded with zero columns beyond qq, so that a tile reads each of its
// panels as one contiguous stream.  A tile is NP panels of G's rows (8 NP
// elements) by KC columns; the diagonal panel of a group of columns is
// loaded and stored with masks, so that exactly the elements of the
// contract in weighted_gram.h are read and written.
#define VELBRINOX_AVX512 __attribute__((target("avx512f,avx2,fma")))

constexpr std::size_t panel = 8;

// P = the panels of A (rows x qq, column-major with leading dimension lda);
// panel g's row i at P + (g * rows + i) * 8.
VELBRINOX_AVX512 void pack_panels_avx512(const double* A, std::size_t lda, std::size_t rows,
                                         std::size_t qq, double* P) {
  const std::size_t panels = (qq + panel - 1) / panel;
  for (std::size_t g = 0; g < panels; ++g) {
    double* pg = P + g * rows * panel;
    for (std::size_t c0 = 0; c0 < panel; c0 += 4) {
      const std::size_t j = g * panel + c0;
      if (j >= qq) {
        for (std::size_t i = 0; i < rows; ++i) _mm256_store_pd(pg + i * panel + c0, _mm256_setzero_pd());
        continue;
      }
      const double* a = A + j * lda;
      std::size_t i = 0;
      for (; i + 4 <= rows; i += 4) {
        const __m256d c0v = _mm256_loadu_pd(a + i);
        const __m256d c1v = _mm256_loadu_pd(a + i + lda);
        const __m256d c2v = _mm256_loadu_pd(a + i + 2 * lda);
        const __m256d c3v = _mm256_loadu_pd(a + i + 3 * lda);
        const __m256d t0 = _mm256_unpacklo_pd(c0v, c1v);
        const __m256d t1 = _mm256_unpackhi_pd(c0v, c1v);
        const __m256d t2 = _mm256_unpacklo_pd(c2v, c3v);
        const __m256d t3 = _mm256_unpackhi_pd(c2v, c3v);
        double* t = pg + i * panel + c0;
        _mm256_store_pd(t, _mm256_permute2f128_pd(t0, t2, 0x20));
        _mm256_store_pd(t + panel, _mm256_permute2f128_pd(t1, t3, 0x20));
        _mm256_store_pd(t + 2 * panel, _mm256_permute2f128_pd(t0, t2, 0x31));
        _mm256_store_pd(t + 3 * panel, _mm256_permute2f128_pd(t1, t3, 0x31));
      }
      for (; i < rows; ++i) {
        for (std::size_t c = 0; c < 4; ++c) pg[i * panel + c0 + c] = a[i + c * lda];
      }
    }
  }
}

// G's rows of panels pj0 .. pj0 + NP - 1 by the KC columns of column panel
// kb, updated by the rows of P in order; mask[p] selects the rows of panel
// pj0 + p read and written in the first four columns (the last four: all).
template <int NP, int KC>
VELBRINOX_AVX512 void tile_avx512(const double* P, std::size_t rows, std::size_t qq,
                                  std::size_t pj0, std::size_t kb, const __mmask8* mask,
                                  double* G) {
  __m512d acc[NP][KC];
  double* g = G + pj0 * panel + kb * panel * qq;
#pragma GCC unroll 8
  for (int p = 0; p < NP; ++p) {
#pragma GCC unroll 8
    for (int c = 0; c < KC; ++c) {
      const __mmask8 m = c < 4 ? mask[p] : static_cast<__mmask8>(0xFF);
      acc[p][c] = _mm512_maskz_loadu_pd(m, g + p * panel + c * qq);
    }
  }
  const double* x = P + pj0 * rows * panel;
  const double* u = P + kb * rows * panel;
  const std::size_t stride = rows * panel;
  for (std::size_t i = 0; i < rows; ++i, x += panel, u += panel) {
    __m512d xv[NP];
#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p) xv[p] = _mm512_load_pd(x + p * stride);
#pragma GCC unroll 8
    for (int c = 0; c < KC; ++c) {
      const __m512d b = _mm512_set1_pd(u[c]);
#pragma GCC unroll 8
      for (int p = 0; p < NP; ++p) acc[p][c] = _mm512_fmadd_pd(xv[p], b, acc[p][c]);
    }
  }
#pragma GCC unroll 8
  for (int p = 0; p < NP; ++p) {
#pragma GCC unroll 8
    for (int c = 0; c < KC; ++c) {
      const __mmask8 m = c < 4 ? mask[p] : static_cast<__mmask8>(0xFF);
      _mm512_mask_storeu_pd(g + p * panel + c * qq, m, acc[p][c]);
    }
  }
}

template <int KC>
VELBRINOX_AVX512 void column_panel_avx512(const double* P, std::size_t rows, std::size_t qq,
                                          std::size_t kb, double* G) {
  // the diagonal panel kb: in the first four columns only its first four
  // rows (the end of their 4-column group's diagonal block)
  __mmask8 mask[3];
  std::size_t pj = 0;
  for (; pj + 3 <= kb + 1; pj += 3) {
    for (std::size_t p = 0; p < 3; ++p) mask[p] = pj + p == kb ? 0x0F : 0xFF;
    tile_avx512<3, KC>(P, rows, qq, pj, kb, mask, G);
  }
  const std::size_t left = kb + 1 - pj;
  for (std::size_t p = 0; p < left; ++p) mask[p] = pj + p == kb ? 0x0F : 0xFF;
  if (left == 2) tile_avx512<2, KC>(P, rows, qq, pj, kb, mask, G);
  if (left == 1) tile_avx512<1, KC>(P, rows, qq, pj, kb, mask, G);
}

void gram_avx512(const double* A, std::size_t lda, std::size_t rows, std::size_t qq, double* G) {
  if (rows == 0) return;
  const std::size_t panels = (qq + panel - 1) / panel;
  // the panels, kept per thread between calls, 64-byte aligned
  thread_local std::vector<double> buffer;
  const std::size_t need = panels * rows * panel + panel;
  if (buffer.size() < need) buffer.resize(need);
  const std::size_t misalign = reinterpret_cast<std::uintptr_t>(buffer.data()) % 64;
  double* P = buffer.data() + (misalign == 0 ? 0 : (64 - misalign) / sizeof(double));
  pack_panels_avx512(A, lda, rows, qq, P);
  for (std::size_t kb = 0; kb < panels; ++kb) {
    if (qq - kb * panel >= panel) {
      column_panel_avx512<8>(P, rows, qq, kb, G);
    } else {
      column_panel_avx512<4>(P, rows, qq, kb, G);
    }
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
  if (path == cpu_path::avx512) {
    gram_avx512(A, lda, rows, qq, G);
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
