// R's access to the samplers of src/unit_random.h, for their tests.
#include "unit_random.h"

#include <Rcpp.h>

#include <stdexcept>

// The response replicate `index` of the unit seeded with `seed` draws: for
// each element in order, a Poisson(mean[i]) count (family "poisson"), a
// binomial(size[i], mean[i]) count (family "binomial"; not divided by the
// size), a negative binomial count of mean mean[i] and theta size[i]
// (family "negbin") or a gamma draw of shape size[i] and mean mean[i]
// (family "gamma"), all from the replicate's stream.
// [[Rcpp::export]]
Rcpp::NumericVector unit_draws_cpp(const std::string& family, const Rcpp::NumericVector& mean,
                                   const Rcpp::NumericVector& size, double seed, double index) {
  if (!(seed >= 0.0 && seed < 4294967296.0 && index >= 0.0 && index < 4294967296.0)) {
    throw std::invalid_argument("`seed` and `index` must lie in [0, 2^32)");
  }
  const int kind = family == "poisson" ? 0 : family == "binomial" ? 1 : family == "negbin" ? 2
                 : family == "gamma" ? 3 : -1;
  if (kind < 0) {
    throw std::invalid_argument(
        "`family` must be \"poisson\", \"binomial\", \"negbin\" or \"gamma\"");
  }
  if (kind > 0 && size.size() != mean.size()) {
    throw std::invalid_argument("`size` must have the length of `mean`");
  }
  if (kind >= 2) {
    for (R_xlen_t i = 0; i < size.size(); ++i) {
      if (!(size[i] > 0.0)) throw std::invalid_argument("`size` must be positive");
    }
  }
  unit_stream rng(static_cast<std::uint64_t>(seed), static_cast<std::uint64_t>(index));
  Rcpp::NumericVector out(mean.size());
  for (R_xlen_t i = 0; i < mean.size(); ++i) {
    switch (kind) {
      case 0: out[i] = poisson_draw(rng, mean[i]); break;
      case 1: out[i] = binomial_draw(rng, size[i], mean[i]); break;
      case 2: out[i] = negbin_draw(rng, mean[i], size[i]); break;
      default: out[i] = gamma_draw(rng, size[i]) * (mean[i] / size[i]); break;
    }
  }
  return out;
}
