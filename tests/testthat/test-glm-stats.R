test_that("the statistics give the listed values", {
  cases <- list(
    list(f = "pearson_stat_cpp", y = c(0, 2), mu = c(1, 1), fam = "poisson", want = 2),
    list(f = "pearson_stat_cpp", y = c(1, 0), mu = c(0.5, 0.5), fam = "binomial", want = 2),
    list(f = "glm_loglik_cpp", y = c(1, 0), mu = c(0.5, 0.5), fam = "binomial",
         want = -1.3862943611198906),
    list(f = "pearson_stat_cpp", y = 0, mu = 0, fam = "poisson", want = 1e-10),
    list(f = "glm_loglik_cpp", y = 0, mu = 0, fam = "poisson", want = -1e-10),
    list(f = "glm_loglik_cpp", y = 1, mu = 0, fam = "binomial", want = -23.025850929940457),
    list(f = "glm_loglik_cpp", y = 1, mu = 1e-12, fam = "binomial", want = -23.025850929940457),
    list(f = "glm_loglik_cpp", y = 0, mu = 1, fam = "binomial", want = -23.02585084720009),
    list(f = "glm_loglik_cpp", y = 0, mu = 2, fam = "binomial", want = -23.02585084720009),
    # Poisson means are not bounded above by the statistics
    list(f = "pearson_stat_cpp", y = 0, mu = 2e10, fam = "poisson", want = 2e10),
    list(f = "glm_loglik_cpp", y = -1, mu = 1, fam = "poisson", want = -Inf),
    # an empty response gives +0 whatever mu is
    list(f = "pearson_stat_cpp", y = numeric(0), mu = numeric(0), fam = "poisson", want = 0),
    list(f = "glm_loglik_cpp", y = numeric(0), mu = c(1, 2, 3), fam = "binomial", want = 0)
  )
  for (cs in cases) {
    got <- ns[[cs$f]](cs$y, cs$mu, cs$fam)
    expect_identical(got, cs$want, label = paste(cs$f, cs$fam, deparse(cs$y), deparse(cs$mu)))
  }
  expect_identical(1 / ns$pearson_stat_cpp(numeric(0), 1, "poisson"), Inf)  # positive zero
  expect_identical(ns$fast_glm_bic(c(1, 0), c(0.5, 0.5), "binomial", 1L, 2L), 3.4657359027997265)
  expect_identical(ns$fast_glm_bic(numeric(0), numeric(0), "poisson", 2L, 10L), 4.605170185988092)
  # the log-gamma of this platform may differ from other platforms in the last bits
  expect_equal(ns$glm_loglik_cpp(3, 3, "poisson"), -1.4959226032237263, tolerance = 4e-16)
})

test_that("the statistics agree with direct R formulas on random data", {
  set.seed(42)
  n <- 500
  mu_p <- rexp(n) * 3
  y_p <- rpois(n, mu_p)
  mu_b <- runif(n)
  mu_b[1:5] <- c(0, 1, 1e-12, 1 - 1e-12, 0.5)
  y_b <- c(rbinom(n - 10, 1, mu_b[1:(n - 10)]), runif(10))   # proportions too
  expect_identical(ns$pearson_stat_cpp(y_p, mu_p, "poisson"), ref_pearson(y_p, mu_p, "poisson"))
  expect_identical(ns$pearson_stat_cpp(y_b, mu_b, "binomial"), ref_pearson(y_b, mu_b, "binomial"))
  expect_identical(ns$glm_loglik_cpp(y_b, mu_b, "binomial"), ref_loglik(y_b, mu_b, "binomial"))
  # R's lgamma is its own, the library's comes from the C library
  expect_equal(ns$glm_loglik_cpp(y_p, mu_p, "poisson"), ref_loglik(y_p, mu_p, "poisson"),
               tolerance = 1e-14)
  expect_equal(ns$glm_loglik_cpp(y_p, mu_p, "poisson"), sum(dpois(y_p, mu_p, log = TRUE)),
               tolerance = 1e-12)
  ll <- ns$glm_loglik_cpp(y_b, mu_b, "binomial")
  expect_identical(ns$fast_glm_bic(y_b, mu_b, "binomial", 7L, 500L), (ll * -2) + 7 * log(500))
})

test_that("only the exact name 'poisson' selects the Poisson family", {
  y <- c(0, 1, 1, 0, 1)
  mu <- c(0.2, 0.6, 0.9, 0.4, 0.5)
  for (f in c("pearson_stat_cpp", "glm_loglik_cpp")) {
    binom <- ns[[f]](y, mu, "binomial")
    for (fam in c("Poisson", "POISSON", "poisson ", "", "gaussian", NA_character_)) {
      expect_identical(ns[[f]](y, mu, fam), binom, label = paste(f, fam))
    }
    expect_false(identical(ns[[f]](y, mu, "poisson"), binom))
  }
})

test_that("mu must cover y; extra means are ignored", {
  expect_cpp_error(ns$pearson_stat_cpp(c(1, 2, 3), c(1, 2), "poisson"),
                   "Mat::operator(): index out of bounds", "std::out_of_range")
  expect_cpp_error(ns$fast_glm_bic(c(1, 0), 0.5, "binomial", 1L, 2L),
                   "Mat::operator(): index out of bounds", "std::out_of_range")
  expect_identical(ns$glm_loglik_cpp(c(1, 0), c(0.3, 0.6, NaN), "binomial"),
                   ns$glm_loglik_cpp(c(1, 0), c(0.3, 0.6), "binomial"))
})

test_that("non-finite values and unusual counts follow IEEE arithmetic", {
  expect_true(is.nan(ns$pearson_stat_cpp(c(1, 0), c(NaN, 0.5), "binomial")))
  expect_true(is.nan(ns$glm_loglik_cpp(1, NaN, "poisson")))
  expect_identical(ns$fast_glm_bic(1, 0.5, "binomial", 1L, 0L), -Inf)
  expect_true(is.nan(ns$fast_glm_bic(1, 0.5, "binomial", 1L, -3L)))
  # binomial log-likelihood stays finite for any finite response
  expect_true(is.finite(ns$glm_loglik_cpp(c(-3, 4, 0.5), c(0, 1, 1e-300), "binomial")))
})
