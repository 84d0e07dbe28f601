# The cross-product kernel of the general fitter: every instruction-set path
# gives the same bits (one fused multiply-add per element and row, in row
# order), whatever the blocks of rows, and the sums are right to rounding.

paths <- ns$cpu_paths_cpp("")$available

# A'A from a reference that rounds nothing but the final sum: each product
# split exactly into four (Dekker's splitting into 26-bit halves) and all
# terms summed by sum(), which accumulates in long double.
gram_reference <- function(A) {
  split <- function(a) {
    big <- a * 134217729
    hi <- big - (big - a)
    list(hi = hi, lo = a - hi)
  }
  s <- split(A)
  q <- ncol(A)
  G <- matrix(0, q, q)
  for (j in seq_len(q)) for (k in seq_len(q)) {
    G[j, k] <- sum(s$hi[, j] * s$hi[, k], s$hi[, j] * s$lo[, k], s$lo[, j] * s$hi[, k],
                   s$lo[, j] * s$lo[, k])
  }
  G
}

test_that("the portable path is always there and the current one is available", {
  info <- ns$cpu_paths_cpp("")
  expect_true("portable" %in% info$available)
  expect_true(info$current %in% info$available)
  expect_error(ns$cpu_paths_cpp("sse9"), "must be")
  expect_error(ns$gram_kernel_cpp(diag(2), "portable", 0L), "block_rows")
})

test_that("every path gives the same bits, in any blocks of rows, to rounding of the exact sums", {
  set.seed(31)
  # column counts around the vector versions' tiles: 4-column groups, 8-column
  # panels (a last panel half full or not) and 3 panels of rows at a time
  shapes <- list(c(1, 1), c(2, 3), c(7, 4), c(300, 5), c(61, 8), c(257, 13), c(130, 24),
                 c(1000, 27), c(513, 50), c(97, 64), c(300, 100))
  for (s in shapes) {
    n <- s[1]
    q <- s[2]
    # mixed magnitudes and signs, so that the order of the sums shows in the bits
    A <- matrix(rnorm(n * q) * 2^sample(-20:20, n * q, replace = TRUE), n, q)
    ref <- gram_reference(A)
    bound <- n * .Machine$double.eps * crossprod(abs(A))
    first <- ns$gram_kernel_cpp(A, "portable", 256L)
    for (path in paths) for (br in c(1L, 6L, 256L, 1024L)) {
      info <- sprintf("n = %d, q = %d, %s, blocks of %d", n, q, path, br)
      expect_identical(ns$gram_kernel_cpp(A, path, br), first, info = info)
    }
    expect_true(all(abs(first - ref) <= bound), info = paste("n =", n, "q =", q))
  }
})

test_that("every path writes exactly the elements of its contract, added to what was there", {
  # the kernel adds to the qq x qq matrix (qq = q rounded up to a multiple of
  # 4) the cross products G(j, k) with j < 4 (floor(k / 4) + 1), 0-based: the
  # upper triangle and the rest of each diagonal 4 x 4 block; every other
  # element keeps its value
  set.seed(34)
  for (q in c(1, 4, 6, 8, 12, 17, 24, 28, 36, 52)) {
    n <- 45
    A <- matrix(rnorm(n * q), n, q)
    qq <- 4 * ceiling(q / 4)
    computed <- outer(seq_len(qq) - 1, seq_len(qq) - 1, function(j, k) j < 4 * (k %/% 4 + 1))
    Ap <- cbind(A, matrix(0, n, qq - q))
    want <- ifelse(computed, 7.5 + crossprod(Ap), 7.5)
    first <- ns$gram_kernel_raw_cpp(A, "portable", 16L, 7.5)
    expect_equal(first, want, tolerance = 1e-13, info = paste("q =", q))
    expect_identical(first[!computed], rep(7.5, sum(!computed)), info = paste("q =", q))
    for (path in paths) for (br in c(3L, 16L, 64L)) {
      info <- sprintf("q = %d, %s, blocks of %d", q, path, br)
      expect_identical(ns$gram_kernel_raw_cpp(A, path, br, 7.5), first, info = info)
    }
  }
})

test_that("sums that are exact in double come out exact on every path", {
  set.seed(32)
  A <- matrix(sample(-64:64, 600 * 9, replace = TRUE) / 8, 600, 9)
  for (path in paths) {
    expect_identical(ns$gram_kernel_cpp(A, path, 256L), crossprod(A), info = path)
  }
})

test_that("fits are identical on every path and agree with glm()", {
  set.seed(33)
  n <- 700
  before <- ns$cpu_paths_cpp("")$current
  on.exit(ns$cpu_paths_cpp(before))
  # 15 and 30 columns (with the working response 16 and 31 columns: two 8-column
  # panels, and four, which the widest tiles of the AVX-512 version take)
  for (p in c(14, 29)) {
    X <- cbind(1, matrix(rnorm(n * p), n, p))
    eta <- drop(X %*% c(0.3, rnorm(p, sd = 0.6 / sqrt(p))))
    data <- list(poisson = rpois(n, exp(eta)), binomial = rbinom(n, 1, plogis(eta)))
    for (family in names(data)) {
      y <- data[[family]]
      info <- paste(family, p, "columns")
      fits <- lapply(paths, function(path) {
        ns$cpu_paths_cpp(path)
        fit_glm(X, y, family = family)
      })
      for (f in fits[-1]) expect_identical(f, fits[[1]], info = info)
      ref <- glm(y ~ X[, -1], family = family)
      expect_same_fit(fits[[1]], ref, info = info, names = FALSE)
    }
  }
})
