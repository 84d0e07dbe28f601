# The scores of fit_glm() on the given columns of X: BIC, Pearson risk and
# chi-square p-value of the dispersion, one row per column set.
fit_scores <- function(X, y, family, col_sets, ...) {
  t(vapply(col_sets, function(cl) {
    f <- fit_glm(X[, cl, drop = FALSE], y, family = family, ...)
    c(bic = BIC(f), pearson_risk = f$pearson_stat / nobs(f),
      p_value = chisq_two_sided(f$pearson_stat, df.residual(f)))
  }, numeric(3)))
}

test_that("each row agrees with glm() on the submodel's own formula", {
  cases <- list(
    list(f = breaks ~ wool + tension, d = poisson_data(), fam = "poisson", gf = stats::poisson()),
    list(f = breaks ~ wool * tension, d = poisson_data(), fam = "poisson", gf = stats::poisson()),
    list(f = am ~ wt + hp + cyl, d = binomial_data(), fam = "binomial", gf = stats::binomial()),
    list(f = am ~ wt * cyl + log(hp), d = binomial_data(), fam = "binomial", gf = stats::binomial())
  )
  for (cs in cases) {
    sc <- suppressWarnings(score_submodels(cs$f, data = cs$d, family = cs$fam))
    n <- nrow(cs$d)
    for (i in seq_len(nrow(sc))) {
      fi <- submodel_formula(sc, i)
      g <- suppressWarnings(stats::glm(fi, data = cs$d, family = cs$gf))
      info <- paste(deparse(fi), cs$fam)
      k <- length(stats::coef(g))
      expect_identical(sc$n_columns[i], k, info = info)
      expect_equal(sc$bic[i], stats::BIC(g), tolerance = 1e-7, info = info)
      expect_equal(sc$pearson_risk[i], pearson_of(g) / n, tolerance = 1e-6, info = info)
      expect_equal(sc$p_value[i], chisq_two_sided(sc$pearson_risk[i] * n, n - k),
                   tolerance = 1e-12, info = info)
    }
    expect_identical(sc$bic_rank, rank(sc$bic, ties.method = "min"))
    expect_identical(sc$submodel, seq_len(nrow(sc)))
  }
})

test_that("a factor term brings all its columns and the intercept is forced into every submodel", {
  sc <- score_submodels(breaks ~ wool + tension, data = poisson_data(), family = "poisson")
  expect_identical(sc$model, c("(Intercept)", "wool", "tension", "wool + tension"))
  expect_identical(sc$n_terms, c(0L, 1L, 1L, 2L))
  expect_identical(sc$n_columns, c(1L, 2L, 3L, 4L))
  X <- stats::model.matrix(~ wool + tension, poisson_data())
  direct <- fit_scores(X, poisson_data()$breaks, "poisson", list(1L, 1:2, c(1L, 3L, 4L), 1:4))
  expect_equal(sc$bic, unname(direct[, "bic"]), tolerance = 1e-12)
  expect_equal(sc$pearson_risk, unname(direct[, "pearson_risk"]), tolerance = 1e-12)
  expect_equal(sc$p_value, unname(direct[, "p_value"]), tolerance = 1e-10)
})

test_that("with intercept = FALSE the intercept is a candidate term", {
  sc <- score_submodels(breaks ~ wool + tension, data = poisson_data(), family = "poisson",
                        intercept = FALSE)
  expect_length(sc$model, 7L)
  expect_identical(sc$model[1:3], c("(Intercept)", "wool", "tension"))
  # without the intercept, a factor is coded by all its levels, as glm() codes it
  expect_identical(sc$n_columns[2:3], c(2L, 3L))
  g <- glm(breaks ~ wool - 1, data = poisson_data(), family = poisson)
  expect_equal(sc$bic[2], BIC(g), tolerance = 1e-9)
  f <- submodel_formula(sc, 2)
  expect_identical(attr(stats::terms(f), "intercept"), 0L)
  # a formula without an intercept has none to force
  sc0 <- score_submodels(breaks ~ 0 + tension, data = poisson_data(), family = "poisson")
  expect_identical(sc0$n_columns, 3L)
})

