// Cross products A'A of a block of rows, four columns against two at a time.
#include "weighted_gram.h"
#include "lanes.h"

namespace {

#ifdef VELBRINOX_HAVE_LANES
// G(j0..j0+3, k0..k0+1) += A(:, j0..j0+3)' A(:, k0..k0+1), two rows a step:
// lane 0 sums the even rows, lane 1 the odd rows.
void tile_4x2(const double* A, std::size_t lda, std::size_t rows, std::size_t j0, std::size_t k0,
              double* G, std::size_t ldg) {
  const double* a0 = A + j0 * lda;
  const double* a1 = a0 + lda;
  const double* a2 = a1 + lda;
  const double* a3 = a2 + lda;
  const double* b0 = A + k0 * lda;
  const double* b1 = b0 + lda;
  __m128d s00 = _mm_setzero_pd(), s10 = s00, s20 = s00, s30 = s00;
  __m128d s01 = s00, s11 = s00, s21 = s00, s31 = s00;
  for (std::size_t i = 0; i < rows; i += 2) {
    const __m128d x0 = _mm_loadu_pd(a0 + i);
    const __m128d x1 = _mm_loadu_pd(a1 + i);
    const __m128d x2 = _mm_loadu_pd(a2 + i);
    const __m128d x3 = _mm_loadu_pd(a3 + i);
    const __m128d y0 = _mm_loadu_pd(b0 + i);
    const __m128d y1 = _mm_loadu_pd(b1 + i);
    s00 = _mm_add_pd(s00, _mm_mul_pd(x0, y0));
    s10 = _mm_add_pd(s10, _mm_mul_pd(x1, y0));
    s20 = _mm_add_pd(s20, _mm_mul_pd(x2, y0));
    s30 = _mm_add_pd(s30, _mm_mul_pd(x3, y0));
    s01 = _mm_add_pd(s01, _mm_mul_pd(x0, y1));
    s11 = _mm_add_pd(s11, _mm_mul_pd(x1, y1));
    s21 = _mm_add_pd(s21, _mm_mul_pd(x2, y1));
    s31 = _mm_add_pd(s31, _mm_mul_pd(x3, y1));
  }
  const __m128d sums[8] = {s00, s10, s20, s30, s01, s11, s21, s31};
  for (int t = 0; t < 8; ++t) {
    double v[2];
    _mm_storeu_pd(v, sums[t]);
    G[(j0 + (t & 3)) + (k0 + (t >> 2)) * ldg] += v[0] + v[1];
  }
}
#else
void tile_4x2(const double* A, std::size_t lda, std::size_t rows, std::size_t j0, std::size_t k0,
              double* G, std::size_t ldg) {
  for (std::size_t k = k0; k < k0 + 2; ++k) {
    for (std::size_t j = j0; j < j0 + 4; ++j) {
      const double* a = A + j * lda;
      const double* b = A + k * lda;
      double even = 0.0, odd = 0.0;
      for (std::size_t i = 0; i < rows; i += 2) {
        even = even + a[i] * b[i];
        odd = odd + a[i + 1] * b[i + 1];
      }
      G[j + k * ldg] += even + odd;
    }
  }
}
#endif

}  // namespace

void accumulate_gram(const double* A, std::size_t lda, std::size_t rows, std::size_t qq,
                     double* G) {
  for (std::size_t k0 = 0; k0 < qq; k0 += 2) {
    for (std::size_t j0 = 0; j0 <= k0 + 1; j0 += 4) tile_4x2(A, lda, rows, j0, k0, G, qq);
  }
}
