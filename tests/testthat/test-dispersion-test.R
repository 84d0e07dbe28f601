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

# --- every family ------------------------------------------------------------------

test_that("any link of the binomial and Poisson families: the chi-square test of glm()'s X2", {
  cases <- list(
    list(formula = am ~ wt, data = mtcars, family = binomial(link = "probit")),
    list(formula = cbind(ncases, ncontrols) ~ agegp, data = esoph,
         family = binomial(link = "cloglog")),
    list(formula = breaks ~ wool + tension, data = warpbreaks, family = poisson(link = "sqrt"))
  )
  for (cs in cases) {
    g <- glm(cs$formula, data = cs$data, family = cs$family)
    tst <- dispersion_test(cs$formula, data = cs$data, family = cs$family)
    x2 <- sum(residuals(g, type = "pearson")^2)
    info <- paste(deparse1(cs$formula), cs$family$link)
    expect_equal(unname(tst$statistic), x2 / g$df.residual, tolerance = 1e-8, info = info)
    expect_equal(tst$p.value, chisq_two_sided(x2, g$df.residual), tolerance = 1e-8, info = info)
  }
})

# Pearson dispersion of a glm.nb() or glm() fit with the negative binomial
# variance written out, at the theta the fit reports.
nb_dispersion <- function(g, theta) {
  mu <- fitted(g)
  sum(g$prior.weights * (g$y - mu)^2 / (mu + mu^2 / theta)) / g$df.residual
}

test_that("the negative binomial's observed dispersion is glm.nb()'s (or glm()'s, theta given)", {
  skip_if_not_installed("MASS")
  quine <- MASS::quine
  f <- Days ~ Eth + Sex + Age + Lrn
  nb <- MASS::glm.nb(f, data = quine)
  g2 <- glm(f, data = quine, family = MASS::negative.binomial(2))
  cases <- list(
    list(family = "negbin", ref = nb_dispersion(nb, nb$theta),
         pearson = sum(residuals(nb, "pearson")^2) / nb$df.residual, theta = nb$theta),
    list(family = MASS::negative.binomial(2), ref = nb_dispersion(g2, 2),
         pearson = sum(residuals(g2, "pearson")^2) / g2$df.residual, theta = 2)
  )
  for (cs in cases) {
    set.seed(1)
    tst <- dispersion_test(f, data = quine, family = cs$family, method = "bootstrap", B = 19)
    info <- format(cs$theta)
    expect_equal(unname(tst$statistic), cs$ref, tolerance = 1e-6, info = info)
    expect_equal(unname(tst$statistic), cs$pearson, tolerance = 1e-6, info = info)
    expect_match(tst$method, paste0("theta = ", substr(format(cs$theta), 1, 4)), fixed = TRUE)
    # the fit form tests the same model
    set.seed(1)
    fit <- fit_glm(f, data = quine, family = cs$family)
    expect_identical(dispersion_test(fit, method = "bootstrap", B = 19)$p.value, tst$p.value,
                     info = info)
  }
})

test_that("the negative binomial bootstrap refits as glm.nb() does, theta estimated anew", {
  skip_if_not_installed("MASS")
  set.seed(31)
  n <- 80
  X <- cbind(1, rnorm(n), rbinom(n, 1, 0.4))
  y <- MASS::rnegbin(n, exp(1 + 0.4 * X[, 2] - 0.5 * X[, 3]), theta = 1.5)
  B <- 25
  for (theta in list(NULL, 1.5)) {
    info <- if (is.null(theta)) "theta estimated" else "theta given"
    ref <- ref_nb_boot(X, y, theta, B, seed = 12345)
    fam <- if (is.null(theta)) "negbin" else MASS::negative.binomial(theta)
    problem <- ns$problem_of(ns$matrix_parts(X, y, ns$check_family(fam, "fit"), NULL, NULL),
                             ns$check_family(fam, "fit"), ns$check_control(25L, 1e-8))
    fit <- ns$native_glm_fit(problem)
    ds <- ns$native_dispersion_boot(problem, 1:3, fit$coefficients, fit$fitted_values, B, 1L,
                                    12345, 0, fit$theta %||% NA)
    expect_equal(ds, ref$ds, tolerance = 1e-6, info = info)
    # two threads, and the replicates split in two calls
    ds2 <- c(ns$native_dispersion_boot(problem, 1:3, fit$coefficients, fit$fitted_values, 10,
                                       2L, 12345, 0, fit$theta %||% NA),
             ns$native_dispersion_boot(problem, 1:3, fit$coefficients, fit$fitted_values,
                                       B - 10, 2L, 12345, 10, fit$theta %||% NA))
    expect_identical(ds2, ds, info = info)
  }
})