test_that("user-given term sets are scored in their order and checked", {
  d <- poisson_data()
  subs <- list(c("tension", "wool"), "wool", character(0))
  sc <- score_submodels(breaks ~ wool + tension, data = d, family = "poisson", submodels = subs)
  all <- score_submodels(breaks ~ wool + tension, data = d, family = "poisson")
  expect_identical(sc$bic, all$bic[c(4, 2, 1)])
  expect_identical(sc$model, c("tension + wool", "wool", "(Intercept)"))
  expect_error(score_submodels(breaks ~ wool + tension, data = d, family = "poisson",
                               submodels = list("tension", "woolB")),
               "submodel 2 has \"woolB\", which is not a candidate term")
  expect_error(score_submodels(breaks ~ wool + tension, data = d, family = "poisson",
                               submodels = list(1)), "not a candidate term")
  expect_error(score_submodels(breaks ~ wool + tension, data = d, family = "poisson",
                               submodels = list("wool"), max_size = 1), "either `submodels` or `max_size`")
  expect_error(score_submodels(breaks ~ wool + tension, data = d, family = "poisson",
                               submodels = "wool"), "`submodels` must be a list")
  expect_identical(nrow(score_submodels(breaks ~ wool + tension, data = d, family = "poisson",
                                        max_size = 1)), 3L)
})

test_that("the matrix form scores column sets, keeps `keep` columns and matches single fits", {
  d <- poisson_data()
  X <- stats::model.matrix(~ wool + tension, d)
  sc <- score_submodels(X, d$breaks, family = "poisson", keep = "(Intercept)",
                        submodels = list("woolB", c(3, 4), integer(0)))
  direct <- fit_scores(X, d$breaks, "poisson", list(c(1L, 2L), c(1L, 3L, 4L), 1L))
  expect_equal(sc$bic, unname(direct[, "bic"]), tolerance = 1e-12)
  expect_identical(sc$model, c("woolB", "tensionM + tensionH", "(Intercept)"))
  expect_identical(sc$n_terms, c(1L, 2L, 0L))
  expect_identical(sc$n_columns, c(2L, 3L, 1L))
  unnamed <- unname(X)
  expect_identical(score_submodels(unnamed, d$breaks, family = "poisson", max_size = 1)$model,
                   paste0("x", 1:4))
  expect_error(score_submodels(X, d$breaks, family = "poisson", submodels = list(5)),
               "submodel 1 has column number 5; `x` has columns 1 to 4")
  expect_error(score_submodels(X, d$breaks, family = "poisson", submodels = list("woolC")),
               "names column \"woolC\"")
  expect_error(score_submodels(X, d$breaks, family = "poisson", keep = 0), "`keep` has column number 0")
})

test_that("aliased columns are dropped and unconverged fits scored as glm() does; only glm()'s errors give NA", {
  X <- cbind(1, 1:6, (1:6)^2, 0, 2 * (1:6))
  colnames(X) <- c("one", "x", "x2", "zero", "twice")
  y <- c(1, 3, 2, 5, 4, 7)
  subs <- list(1:2, c(1, 4), c(1, 2, 5), integer(0), 1:5)
  sc <- score_submodels(X, y, family = "poisson", submodels = subs)
  for (i in seq_along(subs)) {
    g <- glm.fit(X[, subs[[i]], drop = FALSE], y, family = poisson())
    expect_equal(sc$bic[i], g$aic + g$rank * (log(6) - 2), tolerance = 1e-9, info = i)
    x2 <- sum((y - g$fitted.values)^2 / g$fitted.values)
    expect_equal(sc$dispersion[i], x2 / g$df.residual, tolerance = 1e-7, info = i)
  }
  expect_identical(sc$aliased, c("", "zero", "twice", "", "zero, twice"))
  expect_identical(sc$reason, rep("", 5))
  expect_identical(sc$bic_rank, as.integer(rank(sc$bic, ties.method = "min")))
  out <- utils::capture.output(print(sc))
  expect_true(any(grepl("[aliased: zero, twice]", out, fixed = TRUE)))
  expect_true(any(grepl("3 submodels with aliased columns", out)))
  # no more rows than columns: glm() fits it with rank 3 and no residual df
  wide <- score_submodels(X[1:3, ], y[1:3], family = "poisson", submodels = list(1:3, 1:4))
  g <- glm(y[1:3] ~ X[1:3, 1:4] - 1, family = poisson)
  expect_equal(wide$bic[2], BIC(g), tolerance = 1e-9)
  expect_true(is.na(wide$p_value[2]) && is.na(wide$dispersion[2]))
  # a fit stopped by the iteration limit: glm()'s scores, a flag and one warning
  expect_warning(short <- score_submodels(breaks ~ wool + tension, data = poisson_data(),
                                          family = "poisson", maxit = 2),
                 "4 of 4 submodels did not converge in 2 iterations")
  g <- suppressWarnings(glm(breaks ~ wool + tension, data = poisson_data(), family = poisson,
                            control = glm.control(maxit = 2)))
  expect_equal(short$bic[4], BIC(g), tolerance = 1e-9)
  expect_identical(short$converged, rep(FALSE, 4))
  # glm() stops on the empty model whose offset gives infinite means: NA and its reason
  expect_error(glm.fit(X[, 0, drop = FALSE], y, offset = rep(800, 6), family = poisson()),
               "invalid fitted means")
  huge <- score_submodels(X, y, family = "poisson", offset = rep(800, 6),
                          submodels = list(integer(0), 1))
  expect_identical(huge$reason[1], "invalid fitted means in empty model")
  expect_true(is.na(huge$bic[1]) && is.na(huge$bic_rank[1]) && is.na(huge$converged[1]))
  expect_identical(huge$bic_rank[2], 1L)
  expect_true(any(grepl("1 submodel without scores", utils::capture.output(print(huge)))))
})

