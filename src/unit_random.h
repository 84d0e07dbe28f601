// Random responses drawn on any thread, from generators owned by the work.
//
// A bootstrap replicate draws its response from a generator of its own:
// xoshiro256** (Blackman and Vigna, "Scrambled linear pseudorandom number
// generators", ACM TOMS 2021), its 256-bit state filled by SplitMix64 from a
// 64-bit key made of the unit's seed (drawn from R's stream by the R layer,
// see R/random_units.R) and the replicate's number within the unit.  So each
// replicate's draws depend only on (seed, replicate): not on the thread that
// fits it, the chunk it came in or the process it ran in, and no thread
// needs R's generator.
//
// Samplers, written from the published algorithms:
//  - Poisson(mu): inversion by sequential search for mu < 10; Hormann's PTRS
//    transformed rejection with squeeze (W. Hormann, "The transformed
//    rejection method for generating Poisson random variables", Insurance:
//    Mathematics and Economics 12, 1993) for mu >= 10;
//  - binomial(n, p): for p <= 1/2 (else n minus a draw with 1 - p),
//    inversion by sequential search for n p < 10, Hormann's BTRS (W.
//    Hormann, "The generation of binomial random variates", Journal of
//    Statistical Computation and Simulation 46, 1993) for n p >= 10;
//  - negative binomial(mu, theta), variance mu + mu^2 / theta: the gamma
//    mixture of Poisson laws, a Poisson draw whose mean is a gamma draw of
//    shape theta and scale mu / theta;
//  - gamma(shape a): Marsaglia and Tsang's method (G. Marsaglia and W. W.
//    Tsang, "A simple method for generating gamma variables", ACM TOMS 26,
//    2000) for a >= 1, and for a < 1 a gamma(a + 1) draw times U^(1 / a);
//  - standard normal: Marsaglia's polar method (the second normal of each
//    accepted pair is not used, so a draw depends on nothing but the stream).
#ifndef VELBRINOX_UNIT_RANDOM_H
#define VELBRINOX_UNIT_RANDOM_H

#include "family.h"

#include <cstdint>

class unit_stream {
 public:
  // The stream of replicate `index` of the unit seeded with `seed`.
  unit_stream(std::uint64_t seed, std::uint64_t index);
  std::uint64_t next();
  // Uniform on [0, 1): the top 53 bits of next().
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  // Uniform on (0, 1): the top 53 bits of next() and a half, over 2^53.
  double open_uniform() {
    return (static_cast<double>(next() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
  }

 private:
  std::uint64_t s_[4];
};

double poisson_draw(unit_stream& rng, double mu);
double binomial_draw(unit_stream& rng, double n, double p);
double normal_draw(unit_stream& rng);
// gamma with shape a > 0 and scale 1
double gamma_draw(unit_stream& rng, double a);
// negative binomial with mean mu and theta > 0 (Poisson for theta = Inf)
double negbin_draw(unit_stream& rng, double mu, double theta);

// One response of the distribution with mean `mu` (binomial: the proportion
// of successes in round(m) trials, 0 without trials; negative binomial: with
// `theta`); NaN for the distributions without a sampler.
double unit_random_response(unit_stream& rng, family_id f, double mu, double m, double theta);

#endif
