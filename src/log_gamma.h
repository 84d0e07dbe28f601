// log|Gamma(x)|, shared by the original entry points and the general core.
#ifndef VELBRINOX_LOG_GAMMA_H
#define VELBRINOX_LOG_GAMMA_H

#include <cmath>

// The C library's lgamma() also writes the global signgam, a data race when
// fits are scored on several threads; lgamma_r() returns the same value and
// keeps the sign to itself.
inline double log_gamma(double x) {
#if defined(__GLIBC__) || defined(__APPLE__)
  int sign = 0;
  return ::lgamma_r(x, &sign);
#else
  return std::lgamma(x);
#endif
}

#endif