test_that("bootstrap p-values are each submodel's parametric bootstrap from its own seed, in any chunks", {
  set.seed(8)
  n <- 40
  X <- cbind("(Intercept)" = 1, a = stats::rnorm(n), b = stats::rnorm(n), c = stats::runif(n))
  y <- stats::rpois(n, exp(0.3 + 0.4 * X[, "a"]))
  # the last submodel has an aliased column, left out of its fit and of its
  # bootstrap refits as glm() leaves it out
  X <- cbind(X, a2 = 2 * X[, "a"])
  cols <- c(lapply(all_submodels(2:4, min_size = 0), function(s) c(1L, s)), list(c(1L, 2L, 5L)))
  # the reference: one seed per submodel, and from it a bootstrap loop over
  # glm.fit() for each submodel on its estimable columns
  units <- ref_unit_seeds(42, length(cols))
  boots <- lapply(seq_along(cols), function(i) {
    Xi <- X[, cols[[i]], drop = FALSE]
    estimable <- !is.na(stats::glm.fit(Xi, y, family = stats::poisson())$coefficients)
    ref_boot_dispersion(Xi[, estimable, drop = FALSE], y, "poisson", 20, units$seeds[i],
                        block = 20)
  })
  ref <- vapply(boots, function(b) if (is.null(b)) NA_real_ else b$p, 0)
  close <- vapply(boots, function(b) !is.null(b) && min(abs(b$ds - b$d), na.rm = TRUE) < 1e-8, TRUE)
  skip_if(any(close), "a replicate lies too close to the observed dispersion to compare")
  expect_false(anyNA(ref))
  seed_ref <- units$after
  run <- function(...) {
    set.seed(42)
    score_submodels(X, y, family = "poisson", submodels = cols, method = "bootstrap", B = 20, ...)
  }
  for (size in c(1L, 3L, 7L, 1000L)) {
    sc <- run(chunk_size = size, progress = FALSE)
    expect_identical(sc$p_value, ref, info = paste("chunk_size", size))
    expect_identical(.Random.seed, seed_ref, info = paste("chunk_size", size))
  }
  # with the progress bar drawn between chunks
  old <- options(cli.progress_show_after = 0, cli.dynamic = FALSE)
  on.exit(options(old))
  msgs <- utils::capture.output(sc <- run(chunk_size = 2, progress = TRUE), type = "message")
  expect_identical(sc$p_value, ref)
  expect_identical(.Random.seed, seed_ref)
  # the number of threads does not change the results
  sc2 <- run(threads = 2, chunk_size = 5, progress = FALSE)
  expect_identical(sc2$p_value, ref)
  expect_identical(.Random.seed, seed_ref)
})

test_that("chunked chi-square runs do not touch the random state", {
  d <- poisson_data()
  set.seed(7)
  before <- .Random.seed
  a <- score_submodels(breaks ~ wool * tension, data = d, family = "poisson", chunk_size = 1)
  expect_identical(.Random.seed, before)
  b <- score_submodels(breaks ~ wool * tension, data = d, family = "poisson")
  expect_identical(a, b)
})

