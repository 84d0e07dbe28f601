// The register tile of the cross-product kernel (src/weighted_gram.cpp):
// the library's 4 x 2 tile with unaligned loads against the same tile with
// aligned loads, the same tile compiled for AVX (VEX-encoded 128-bit
// operations, no FMA), and a 3 x 4 tile in SSE2 and in AVX.  All of them
// form every element as the library does (even rows plus odd rows, each in
// row order), and the program checks that they give the same bits.  One
// block of 256 rows, qq = 12 .. 108 columns; best of 7 timings.
//
//   g++ -O2 bench/gram_tiles.cpp -o /tmp/gram_tiles && /tmp/gram_tiles
//
// Built with R's flags (-O2, no -march), as the package is.
#include <emmintrin.h>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <vector>
#include <random>
#include <algorithm>
#include <cstring>
#define TILE_BODY(LOAD) \
  const double* a0 = A + j0 * lda; const double* a1 = a0 + lda; const double* a2 = a1 + lda; const double* a3 = a2 + lda; \
  const double* b0 = A + k0 * lda; const double* b1 = b0 + lda; \
  __m128d s00 = _mm_setzero_pd(), s10 = s00, s20 = s00, s30 = s00, s01 = s00, s11 = s00, s21 = s00, s31 = s00; \
  for (std::size_t i = 0; i < rows; i += 2) { \
    const __m128d x0 = LOAD(a0 + i), x1 = LOAD(a1 + i), x2 = LOAD(a2 + i), x3 = LOAD(a3 + i); \
    const __m128d y0 = LOAD(b0 + i), y1 = LOAD(b1 + i); \
    s00 = _mm_add_pd(s00, _mm_mul_pd(x0, y0)); s10 = _mm_add_pd(s10, _mm_mul_pd(x1, y0)); \
    s20 = _mm_add_pd(s20, _mm_mul_pd(x2, y0)); s30 = _mm_add_pd(s30, _mm_mul_pd(x3, y0)); \
    s01 = _mm_add_pd(s01, _mm_mul_pd(x0, y1)); s11 = _mm_add_pd(s11, _mm_mul_pd(x1, y1)); \
    s21 = _mm_add_pd(s21, _mm_mul_pd(x2, y1)); s31 = _mm_add_pd(s31, _mm_mul_pd(x3, y1)); } \
  const __m128d sums[8] = {s00, s10, s20, s30, s01, s11, s21, s31}; \
  for (int t = 0; t < 8; ++t) { double v[2]; _mm_storeu_pd(v, sums[t]); G[(j0 + (t & 3)) + (k0 + (t >> 2)) * ldg] += v[0] + v[1]; }

static void t_u(const double* A, std::size_t lda, std::size_t rows, std::size_t j0, std::size_t k0, double* G, std::size_t ldg) { TILE_BODY(_mm_loadu_pd) }
static void t_a(const double* A, std::size_t lda, std::size_t rows, std::size_t j0, std::size_t k0, double* G, std::size_t ldg) { TILE_BODY(_mm_load_pd) }
__attribute__((target("avx"))) static void t_v(const double* A, std::size_t lda, std::size_t rows, std::size_t j0, std::size_t k0, double* G, std::size_t ldg) { TILE_BODY(_mm_loadu_pd) }

// 3x4 tile: G(j0..j0+2, k0..k0+3)
#define TILE34(LOAD) \
  const double* a0 = A + j0 * lda; const double* a1 = a0 + lda; const double* a2 = a1 + lda; \
  const double* b0 = A + k0 * lda; const double* b1 = b0 + lda; const double* b2 = b1 + lda; const double* b3 = b2 + lda; \
  __m128d s[12]; for (int t = 0; t < 12; ++t) s[t] = _mm_setzero_pd(); \
  __m128d s00=s[0],s10=s[0],s20=s[0],s01=s[0],s11=s[0],s21=s[0],s02=s[0],s12=s[0],s22=s[0],s03=s[0],s13=s[0],s23=s[0]; \
  for (std::size_t i = 0; i < rows; i += 2) { \
    const __m128d x0 = LOAD(a0 + i), x1 = LOAD(a1 + i), x2 = LOAD(a2 + i); __m128d y; \
    y = LOAD(b0 + i); s00 = _mm_add_pd(s00, _mm_mul_pd(x0, y)); s10 = _mm_add_pd(s10, _mm_mul_pd(x1, y)); s20 = _mm_add_pd(s20, _mm_mul_pd(x2, y)); \
    y = LOAD(b1 + i); s01 = _mm_add_pd(s01, _mm_mul_pd(x0, y)); s11 = _mm_add_pd(s11, _mm_mul_pd(x1, y)); s21 = _mm_add_pd(s21, _mm_mul_pd(x2, y)); \
    y = LOAD(b2 + i); s02 = _mm_add_pd(s02, _mm_mul_pd(x0, y)); s12 = _mm_add_pd(s12, _mm_mul_pd(x1, y)); s22 = _mm_add_pd(s22, _mm_mul_pd(x2, y)); \
    y = LOAD(b3 + i); s03 = _mm_add_pd(s03, _mm_mul_pd(x0, y)); s13 = _mm_add_pd(s13, _mm_mul_pd(x1, y)); s23 = _mm_add_pd(s23, _mm_mul_pd(x2, y)); } \
  const __m128d sums[12] = {s00,s10,s20,s01,s11,s21,s02,s12,s22,s03,s13,s23}; \
  for (int t = 0; t < 12; ++t) { double v[2]; _mm_storeu_pd(v, sums[t]); G[(j0 + t % 3) + (k0 + t / 3) * ldg] += v[0] + v[1]; }
