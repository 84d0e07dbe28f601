test_that("the chi-square test refers X2 / df of glm() to the residual degrees of freedom", {
  ins <- MASS::Insurance
  cases <- list(
    list(call = quote(fn(breaks ~ wool + tension, data = warpbreaks, family = "poisson"))),
    list(call = quote(fn(am ~ wt, data = mtcars, family = "binomial"))),
    list(call = quote(fn(Claims ~ District + Age, data = ins, family = "poisson",
                         offset = log(Holders)))),
    list(call = quote(fn(cbind(ncases, ncontrols) ~ agegp + alcgp, data = esoph,
                         family = "binomial"))),
    list(call = quote(fn(breaks ~ tension, data = warpbreaks, family = "poisson",
                         weights = rep(1:2, 27), subset = wool == "A")))
  )
  for (cs in cases) {
    ours <- cs$call
    ours[[1]] <- quote(velbrinox::dispersion_test)
    theirs <- cs$call
    theirs[[1]] <- quote(stats::glm)
    tst <- eval(ours)
    g <- eval(theirs)
    info <- deparse1(cs$call)
    x2 <- sum(residuals(g, type = "pearson")^2)
    expect_s3_class(tst, "htest")
    expect_equal(unname(tst$statistic), x2 / g$df.residual, tolerance = 1e-8, info = info)
    expect_identical(unname(tst$parameter), as.numeric(g$df.residual), info = info)
    expect_equal(tst$p.value, chisq_two_sided(x2, g$df.residual), tolerance = 1e-8, info = info)
  }
})

test_that("the bootstrap is a parametric bootstrap from the fitted model, as a loop over glm.fit", {
  set.seed(20)
  n <- 60
  X <- cbind(1, rnorm(n), runif(n))
  cases <- list(
    list(family = "poisson", y = rpois(n, exp(0.5 + 0.3 * X[, 2])), size = NULL,
         offset = log(runif(n, 1, 3))),
    list(family = "binomial", size = rep(c(5, 12), 30), offset = NULL)
  )
  cases[[2]]$y <- rbinom(n, cases[[2]]$size, plogis(-0.3 + 0.6 * X[, 2])) / cases[[2]]$size
  # 60 replicates are one block of 1000 and one seed; 1050 are two, and the
  # chunks of 300 replicates cross the block's end
  runs <- list(list(B = 60L, chunk_size = NULL), list(B = 1050L, chunk_size = 300L))
  for (cs in cases) for (run in runs) {
    info <- paste(cs$family, "B =", run$B)
    units <- ref_unit_seeds(7, ceiling(run$B / 1000))
    ref <- ref_boot_dispersion(X, cs$y, cs$family, run$B, units$seeds, size = cs$size,
                               offset = cs$offset)
    skip_if(min(abs(ref$ds - ref$d), na.rm = TRUE) < 1e-8,
            "a replicate lies too close to the observed dispersion to compare")
    y <- if (is.null(cs$size)) cs$y else cbind(cs$y * cs$size, (1 - cs$y) * cs$size)
    set.seed(7)
    tst <- dispersion_test(X, y, family = cs$family, offset = cs$offset,
                           method = "bootstrap", B = run$B, chunk_size = run$chunk_size)
    expect_equal(unname(tst$statistic), ref$d, tolerance = 1e-10, info = info)
    expect_identical(tst$p.value, ref$p, info = info)
    expect_identical(tst$failed, ref$failed, info = info)
    expect_identical(.Random.seed, units$after, info = info)
    expect_match(tst$method, "Parametric bootstrap")
  }
})

test_that("the chi-square test leaves the random-number stream alone", {
  set.seed(4)
  before <- .Random.seed
  dispersion_test(breaks ~ wool, data = warpbreaks, family = "poisson")
  expect_identical(.Random.seed, before)
})

test_that("chunks and threads change neither the p-value nor the random-number stream", {
  d <- warpbreaks
  run <- function(...) {
    set.seed(3)
    tst <- dispersion_test(breaks ~ wool + tension, data = d, family = "poisson",
                           method = "bootstrap", B = 150, ...)
    list(p = tst$p.value, failed = tst$failed, seed = .Random.seed)
  }
  one <- run()
  expect_identical(run(chunk_size = 7), one)
  expect_identical(run(chunk_size = 150, threads = 2), one)
  expect_identical(run(chunk_size = 1, threads = 3), one)
})

test_that("failed refits are left out of the p-value and counted", {
  # few observations and a strong slope: many replicates are separated
  x <- c(-3, -2, -1.5, -1, -0.5, 0.5, 1, 1.5, 2, 3)
  y <- c(0, 0, 0, 1, 0, 1, 0, 1, 1, 1)
  X <- cbind(1, x)
  ref <- ref_boot_dispersion(X, y, "binomial", 80, ref_unit_seeds(5, 1)$seeds)
  expect_gt(ref$failed, 0)
  set.seed(5)
  tst <- suppressWarnings(dispersion_test(X, y, family = "binomial", method = "bootstrap", B = 80))
  expect_identical(tst$failed, ref$failed)
  expect_identical(tst$p.value, ref$p)
})

test_that("a factor level with a single observation does not sink the test", {
  # warpbreaks is clearly overdispersed; one more factor with a one-row level
  # makes some refits lose rank, which must not count as evidence
  d <- warpbreaks
  d$lot <- factor(c("rare", rep(c("a", "b"), length.out = nrow(d) - 1)))
  set.seed(11)
  tst <- dispersion_test(breaks ~ wool + tension + lot, data = d, family = "poisson",
                         method = "bootstrap", B = 199)
  expect_lt(tst$p.value, 0.05)
  expect_gt(unname(tst$statistic), 3)
})

test_that("the formula, matrix and fit forms test the same model", {
  d <- warpbreaks
  X <- stats::model.matrix(~ tension, d)
  forms <- list(
    function() dispersion_test(X, d$breaks, family = "poisson", method = "bootstrap", B = 40),
    function() dispersion_test(breaks ~ tension, data = d, family = poisson,
                               method = "bootstrap", B = 40),
    function() dispersion_test("breaks ~ tension", data = d, family = "poisson",
                               method = "bootstrap", B = 40),
    function() dispersion_test(fit_glm(breaks ~ tension, data = d, family = "poisson"),
                               method = "bootstrap", B = 40)
  )
  res <- lapply(forms, function(f) {
    set.seed(9)
    tst <- f()
    c(tst$statistic, p = tst$p.value)
  })
  for (r in res[-1]) expect_identical(r, res[[1]])
  expect_output(print(dispersion_test(breaks ~ tension, data = d, family = "poisson")),
                "dispersion = ")
})

test_that("a model without residual degrees of freedom is refused with a reason", {
  expect_error(dispersion_test(diag(3), c(1, 2, 3), family = "poisson"),
               "no residual degrees of freedom")
  expect_error(dispersion_test(breaks ~ wool, data = warpbreaks, family = "poisson",
                               method = "boot"), "`method` must be")
})
