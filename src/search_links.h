// The mean and d mu / d eta of a linear predictor in the passes over the
// rows of the search's general fitter (search_fitter_general.cpp).  Every
// link but probit takes family.h's rules as they are (R's bits).  Under the
// probit link R's pnorm() and dnorm() take three exponentials a row (two
// for the cdf's exp(-x^2 / 2) in two factors, one for the density); here
// one exponential serves both, formed to about an ulp, and the cdf takes
// Cody's rational approximations (the ones R's pnorm() takes) around it:
// the mean and the slope agree with R's to a few units in the last place
// (relative to the tail, Phi(-|eta|), for the mean), on every CPU (IEEE
// operations and one std::exp).  So a search's probit fits stop at the
// same models as with R's functions up to that rounding, which lies far
// below the convergence margin of its bounds (subset_search.h); the glm()-
// compatible fitter (criteria of the table) keeps R's functions.
#ifndef VELBRINOX_SEARCH_LINKS_H
#define VELBRINOX_SEARCH_LINKS_H

#include "family.h"
#include "lanes.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace search_links {

// exp(x) for -708 <= x <= 709 (the results of normal size), to about an
// ulp, from IEEE operations alone (no call to the maths library, whose
// versions for different instruction sets may differ in the last bit), so
// that it gives the same bits on every CPU, one row (double) or two rows at
// a time (lanes2) alike.  x = k ln 2 / 64 + r with k the integer nearest to
// 64 x / ln 2 (rounded by adding 1.5 * 2^52) and |r| <= ln 2 / 128 (ln 2 / 64
// in two parts, the first with 29 significant bits, so that k times it is
// exact); then exp(x) = 2^(k / 64) (1 + p(r)), 2^(j / 64) from a table of
// the correctly rounded values (j = k mod 64, the power of two added to its
// exponent) and p the Taylor polynomial of exp(r) - 1 of degree 5, whose
// remainder is below 4e-17 relative.  The table's rounding (half an ulp),
// the polynomial's and the final sum's make an error of about an ulp.
namespace exp_parts {

// the bits of 2^(j / 64), j = 0, ..., 63, correctly rounded
constexpr std::uint64_t table[64] = {
    0x3FF0000000000000u, 0x3FF02C9A3E778061u, 0x3FF059B0D3158574u,
    0x3FF0874518759BC8u, 0x3FF0B5586CF9890Fu, 0x3FF0E3EC32D3D1A2u,
    0x3FF11301D0125B51u, 0x3FF1429AAEA92DE0u, 0x3FF172B83C7D517Bu,
    0x3FF1A35BEB6FCB75u, 0x3FF1D4873168B9AAu, 0x3FF2063B88628CD6u,
    0x3FF2387A6E756238u, 0x3FF26B4565E27CDDu, 0x3FF29E9DF51FDEE1u,
    0x3FF2D285A6E4030Bu, 0x3FF306FE0A31B715u, 0x3FF33C08B26416FFu,
    0x3FF371A7373AA9CBu, 0x3FF3A7DB34E59FF7u, 0x3FF3DEA64C123422u,
    0x3FF4160A21F72E2Au, 0x3FF44E086061892Du, 0x3FF486A2B5C13CD0u,
    0x3FF4BFDAD5362A27u, 0x3FF4F9B2769D2CA7u, 0x3FF5342B569D4F82u,
    0x3FF56F4736B527DAu, 0x3FF5AB07DD485429u, 0x3FF5E76F15AD2148u,
    0x3FF6247EB03A5585u, 0x3FF6623882552225u, 0x3FF6A09E667F3BCDu,
    0x3FF6DFB23C651A2Fu, 0x3FF71F75E8EC5F74u, 0x3FF75FEB564267C9u,
    0x3FF7A11473EB0187u, 0x3FF7E2F336CF4E62u, 0x3FF82589994CCE13u,
    0x3FF868D99B4492EDu, 0x3FF8ACE5422AA0DBu, 0x3FF8F1AE99157736u,
    0x3FF93737B0CDC5E5u, 0x3FF97D829FDE4E50u, 0x3FF9C49182A3F090u,
    0x3FFA0C667B5DE565u, 0x3FFA5503B23E255Du, 0x3FFA9E6B5579FDBFu,
    0x3FFAE89F995AD3ADu, 0x3FFB33A2B84F15FBu, 0x3FFB7F76F2FB5E47u,
    0x3FFBCC1E904BC1D2u, 0x3FFC199BDD85529Cu, 0x3FFC67F12E57D14Bu,
    0x3FFCB720DCEF9069u, 0x3FFD072D4A07897Cu, 0x3FFD5818DCFBA487u,
    0x3FFDA9E603DB3285u, 0x3FFDFC97337B9B5Fu, 0x3FFE502EE78B3FF6u,
    0x3FFEA4AFA2A490DAu, 0x3FFEFA1BEE615A27u, 0x3FFF50765B6E4540u,
    0x3FFFA7C1819E90D8u,
};
constexpr double inv_step = 92.33248261689366;          // 64 / ln 2
constexpr double step_hi = 0.010830424696905538;        // ln 2 / 64, leading 29 bits
constexpr double step_lo = -6.563929801064195e-13;      // ln 2 / 64 less step_hi
constexpr double shifter = 6755399441055744.0;          // 1.5 * 2^52
constexpr double c3 = 1.0 / 6.0, c4 = 1.0 / 24.0, c5 = 1.0 / 120.0;

// 2^(k / 64) from x / step + shifter (k in its low bits, u its bits):
// 2^(j / 64) with (k - j) / 64 added to its exponent, i.e. (u - j) << 46
// added to its bits (the shifter's own bits leave through the top)
inline double power_of(double shifted) {
  std::uint64_t u;
  std::memcpy(&u, &shifted, sizeof u);
  const std::uint64_t j = u & 63u;
  const std::uint64_t bits = table[j] + ((u - j) << 46);
  double out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// exp(x) given x, x / step + shifter and 2^(k / 64): the same operations
// for one row or two
template <class T>
inline T finish(T x, T shifted, T scale) {
  const T kd = shifted - T(shifter);
  const T r = (x - kd * T(step_hi)) - kd * T(step_lo);
  const T p = r + (r * r) * (T(0.5) + r * (T(c3) + r * (T(c4) + r * T(c5))));
  return scale + scale * p;
}

}  // namespace exp_parts

inline double exp_row(double x) {
  using namespace exp_parts;
  const double shifted = x * inv_step + shifter;
  return finish(x, shifted, power_of(shifted));
}

#ifdef VELBRINOX_HAVE_LANES
inline lanes::lanes2 exp_rows(lanes::lanes2 x) {
  using namespace exp_parts;
  using lanes::lanes2;
  const lanes2 shifted = x * lanes2(inv_step) + lanes2(shifter);
  // power_of() in both lanes
  const __m128i u = _mm_castpd_si128(shifted.v);
  const __m128i j = _mm_and_si128(u, _mm_set1_epi64x(63));
  const __m128i hi = _mm_unpackhi_epi64(j, j);
  const __m128i t = _mm_set_epi64x(static_cast<long long>(table[_mm_cvtsi128_si64(hi)]),
                                   static_cast<long long>(table[_mm_cvtsi128_si64(j)]));
  const __m128i bits = _mm_add_epi64(t, _mm_slli_epi64(_mm_sub_epi64(u, j), 46));
  return finish(x, shifted, lanes2(_mm_castsi128_pd(bits)));
}
#endif

// exp(-y^2 / 2) for y >= 0, to about an ulp: y rounded down to sixteenths
// (yh) squares exactly, the rest of -y^2 / 2 is -(y - yh)(y + yh) / 2, and
// the rounding of their sum (recovered exactly by two-sum) multiplies the
// exponential as 1 + err.
inline double half_square_exp(double y) {
  const double yh = std::trunc(y * 16.0) / 16.0;
  const double a = -0.5 * (yh * yh);
  const double b = -0.5 * ((y - yh) * (y + yh));
  const double s = a + b;
  const double bb = s - a;
  const double err = (a - (s - bb)) + (b - bb);
  const double e = std::exp(s);
  return e + e * err;
}

// Phi(-y) / exp(-y^2 / 2) for 0.67448975 < y <= 8.2 (the probit link clamps
// at 8.13): Cody's approximations of pnorm() for y up to sqrt(32) and beyond.
inline double normal_tail_factor(double y) {
  if (y <= 5.656854249492380195206754896838) {
    double num = 1.0765576773720192317e-8 * y, den = y;
    num = (num + 0.39894151208813466764) * y;
    den = (den + 22.266688044328115691) * y;
    num = (num + 8.8831497943883759412) * y;
    den = (den + 235.38790178262499861) * y;
    num = (num + 93.506656132177855979) * y;
    den = (den + 1519.377599407554805) * y;
    num = (num + 597.27027639480026226) * y;
    den = (den + 6485.558298266760755) * y;
    num = (num + 2494.5375852903726711) * y;
    den = (den + 18615.571640885098091) * y;
    num = (num + 6848.1904505362823326) * y;
    den = (den + 34900.952721145977266) * y;
    num = (num + 11602.651437647350124) * y;
    den = (den + 38912.003286093271411) * y;
    return (num + 9842.7148383839780218) / (den + 19685.429676859990727);
  }
  const double r = 1.0 / (y * y);
  double num = 0.02307344176494017303 * r, den = r;
  num = (num + 0.21589853405795699) * r;
  den = (den + 1.28426009614491121) * r;
  num = (num + 0.1274011611602473639) * r;
  den = (den + 0.468238212480865118) * r;
  num = (num + 0.022235277870649807) * r;
  den = (den + 0.0659881378689285515) * r;
  num = (num + 0.001421619193227893466) * r;
  den = (den + 0.00378239633202758244) * r;
  const double t = r * (num + 2.9112874951168792e-5) / (den + 7.29751555083966205e-5);
  return (M_1_SQRT_2PI - t) / y;
}

// Phi(eta) (eta clamped at +-probit_threshold()) and max(phi(eta),
// DBL_EPSILON), as glm_rules::linkinv() and mu_eta() of the probit link.
inline void probit_mean_slope(double eta, double& mu, double& d) {
  const double y = std::fabs(eta);
  if (!(y <= glm_rules::probit_threshold())) {
    // clamped (or NaN): R's own functions
    mu = glm_rules::linkinv(link_id::probit, eta);
    d = glm_rules::mu_eta(link_id::probit, eta);
    return;
  }
  const double e = half_square_exp(y);
  const double density = M_1_SQRT_2PI * e;
  d = density > DBL_EPSILON ? density : DBL_EPSILON;  // fmax(), without its call
  if (y <= 0.67448975) {
    // pnorm()'s rational function about 0
    double num = 0.0, den = 0.0;
    if (y > 0.5 * DBL_EPSILON) {
      const double s = eta * eta;
      num = 0.065682337918207449113 * s;
      den = s;
      num = (num + 2.2352520354606839287) * s;
      den = (den + 47.20258190468824187) * s;
      num = (num + 161.02823106855587881) * s;
      den = (den + 976.09855173777669322) * s;
      num = (num + 1067.6894854603709582) * s;
      den = (den + 10260.932208618978205) * s;
    }
    mu = 0.5 + eta * (num + 18154.981253343561249) / (den + 45507.789335026729956);
    return;
  }
  const double tail = e * normal_tail_factor(y);  // Phi(-y)
  mu = eta > 0.0 ? 1.0 - tail : tail;
}

// The mean linkinv(eta) and d mu / d eta at eta under link l: the probit
// pair above, the cloglog link's with one exponential of eta for both (the
// same bits), the other links' family.h's.
inline void mean_slope(link_id l, double eta, double& mu, double& d) {
  if (l == link_id::probit) {
    probit_mean_slope(eta, mu, d);
    return;
  }
  if (l == link_id::cloglog && eta <= 700.0) {
    // family.h's two expressions with their common exp(eta) formed once
    // (mu_eta() caps eta at 700): R's bits, three exponentials instead of four
    const double ex = std::exp(eta);
    const double m = -std::expm1(-ex);
    mu = std::fmax(std::fmin(m, 1.0 - DBL_EPSILON), DBL_EPSILON);
    d = std::fmax(ex * std::exp(-ex), DBL_EPSILON);
    return;
  }
  mu = glm_rules::linkinv(l, eta);
  d = glm_rules::mu_eta_given(l, eta, mu);
}

}  // namespace search_links

#endif