test_that("a negative binomial refit whose theta does not settle still counts, as glm.nb() leaves it", {
  skip_if_not_installed("MASS")
  # Poisson counts: theta is large and many replicates show no
  # overdispersion, so that glm.nb() warns of its iteration limits
  set.seed(6)
  n <- 40
  X <- cbind(1, runif(n))
  y <- rpois(n, exp(1 + X[, 2]))
  fam <- ns$check_family("negbin", "fit")
  problem <- ns$problem_of(ns$matrix_parts(X, y, fam, NULL, NULL), fam,
                           ns$check_control(25L, 1e-8))
  fit <- suppressWarnings(ns$native_glm_fit(problem))
  B <- 30
  ds <- ns$native_dispersion_boot(problem, 1:2, fit$coefficients, fit$fitted_values, B, 1L,
                                  99, 0, fit$theta)
  warned <- logical(B)
  ref <- numeric(B)
  for (r in seq_len(B)) {
    ystar <- ns$unit_draws_cpp("negbin", fit$fitted_values, rep(fit$theta, n), 99, r - 1)
    g <- withCallingHandlers(MASS::glm.nb(ystar ~ X - 1), warning = function(w) {
      warned[r] <<- TRUE
      invokeRestart("muffleWarning")
    })
    ref[r] <- sum(residuals(g, "pearson")^2) / g$df.residual
  }
  expect_gt(sum(warned), 0)
  expect_false(anyNA(ds))
  expect_equal(ds, ref, tolerance = 1e-6)
})

test_that("the negative binomial bootstrap is reproducible and independent of threads and chunks", {
  skip_if_not_installed("MASS")
  set.seed(8)
  d <- data.frame(x = runif(50), g = gl(2, 25))
  d$y <- MASS::rnegbin(50, exp(1 + d$x), theta = 2)
  run <- function(family, ...) {
    set.seed(3)
    tst <- dispersion_test(y ~ x + g, data = d, family = family, method = "bootstrap",
                           B = 1100, progress = FALSE, ...)
    list(p = tst$p.value, failed = tst$failed, seed = .Random.seed)
  }
  for (family in list("negbin", MASS::negative.binomial(2))) {
    one <- run(family)
    info <- if (is.character(family)) family else "theta given"
    expect_identical(run(family), one, info = info)
    expect_identical(run(family, chunk_size = 7, threads = 2), one, info = info)
    expect_identical(run(family, chunk_size = 400), one, info = info)
    if (requireNamespace("future", quietly = TRUE)) {
      old <- future::plan(future::sequential)
      expect_identical(run(family, backend = "future", chunk_size = 1000), one, info = info)
      future::plan(old)
    }
    expect_gt(one$p, 0.01)
  }
})