test_that("an empty submodel list gives an empty table", {
  sc <- score_submodels(breaks ~ wool, data = poisson_data(), family = "poisson",
                        submodels = list())
  expect_identical(nrow(sc), 0L)
  expect_named(sc, c("submodel", "model", "n_terms", "n_columns", "pearson_risk",
                     "dispersion", "p_value", "loglik", "df", "bic", "aic", "rank",
                     "bic_rank", "weight",
                     "aliased",
                     "separated", "converged", "reason"))
  expect_error(submodel_formula(sc), "no submodels")
})

test_that("submodel_formula gives the best submodel's formula by default", {
  d <- poisson_data()
  sc <- score_submodels(breaks ~ wool + tension, data = d, family = "poisson")
  expect_identical(submodel_formula(sc), breaks ~ wool + tension, ignore_attr = TRUE)
  expect_identical(deparse(submodel_formula(sc, 1)), "breaks ~ 1")
  expect_identical(deparse(submodel_formula(sc, 3)), "breaks ~ tension")
  # still right after the rows are reordered
  shuffled <- sc[order(sc$bic), ]
  expect_identical(deparse(submodel_formula(shuffled, 3)), "breaks ~ tension")
  X <- stats::model.matrix(~ wool, d)
  expect_error(submodel_formula(score_submodels(X, d$breaks, family = "poisson")),
               "called with a formula")
  expect_error(submodel_formula(sc, 5), "`submodel` must be a whole number from 1 to 4")
})

test_that("subsets built from a formula keep interactions with their marginal terms", {
  d <- poisson_data()
  h <- score_submodels(breaks ~ wool * tension, data = d, family = "poisson")
  expect_identical(h$model, c("(Intercept)", "wool", "tension", "wool + tension",
                              "wool + tension + wool:tension"))
  all8 <- score_submodels(breaks ~ wool * tension, data = d, family = "poisson",
                          hierarchical = FALSE)
  expect_identical(nrow(all8), 8L)
  expect_identical(all8$bic[c(1:3, 5, 8)], h$bic)
  # an explicit list is used as given, each set coded as its own formula
  # codes it (an interaction without its main effects: one indicator per cell)
  own <- score_submodels(breaks ~ wool * tension, data = d, family = "poisson",
                         submodels = list("wool:tension"))
  g <- glm(breaks ~ wool:tension, data = d, family = poisson)
  expect_identical(own$n_columns, length(coef(g)))
  expect_equal(own$bic, BIC(g), tolerance = 1e-9)
  expect_identical(own$aliased, names(coef(g))[is.na(coef(g))])
  b <- binomial_data()
  h3 <- suppressWarnings(score_submodels(am ~ wt * hp * qsec, data = b, family = "binomial",
                                         max_size = 4))
  for (s in attr(h3, "term_sets")) {
    if ("wt:hp:qsec" %in% s) expect_true(length(s) == 7L)
    if ("wt:hp" %in% s) expect_true(all(c("wt", "hp") %in% s))
  }
  expect_error(score_submodels(breaks ~ wool, data = d, family = "poisson", hierarchical = 1),
               "`hierarchical` must be TRUE or FALSE")
})

# Small data for formulas with interactions: numeric a to d and x, a factor g.
interaction_data <- function() {
  set.seed(3)
  n <- 40
  d <- data.frame(a = rnorm(n), b = rnorm(n), c = rnorm(n), d = rnorm(n), x = runif(n),
                  g = factor(rep(c("u", "v", "w"), length.out = n)))
  d$y <- rpois(n, exp(0.5 + 0.3 * d$a))
  d
}

# The hierarchical term sets by brute force: every subset of the candidates
# (in combn() order, size by size), kept when each of its terms comes with
# every other term of the formula whose variables, read off the labels, are
# all among its own.
brute_hierarchical <- function(f, intercept = TRUE, max_size = NULL) {
  tt <- stats::terms(f)
  labels <- attr(tt, "term.labels")
  vars <- strsplit(labels, ":", fixed = TRUE)
  forced <- intercept && attr(tt, "intercept") == 1
  candidates <- c(if (!intercept && attr(tt, "intercept") == 1) "(Intercept)", labels)
  hi <- if (is.null(max_size)) length(candidates) else max_size
  lo <- if (forced) 0 else 1
  subsets <- list()
  for (k in lo:hi) {
    subsets <- c(subsets, if (k == 0) list(character(0)) else
      utils::combn(candidates, k, simplify = FALSE))
  }
  ok <- vapply(subsets, function(s) {
    for (t in intersect(s, labels)) {
      vt <- vars[[match(t, labels)]]
      below <- labels[vapply(vars, function(v) all(v %in% vt), logical(1)) & labels != t]
      if (!all(below %in% s)) return(FALSE)
    }
    TRUE
  }, logical(1))
  subsets[ok]
}

