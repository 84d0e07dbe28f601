test_that("the bootstrap p-value equals an R loop over the same resamples", {
  for (family in c("poisson", "binomial")) {
    d <- sim_glm(family, n = 40, p = 3, seed = 31)
    set.seed(99)
    ours <- ns$boot_pval_cpp(d$X, d$y, family, 30L)
    seed_ours <- .Random.seed
    set.seed(99)
    ref <- ref_boot_pval(d$X, d$y, family, 30L)
    expect_identical(ours, ref, label = family)
    expect_identical(seed_ours, .Random.seed)
  }
})

test_that("a call with n rows and B replicates advances the stream by n * B draws", {
  d <- sim_glm("poisson", n = 5, p = 2, seed = 4)
  set.seed(123)
  first <- ns$boot_pval_cpp(d$X, d$y, "poisson", 3L)
  expect_identical(.Random.seed, seed_after(123, 15))
  set.seed(123)
  expect_identical(ns$boot_pval_cpp(d$X, d$y, "poisson", 3L), first)
  # the family changes the fits, never the draws
  set.seed(123)
  ns$boot_pval_cpp(d$X, d$y, "binomial", 3L)
  expect_identical(.Random.seed, seed_after(123, 15))
})

test_that("B of zero or less draws nothing", {
  d <- sim_glm("poisson", n = 20, p = 2, seed = 4)
  cases <- list(list(X = d$X, B = 0L, want = NaN), list(X = d$X, B = -4L, want = 0),
                list(X = d$X[0, , drop = FALSE], B = 0L, want = NaN))
  for (cs in cases) {
    set.seed(5)
    expect_identical(ns$boot_pval_cpp(cs$X, d$y, "poisson", cs$B), cs$want)
    expect_identical(.Random.seed, seed_after(5, 0))
  }
})

test_that("designs that can never be fitted give 0 after all their draws", {
  X <- matrix(c(1, 4, 2, 8, 5, 7, 1, 0, 3, 9, 2, 6), 3, 4)
  set.seed(6)
  expect_identical(ns$boot_pval_cpp(X, c(1, 2, 3), "poisson", 4L), 0)
  expect_identical(.Random.seed, seed_after(6, 12))
  set.seed(6)
  expect_identical(ns$boot_pval_cpp(matrix(0, 5, 0), 1:5, "binomial", 2L), 0)
  expect_identical(.Random.seed, seed_after(6, 10))
})

test_that("a dispersion reached by every replicate or by none gives 0", {
  set.seed(12)
  n <- 60
  X <- cbind(1, rnorm(n))
  over <- rnbinom(n, mu = 5, size = 0.5)   # heavily overdispersed counts
  expect_identical(ns$boot_pval_cpp(X, over, "poisson", 20L), 0)
  under <- rep(c(4, 5, 6), length.out = n) # far less spread than Poisson
  expect_identical(ns$boot_pval_cpp(X, under, "poisson", 20L), 0)
})

test_that("bad calls fail before drawing", {
  d <- sim_glm("poisson", n = 5, p = 2, seed = 4)
  set.seed(8)
  expect_cpp_error(ns$boot_pval_cpp(d$X[0, , drop = FALSE], numeric(0), "poisson", 2L),
                   "randi(): incorrect distribution parameters; a must be less than b",
                   "std::logic_error")
  expect_identical(.Random.seed, seed_after(8, 0))
  # a response of another length is refused whatever the seed would draw
  for (y in list(d$y[-1], c(d$y, 1))) {
    expect_cpp_error(ns$boot_pval_cpp(d$X, y, "poisson", 2L),
                     sprintf("boot_pval_cpp(): incompatible size; expected 5x1, got %dx1", length(y)),
                     "std::logic_error")
    expect_identical(.Random.seed, seed_after(8, 0))
  }
})