test_that("families with a free dispersion, and the chi-square test of the negative binomial, are refused", {
  cases <- list(
    list(family = quasipoisson(), data = warpbreaks, f = breaks ~ wool,
         msg = "free dispersion.*family = \"poisson\""),
    list(family = "quasibinomial", data = mtcars, f = am ~ wt,
         msg = "free dispersion.*family = \"binomial\""),
    list(family = "gaussian", data = mtcars, f = mpg ~ wt, msg = "free dispersion.*summary"),
    list(family = Gamma(link = "log"), data = mtcars, f = mpg ~ wt, msg = "free dispersion"),
    list(family = "inverse.gaussian", data = mtcars, f = mpg ~ wt, msg = "free dispersion"),
    list(family = "negbin", data = warpbreaks, f = breaks ~ wool,
         msg = "chi-square test is not offered.*method = \"bootstrap\""),
    list(family = MASS::negative.binomial(3), data = warpbreaks, f = breaks ~ wool,
         msg = "chi-square test is not offered.*method = \"bootstrap\"")
  )
  for (cs in cases) {
    expect_error(dispersion_test(cs$f, data = cs$data, family = cs$family), cs$msg,
                 info = deparse1(cs$family))
  }
  expect_error(dispersion_test(fit_glm(mpg ~ wt, data = mtcars, family = "gaussian")),
               "free dispersion")
  # counts that are all 0 leave theta without an estimate
  expect_error(dispersion_test(y ~ x, data = data.frame(x = 1:20, y = 0), family = "negbin",
                               method = "bootstrap", B = 9), "degenerate.*every response is 0")
})

test_that("after a rejection, print() says what to try next with the exact calls", {
  skip_if_not_installed("MASS")
  quine <- MASS::quine
  over <- dispersion_test(Days ~ Eth + Sex + Age + Lrn, data = quine, family = "poisson")
  expect_lt(over$p.value, 0.05)
  out <- paste(capture.output(print(over)), collapse = "\n")
  expect_match(out, paste0("dispersion_test(Days ~ Eth + Sex + Age + Lrn, data = quine, ",
                           "family = \"negbin\", method = \"bootstrap\")"), fixed = TRUE)
  expect_match(out, paste0("score_submodels(Days ~ Eth + Sex + Age + Lrn, data = quine, ",
                           "family = quasipoisson(), criterion = \"QAIC\")"), fixed = TRUE)
  # the fit form names the fit's model; a binomial model has no negative binomial advice
  fit <- fit_glm(cbind(ncases, ncontrols) ~ agegp, data = esoph, family = binomial("probit"))
  tst <- dispersion_test(fit)
  expect_lt(tst$p.value, 0.05)
  out <- paste(capture.output(print(tst)), collapse = "\n")
  expect_match(out, paste0("score_submodels(cbind(ncases, ncontrols) ~ agegp, data = esoph, ",
                           "family = quasibinomial(link = \"probit\"), criterion = \"QAIC\")"),
               fixed = TRUE)
  expect_no_match(out, "negbin")
  # 0/1 responses (one trial each): a large dispersion comes from the mean
  # model or outlying responses, not from extra variation
  x <- seq(-3, 3, length.out = 60)
  y <- as.numeric(x > 0)
  y[c(2, 25, 28, 33, 36)] <- 1 - y[c(2, 25, 28, 33, 36)]
  binary <- dispersion_test(y ~ x, data = data.frame(x = x, y = y), family = "binomial")
  expect_lt(binary$p.value, 0.05)
  out <- paste(capture.output(print(binary)), collapse = "\n")
  expect_match(out, "cannot show extra variation")
  expect_no_match(out, "quasibinomial")
  # too small a dispersion: counts far more regular than Poisson counts
  d <- data.frame(x = rep(1:3, 20), y = rep(c(9, 10, 11), each = 20))
  under <- dispersion_test(y ~ x, data = d, family = "poisson")
  expect_lt(under$p.value, 0.05)
  out <- paste(capture.output(print(under)), collapse = "\n")
  expect_match(out, "vary less")
  expect_match(out, "conservative")
  expect_match(out, "fit_glm(y ~ x, data = d, family = quasipoisson())", fixed = TRUE)
  # no advice without a rejection
  set.seed(5)
  calm <- dispersion_test(breaks ~ wool + tension, data = warpbreaks, family = "negbin",
                          method = "bootstrap", B = 99)
  expect_gt(calm$p.value, 0.05)
  expect_null(calm$advice)
  expect_no_match(paste(capture.output(print(calm)), collapse = "\n"), "Next, try")
})