test_that("the subsets built from a formula are the hierarchical ones, in all_submodels() order", {
  d <- interaction_data()
  cases <- list(
    list(f = y ~ a * b),
    list(f = y ~ a * b * c),
    list(f = y ~ a * b * c, intercept = FALSE),
    list(f = y ~ (a + b + c + d)^2),
    list(f = y ~ (a + b + c + d)^2, max_size = 3),
    list(f = y ~ a * b + c * d),
    list(f = y ~ a + a:b + c),
    list(f = y ~ a:b + c),
    list(f = y ~ g * a + poly(x, 2)),
    list(f = y ~ a * b * c - a:b:c + d),
    list(f = y ~ 0 + g * a),
    list(f = y ~ a + b + c + d + x)
  )
  for (cs in cases) {
    intercept <- if (is.null(cs$intercept)) TRUE else cs$intercept
    sc <- score_submodels(cs$f, data = d, family = "poisson", intercept = intercept,
                          max_size = cs$max_size)
    want <- brute_hierarchical(cs$f, intercept, cs$max_size)
    info <- paste(deparse(cs$f), "intercept", intercept, "max_size", format(cs$max_size))
    expect_identical(attr(sc, "term_sets"), want, info = info)
    expect_identical(sc$n_terms, lengths(want), info = info)
    labels <- vapply(want, paste, character(1), collapse = " + ")
    empty <- if (intercept && attr(stats::terms(cs$f), "intercept") == 1) "(Intercept)" else "(empty)"
    expect_identical(sc$model, ifelse(lengths(want) == 0L, empty, labels), info = info)
  }
})

test_that("each row of an interaction formula has the columns of its own model matrix", {
  d <- interaction_data()
  sc <- score_submodels(y ~ g * a + poly(x, 2), data = d, family = "poisson")
  for (i in seq_len(nrow(sc))) {
    fi <- submodel_formula(sc, i)
    g <- stats::glm(fi, data = d, family = stats::poisson())
    expect_identical(sc$n_columns[i], length(stats::coef(g)), info = deparse(fi))
    expect_equal(sc$bic[i], stats::BIC(g), tolerance = 1e-7, info = deparse(fi))
  }
})

test_that("more subsets than max_submodels stop before anything is fitted; only the argument overrides", {
  d <- interaction_data()
  wide <- as.data.frame(matrix(stats::rnorm(40 * 21), 40, 21))
  wide$y <- d$y
  f21 <- stats::reformulate(paste0("V", 1:21), "y")
  set.seed(9)
  before <- .Random.seed
  err <- expect_error(score_submodels(f21, data = wide, family = "poisson", method = "bootstrap"),
                      class = "error")
  expect_identical(.Random.seed, before)
  msg <- conditionMessage(err)
  expect_match(msg, "all subsets of the 21 candidate terms with up to 21 of them are 2,097,152 submodels")
  expect_match(msg, "`max_submodels` = 1,048,576", fixed = TRUE)
  expect_match(msg, "smaller `max_size`", fixed = TRUE)
  expect_match(msg, "best_submodels()", fixed = TRUE)
  expect_match(msg, "raise `max_submodels` to 2,097,152", fixed = TRUE)

  # hierarchical subsets are counted exactly, not by all subsets (2^7 = 128)
  n_h <- length(brute_hierarchical(y ~ a * b * c))
  expect_identical(nrow(score_submodels(y ~ a * b * c, data = d, family = "poisson",
                                        max_submodels = n_h)), n_h)
  expect_error(score_submodels(y ~ a * b * c, data = d, family = "poisson", max_submodels = n_h - 1),
               paste0("the hierarchical subsets of the 7 candidate terms with up to 7 of them are ",
                      "more than `max_submodels` = ", n_h - 1))
  expect_error(score_submodels(y ~ a * b * c, data = d, family = "poisson", hierarchical = FALSE,
                               max_submodels = 127), "are 128 submodels")

  X <- cbind(1, as.matrix(d[, c("a", "b", "c", "d", "x")]))
  expect_error(score_submodels(X, d$y, family = "poisson", keep = 1, max_submodels = 31),
               "all subsets of the 5 candidate columns with up to 5 of them are 32 submodels")
  expect_identical(nrow(score_submodels(X, d$y, family = "poisson", keep = 1, max_size = 2,
                                        max_submodels = 16)), 16L)
  # a list given by the user is scored whatever its length
  expect_identical(nrow(score_submodels(X, d$y, family = "poisson", max_submodels = 1,
                                        submodels = list(1, 1:2, c(1, 3)))), 3L)
  expect_error(score_submodels(X, d$y, family = "poisson", max_submodels = -1),
               "`max_submodels` must be a positive whole number or Inf")
})

