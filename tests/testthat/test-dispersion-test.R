test_that("the chi-square test refers the Pearson statistic of glm() to n - p degrees of freedom", {
  cases <- list(
    list(f = breaks ~ wool + tension, d = poisson_data(), fam = "poisson", gf = stats::poisson()),
    list(f = am ~ wt, d = binomial_data(), fam = "binomial", gf = stats::binomial())
  )
  for (cs in cases) {
    tst <- dispersion_test(cs$f, data = cs$d, family = cs$fam)
    g <- stats::glm(cs$f, data = cs$d, family = cs$gf)
    n <- nrow(cs$d)
    expect_s3_class(tst, "htest")
    expect_equal(unname(tst$statistic), pearson_of(g) / n, tolerance = 1e-6)
    expect_identical(unname(tst$parameter), as.numeric(g$df.residual))
    expect_equal(tst$p.value, chisq_two_sided(unname(tst$statistic) * n, g$df.residual),
                 tolerance = 1e-12)
  }
})

test_that("the bootstrap test matches a resampling loop over glm.fit and draws n * B uniforms", {
  skip_on_os("windows") # the row draw below uses the C library's RAND_MAX of Linux and macOS
  d <- binomial_data()
  X <- cbind(1, d$wt)
  y <- d$am
  n <- nrow(X)
  B <- 40L
  rand_max <- 2147483647
  set.seed(3)
  count <- 0
  closest <- Inf
  for (r in seq_len(B)) {
    u <- stats::runif(n, 0, rand_max)
    idx <- pmin(n - 1, trunc(u * (n / rand_max))) + 1
    g <- suppressWarnings(stats::glm.fit(X[idx, ], y[idx], family = stats::binomial()))
    disp <- sum((y[idx] - g$fitted.values)^2 / (g$fitted.values * (1 - g$fitted.values))) / n
    closest <- min(closest, abs(disp - 1))
    count <- count + (disp >= 1)
  }
  seed_after <- .Random.seed
  skip_if(closest < 1e-6, "a resample lies too close to dispersion 1 to compare")
  q <- count / B
  set.seed(3)
  tst <- dispersion_test(X, y, family = "binomial", method = "bootstrap", B = B)
  expect_identical(tst$p.value, 2 * min(q, 1 - q))
  expect_identical(.Random.seed, seed_after)
  expect_identical(unname(tst$parameter), B)
  expect_match(tst$method, "Bootstrap")
})

test_that("the formula and matrix forms test the same model", {
  d <- poisson_data()
  X <- stats::model.matrix(~ tension, d)
  set.seed(9)
  a <- dispersion_test(X, d$breaks, family = "poisson", method = "bootstrap", B = 30, threads = 2)
  set.seed(9)
  b <- dispersion_test(breaks ~ tension, data = d, family = "poisson", method = "bootstrap", B = 30)
  expect_identical(a$p.value, b$p.value)
  expect_identical(a$statistic, b$statistic)
  expect_output(print(b), "dispersion = ")
})