static void t34(const double* A, std::size_t lda, std::size_t rows, std::size_t j0, std::size_t k0, double* G, std::size_t ldg) { TILE34(_mm_loadu_pd) }
__attribute__((target("avx"))) static void t34v(const double* A, std::size_t lda, std::size_t rows, std::size_t j0, std::size_t k0, double* G, std::size_t ldg) { TILE34(_mm_loadu_pd) }

typedef void (*tile_fn)(const double*, std::size_t, std::size_t, std::size_t, std::size_t, double*, std::size_t);
// 4x2 tiles over the upper triangle
static void gram42(tile_fn f, const double* A, std::size_t lda, std::size_t rows, std::size_t qq, double* G) {
  for (std::size_t k0 = 0; k0 < qq; k0 += 2) for (std::size_t j0 = 0; j0 <= k0 + 1; j0 += 4) f(A, lda, rows, j0, k0, G, qq);
}
// 3x4 tiles: qq multiple of 12
static void gram34(tile_fn f, const double* A, std::size_t lda, std::size_t rows, std::size_t qq, double* G) {
  for (std::size_t k0 = 0; k0 < qq; k0 += 4) for (std::size_t j0 = 0; j0 <= k0 + 3; j0 += 3) f(A, lda, rows, j0, k0, G, qq);
}
int main() {
  const std::size_t rows = 256;
  std::mt19937_64 rng(1); std::normal_distribution<double> nd;
  for (std::size_t qq : {12, 24, 48, 60, 108}) {
    std::size_t qq34 = (qq + 11) / 12 * 12;
    std::size_t qmax = std::max(qq, qq34);
    std::vector<double> A(rows * qmax); for (double& v : A) v = nd(rng);
    std::vector<double> G(qmax * qmax), Gref(qmax*qmax);
    struct V { const char* name; tile_fn f; int kind; } vs[] = {{"4x2 loadu", t_u, 0}, {"4x2 load", t_a, 0}, {"4x2 avx(vex128)", t_v, 0}, {"3x4", t34, 1}, {"3x4 avx(vex128)", t34v, 1}};
    // check identical bits on the common part
    std::fill(Gref.begin(), Gref.end(), 0); gram42(t_u, A.data(), rows, rows, qq, Gref.data());
    for (auto& v : vs) {
      std::vector<double> Gt(qmax*qmax, 0.0);
      std::size_t q = v.kind ? qq34 : qq;
      if (v.kind) gram34(v.f, A.data(), rows, rows, q, Gt.data()); else gram42(v.f, A.data(), rows, rows, q, Gt.data());
      bool same = true;
      for (std::size_t k = 0; k < qq; ++k) for (std::size_t j = 0; j <= k; ++j) if (std::memcmp(&Gt[j + k * q], &Gref[j + k * qq], 8)) same = false;
      double best = 1e9;
      for (int r = 0; r < 7; ++r) {
        int reps = 20000000 / (rows * q * q / 2) + 1;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) { if (v.kind) gram34(v.f, A.data(), rows, rows, q, Gt.data()); else gram42(v.f, A.data(), rows, rows, q, Gt.data()); }
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
        best = std::min(best, t);
      }
      double needed = rows * (qq * (qq + 1) / 2.0);
      printf("qq=%3zu %-16s %8.2f us/block  %.2f Gmuladd/s (needed elements) same bits: %s\n", qq, v.name, best * 1e6, needed / best / 1e9, same ? "yes" : "NO");
    }
  }
}
