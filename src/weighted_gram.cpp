// Cross products A'A of a block of rows, as a sequence of fused
// multiply-adds per element in row order (see weighted_gram.h).
//
// The vector versions keep that order by vectorising across the output
// elements, never across rows: the block is copied into panels of 4 (AVX2)
// or 8 (AVX-512) columns stored row by row, and each row i updates a tile
// of G -- up to 12 consecutive elements of 4 columns, or 24 of 8 -- by the
// rank-1 product of row i's values, one fused multiply-add per element.
// Wider vectors only update more elements at once, so every instruction set
// gives the bits of the scalar version, whose std::fma rounds once as the
// hardware instruction does.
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

// The AVX2 version works on panels of 4 columns (one 256-bit register), each
// stored row after row and 32-byte aligned, so that a tile reads each of its
// panels as one contiguous stream: tiles of NP panels of G's rows (4 NP
// elements) by the 4 columns of a column panel, whose diagonal 4 x 4 block
// is all computed (see weighted_gram.h).

// P = the panels of A (rows x qq, column-major with leading dimension lda);
// panel g's row i at P + (g * rows + i) * 4.
VELBRINOX_AVX2_FMA void pack_panels_avx2(const double* A, std::size_t lda, std::size_t rows,
                                         std::size_t qq, double* P) {
  for (std::size_t g = 0; g < qq / 4; ++g) {
    double* pg = P + g * rows * 4;
    const double* a = A + g * 4 * lda;
    std::size_t i = 0;
    for (; i + 4 <= rows; i += 4) {
      const __m256d c0 = _mm256_loadu_pd(a + i);
      const __m256d c1 = _mm256_loadu_pd(a + i + lda);
      const __m256d c2 = _mm256_loadu_pd(a + i + 2 * lda);
      const __m256d c3 = _mm256_loadu_pd(a + i + 3 * lda);
      const __m256d t0 = _mm256_unpacklo_pd(c0, c1);
      const __m256d t1 = _mm256_unpackhi_pd(c0, c1);
      const __m256d t2 = _mm256_unpacklo_pd(c2, c3);
      const __m256d t3 = _mm256_unpackhi_pd(c2, c3);
      double* t = pg + i * 4;
      _mm256_store_pd(t, _mm256_permute2f128_pd(t0, t2, 0x20));
      _mm256_store_pd(t + 4, _mm256_permute2f128_pd(t1, t3, 0x20));
      _mm256_store_pd(t + 8, _mm256_permute2f128_pd(t0, t2, 0x31));
      _mm256_store_pd(t + 12, _mm256_permute2f128_pd(t1, t3, 0x31));
    }
    for (; i < rows; ++i) {
      for (std::size_t c = 0; c < 4; ++c) pg[i * 4 + c] = a[i + c * lda];
    }
  }
}

// G's rows of panels pj0 .. pj0 + NP - 1 by the 4 columns of column panel
// kb, updated by the rows of P in order.
template <int NP>
VELBRINOX_AVX2_FMA void tile_avx2(const double* P, std::size_t rows, std::size_t qq,
                                  std::size_t pj0, std::size_t kb, double* G) {
  __m256d acc[NP][4];
  double* g = G + pj0 * 4 + kb * 4 * qq;
#pragma GCC unroll 8
  for (int p = 0; p < NP; ++p) {
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) acc[p][c] = _mm256_loadu_pd(g + p * 4 + c * qq);
  }
  const double* x = P + pj0 * rows * 4;
  const double* u = P + kb * rows * 4;
  const std::size_t stride = rows * 4;
  for (std::size_t i = 0; i < rows; ++i, x += 4, u += 4) {
    __m256d xv[NP];
#pragma GCC unroll 8
    for (int p = 0; p < NP; ++p) xv[p] = _mm256_load_pd(x + p * stride);
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
      const __m256d b = _mm256_broadcast_sd(u + c);
#pragma GCC unroll 8
      for (int p = 0; p < NP; ++p) acc[p][c] = _mm256_fmadd_pd(xv[p], b, acc[p][c]);
    }
  }
#pragma GCC unroll 8
  for (int p = 0; p < NP; ++p) {
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) _mm256_storeu_pd(g + p * 4 + c * qq, acc[p][c]);
  }
}

void gram_avx2_fma(const double* A, std::size_t lda, std::size_t rows, std::size_t qq, double* G) {
  if (rows == 0) return;
  // the panels, kept per thread between calls, 32-byte aligned
  thread_local std::vector<double> buffer;
  const std::size_t need = rows * qq + 4;
  if (buffer.size() < need) buffer.resize(need);
  const std::size_t misalign = reinterpret_cast<std::uintptr_t>(buffer.data()) % 32;
  double* P = buffer.data() + (misalign == 0 ? 0 : (32 - misalign) / sizeof(double));
  pack_panels_avx2(A, lda, rows, qq, P);
  for (std::size_t kb = 0; kb < qq / 4; ++kb) {
    // panels 0 .. kb: G's rows down to the end of the diagonal block
    std::size_t pj = 0;
    for (; pj + 3 <= kb + 1; pj += 3) tile_avx2<3>(P, rows, qq, pj, kb, G);
    const std::size_t left = kb + 1 - pj;
    if (left == 2) tile_avx2<2>(P, rows, qq, pj, kb, G);
    if (left == 1) tile_avx2<1>(P, rows, qq, pj, kb, G);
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