test_that("a malformed `keep` is named as `keep`, not as a submodel", {
  d <- poisson_data()
  X <- stats::model.matrix(~ wool + tension, d)
  cases <- list(list(TRUE, "`keep` must be the names or numbers of columns of `x`.*not TRUE"),
                list(c(1, 1), "`keep` names column 1 twice"),
                list(1.5, "`keep` must be"),
                list(NA, "`keep` must be"),
                list(list(1), "`keep` must be"),
                list("zz", "`keep` names column \"zz\", which `x` does not have"),
                list(7, "`keep` has column number 7; `x` has columns 1 to 4"))
  for (cs in cases) {
    err <- expect_error(score_submodels(X, d$breaks, family = "poisson", keep = cs[[1]]), cs[[2]],
                        info = deparse(cs[[1]]))
    expect_no_match(conditionMessage(err), "submodel [0-9]")
  }
})

test_that("offsets, grouped responses and weights are in every submodel, as glm() fits them", {
  ins <- MASS::Insurance
  budworm <- data.frame(ldose = rep(0:5, 2), dead = c(1, 4, 9, 13, 18, 20, 0, 2, 6, 10, 12, 16),
                        sex = factor(rep(c("M", "F"), c(6, 6))))
  cases <- list(
    list(call = quote(fn(Claims ~ District + Group + Age + offset(log(Holders)), data = ins,
                         family = "poisson")),
         fits = function(f) glm(f, data = ins, family = poisson)),
    list(call = quote(fn(Claims ~ District + Group + Age, data = ins, family = "poisson",
                         offset = log(Holders))),
         fits = function(f) glm(f, data = ins, family = poisson)),
    list(call = quote(fn(cbind(ncases, ncontrols) ~ agegp + tobgp + alcgp, data = esoph,
                         family = binomial)),
         fits = function(f) glm(f, data = esoph, family = binomial)),
    list(call = quote(fn(cbind(dead, 20 - dead) ~ sex * ldose, data = budworm,
                         family = "binomial")),
         fits = function(f) glm(f, data = budworm, family = binomial)),
    list(call = quote(fn(dead / 20 ~ sex + ldose, data = budworm, family = "binomial",
                         weights = rep(20, 12))),
         fits = function(f) glm(f, data = budworm, family = binomial, weights = rep(20, 12)))
  )
  for (cs in cases) {
    call <- cs$call
    call[[1]] <- quote(score_submodels)
    sc <- eval(call)
    info <- deparse1(cs$call)
    expect_true(all(sc$reason == ""), info = info)
    for (i in seq_len(nrow(sc))) {
      g <- cs$fits(submodel_formula(sc, i))
      x2 <- sum(residuals(g, type = "pearson")^2)
      expect_equal(sc$bic[i], BIC(g), tolerance = 1e-7, info = paste(info, i))
      expect_equal(sc$aic[i], AIC(g), tolerance = 1e-7, info = paste(info, i))
      expect_equal(sc$dispersion[i], x2 / g$df.residual, tolerance = 1e-7, info = paste(info, i))
      expect_equal(sc$p_value[i], chisq_two_sided(x2, g$df.residual), tolerance = 1e-7,
                   info = paste(info, i))
    }
  }
  # the offset is in every submodel's formula, from the formula or the argument
  sc <- score_submodels(Claims ~ Group + Age, data = ins, family = "poisson",
                        offset = log(Holders))
  expect_identical(deparse1(submodel_formula(sc, 1)), "Claims ~ offset(log(Holders))")
  expect_output(print(sc), "Offset in every submodel: offset\\(log\\(Holders\\)\\)")
})
