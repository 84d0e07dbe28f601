// R's access to the samplers of src/unit_random.h, for their tests.
#include "unit_random.h"

#include <Rcpp.h>

#include <stdexcept>

// The response replicate `index` of the unit seeded with `seed` draws: for
// each element in order, a Poisson(mean[i]) count (family "poisson") or a
// binomial(size[i], mean[i]) count (family "binomial"; not divided by the
// size), all from the replicate's stream.
// [[Rcpp::export]]
Rcpp::NumericVector unit_draws_cpp(const std::string& family, const Rcpp::NumericVector& mean,
                                   const Rcpp::NumericVector& size, double seed, double index) {
  if (!(seed >= 0.0 && seed < 4294967296.0 && index >= 0.0 && index < 4294967296.0)) {
    throw std::invalid_argument("`seed` and `index` must lie in [0, 2^32)");
  }
  const bool binomial = family == "binomial";
  if (!binomial && family != "poisson") {
    throw std::invalid_argument("`family` must be \"poisson\" or \"binomial\"");
  }
  if (binomial && size.size() != mean.size()) {
    throw std::invalid_argument("`size` must have the length of `mean`");
  }
  unit_stream rng(static_cast<std::uint64_t>(seed), static_cast<std::uint64_t>(index));
  Rcpp::NumericVector out(mean.size());
  for (R_xlen_t i = 0; i < mean.size(); ++i) {
    out[i] = binomial ? binomial_draw(rng, size[i], mean[i]) : poisson_draw(rng, mean[i]);
  }
  return out;
}
