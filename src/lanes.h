// Two doubles handled as one value with SSE2 (every x86-64 machine), so that
// a rule written once as a template over its number type runs on one row
// (double) or on two rows at a time (lanes2).  Every operation is the IEEE
// operation of the scalar code -- add, subtract, multiply, divide, square
// root, comparison -- so both forms give the same bits.
#ifndef VELBRINOX_LANES_H
#define VELBRINOX_LANES_H

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VELBRINOX_HAVE_LANES 1
#endif

namespace lanes {

// The scalar forms of the operations the templates use.
inline double select_if_less(double a, double b, double then_, double else_) {
  return a < b ? then_ : else_;
}
inline double square_root(double x) { return std::sqrt(x); }

#ifdef VELBRINOX_HAVE_LANES
struct lanes2 {
  __m128d v;
  lanes2() : v(_mm_setzero_pd()) {}
  explicit lanes2(__m128d x) : v(x) {}
  explicit lanes2(double x) : v(_mm_set1_pd(x)) {}
  static lanes2 load(const double* p) { return lanes2(_mm_loadu_pd(p)); }
  void store(double* p) const { _mm_storeu_pd(p, v); }
};

inline lanes2 operator+(lanes2 a, lanes2 b) { return lanes2(_mm_add_pd(a.v, b.v)); }
inline lanes2 operator-(lanes2 a, lanes2 b) { return lanes2(_mm_sub_pd(a.v, b.v)); }
inline lanes2 operator*(lanes2 a, lanes2 b) { return lanes2(_mm_mul_pd(a.v, b.v)); }
inline lanes2 operator/(lanes2 a, lanes2 b) { return lanes2(_mm_div_pd(a.v, b.v)); }

// then_ in the lanes where a < b, else_ in the others (a NaN compares false).
inline lanes2 select_if_less(lanes2 a, lanes2 b, lanes2 then_, lanes2 else_) {
  const __m128d mask = _mm_cmplt_pd(a.v, b.v);
  return lanes2(_mm_or_pd(_mm_and_pd(mask, then_.v), _mm_andnot_pd(mask, else_.v)));
}
inline lanes2 square_root(lanes2 x) { return lanes2(_mm_sqrt_pd(x.v)); }
#endif

}  // namespace lanes

#endif
