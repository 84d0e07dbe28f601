# best_submodels() against exhaustive enumeration: every subset of the
# candidates fitted by stats::glm.fit() (matrix form) or stats::glm()
# (formula form), ranked by the criterion.

# Criterion of glm.fit() on the columns `cols` of X: family$aic is
# -2 loglik + 2 rank.
ref_crit <- function(X, cols, y, family, weights, offset, penalty) {
  fam <- if (family == "binomial") stats::binomial() else stats::poisson()
  g <- suppressWarnings(stats::glm.fit(X[, cols, drop = FALSE], y, weights = weights,
                                       offset = offset, family = fam))
  g$aic + g$rank * (penalty - 2)
}

# All subsets of the candidates -- columns, or groups of columns named by
# `groups` (a term's columns) -- each with the kept columns: the n_best
# smallest criteria and the candidates' names as labels ("" for none).
exhaustive_matrix <- function(X, y, family, keep, n_best, criterion = "BIC",
                              weights = rep(1, nrow(X)), offset = NULL, max_size = Inf,
                              groups = NULL) {
  penalty <- if (criterion == "BIC") log(nrow(X)) else 2
  if (is.null(groups)) {
    cand <- setdiff(seq_len(ncol(X)), keep)
    groups <- stats::setNames(as.list(cand), colnames(X)[cand])
  }
  m <- length(groups)
  rows <- lapply(0:(2^m - 1), function(k) {
    s <- which(bitwAnd(k, 2^(seq_len(m) - 1)) > 0)
    if (length(s) > max_size) return(NULL)
    data.frame(model = paste(names(groups)[s], collapse = " + "),
               crit = ref_crit(X, sort(c(keep, unlist(groups[s]))), y, family, weights,
                               offset, penalty))
  })
  r <- do.call(rbind, rows)
  utils::head(r[order(r$crit), ], n_best)
}

# The found models agree with the reference: the same criteria, and the
# same models wherever the criteria are not tied (`empty` is the label of
# the model without candidate terms).
expect_same_best <- function(res, ref, criterion = "BIC", empty = "(Intercept)") {
  crit <- if (criterion == "BIC") res$bic else res$aic
  expect_equal(crit, ref$crit, tolerance = 1e-7)
  distinct <- c(diff(ref$crit), Inf) > 1e-6 & c(Inf, diff(ref$crit)) > 1e-6
  ref$model[ref$model == ""] <- empty
  expect_equal(res$model[distinct], ref$model[distinct])
}

correlated_design <- function(n, p, rho) {
  X <- sqrt(rho) * stats::rnorm(n) + sqrt(1 - rho) * matrix(stats::rnorm(n * p), n, p)
  colnames(X) <- paste0("x", seq_len(p))
  X
}

test_that("random problems give the models and criteria of exhaustive enumeration", {
  cases <- data.frame(
    family = c("binomial", "poisson", "binomial", "poisson", "binomial", "poisson"),
    p = c(8, 9, 10, 8, 12, 9),
    n = c(150, 400, 1500, 200, 150, 300),
    rho = c(0.5, 0.8, 0.3, 0.6, 0.7, 0.5),
    extra = c("none", "weights", "cbind", "offset", "none", "weights"),
    criterion = c("BIC", "BIC", "AIC", "BIC", "BIC", "AIC"),
    stringsAsFactors = FALSE)
  set.seed(11)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    X <- correlated_design(cs$n, cs$p, cs$rho)
    beta <- c(0.4, -0.3, 0.2, rep(0, cs$p - 3))
    eta <- drop(X %*% beta)
    w <- rep(1, cs$n)
    off <- NULL
    if (cs$extra == "weights") w <- stats::runif(cs$n, 0.5, 2)
    if (cs$extra == "offset") off <- stats::runif(cs$n, -0.5, 0.5)
    if (cs$family == "binomial") {
      if (cs$extra == "cbind") {
        size <- sample(1:6, cs$n, replace = TRUE)
        s <- stats::rbinom(cs$n, size, stats::plogis(eta))
        y <- cbind(s, size - s)
        y_ref <- s / size
        w_ref <- size
      } else {
        y <- y_ref <- stats::rbinom(cs$n, 1, stats::plogis(eta))
        w_ref <- w
      }
    } else {
      y <- y_ref <- stats::rpois(cs$n, exp(eta + (if (is.null(off)) 0 else off)))
      w_ref <- w
    }
    X1 <- cbind("(Intercept)" = 1, X)
    res <- best_submodels(X1, y, family = cs$family, weights = if (cs$extra != "cbind") w,
                          offset = off, keep = 1, n_best = 5, criterion = cs$criterion,
                          progress = FALSE)
    ref <- exhaustive_matrix(X1, y_ref, cs$family, keep = 1, n_best = 5,
                             criterion = cs$criterion, weights = w_ref, offset = off)
    expect_true(attr(res, "optimal"))
    expect_same_best(res, ref, cs$criterion)
  }
})

# Exhaustive enumeration of a formula's term subsets with glm().
exhaustive_formula <- function(formula, data, family, n_best, hierarchical = TRUE,
                               criterion = "BIC", ...) {
  tt <- stats::terms(formula)
  tl <- attr(tt, "term.labels")
  fac <- attr(tt, "factors")
  vars <- function(t) rownames(fac)[fac[, t] > 0]
  ok <- function(s) all(vapply(s, function(t) {
    all(Filter(function(u) u != t && all(vars(u) %in% vars(t)), tl) %in% s)
  }, logical(1)))
  m <- length(tl)
  offs <- if (!is.null(attr(tt, "offset")))
    vapply(as.list(attr(tt, "variables"))[-1L], deparse1, "")[attr(tt, "offset")]
  rows <- lapply(0:(2^m - 1), function(k) {
    s <- tl[bitwAnd(k, 2^(seq_len(m) - 1)) > 0]
    if (hierarchical && length(s) && !ok(s)) return(NULL)
    f <- stats::reformulate(c(if (length(s)) s else "1", offs), response = formula[[2L]])
    g <- suppressWarnings(stats::glm(f, data = data, family = family, ...))
    data.frame(model = paste(s, collapse = " + "),
               crit = if (criterion == "BIC") stats::BIC(g) else stats::AIC(g))
  })
  r <- do.call(rbind, rows)
  r <- utils::head(r[order(r$crit), ], n_best)
  r$model[r$model == ""] <- "(Intercept)"
  r
}

test_that("birthwt (a factor term), quine (interactions) and Insurance (an offset) match glm()", {
  skip_if_not_installed("MASS")
  bw <- MASS::birthwt
  bw$race <- factor(bw$race)
  f_bw <- low ~ age + lwt + race + smoke + ptl + ht + ui + ftv
  res <- best_submodels(f_bw, data = bw, family = "binomial", n_best = 6, progress = FALSE)
  expect_same_best(res, exhaustive_formula(f_bw, bw, stats::binomial(), 6))

  f_q <- Days ~ (Eth + Sex + Age + Lrn)^2
  res <- best_submodels(f_q, data = MASS::quine, family = "poisson", n_best = 5,
                        progress = FALSE)
  expect_same_best(res, exhaustive_formula(f_q, MASS::quine, stats::poisson(), 5))
  # without the hierarchy, submodels are column groups of the full design
  res_all <- best_submodels(f_q, data = MASS::quine, family = "poisson", n_best = 5,
                            hierarchical = FALSE, criterion = "AIC", progress = FALSE)
  Xq <- stats::model.matrix(f_q, MASS::quine)
  tl <- attr(stats::terms(f_q), "term.labels")
  groups <- stats::setNames(lapply(seq_along(tl), function(j) which(attr(Xq, "assign") == j)), tl)
  expect_same_best(res_all, exhaustive_matrix(Xq, MASS::quine$Days, "poisson", keep = 1,
                                              n_best = 5, criterion = "AIC", groups = groups),
                   "AIC")

  f_i <- Claims ~ (District + Group + Age)^2 + offset(log(Holders))
  res <- best_submodels(f_i, data = MASS::Insurance, family = "poisson", n_best = 4,
                        progress = FALSE)
  expect_same_best(res, exhaustive_formula(f_i, MASS::Insurance, stats::poisson(), 4))
  # the formula of a found model keeps the offset and refits to its BIC
  g <- stats::glm(submodel_formula(res, 1), data = MASS::Insurance, family = stats::poisson())
  expect_equal(stats::BIC(g), res$bic[1], tolerance = 1e-9)
})

test_that("the table does not depend on the thread count", {
  set.seed(3)
  X <- correlated_design(600, 16, 0.5)
  d <- data.frame(y = stats::rbinom(600, 1, stats::plogis(X[, 1] * 0.3 - X[, 2] * 0.2)), X)
  r1 <- best_submodels(y ~ ., data = d, family = "binomial", n_best = 8, threads = 1,
                       progress = FALSE)
  r2 <- best_submodels(y ~ ., data = d, family = "binomial", n_best = 8, threads = 2,
                       progress = FALSE)
  attr(r1, "n_fits") <- attr(r2, "n_fits") <- NULL
  expect_identical(r1, r2)
  expect_equal(sum(r1$weight), 1)
  expect_equal(r1$weight, exp(-(r1$bic - r1$bic[1]) / 2) / sum(exp(-(r1$bic - r1$bic[1]) / 2)))
})

test_that("a best model of 30 terms has the BIC of glm() on its formula, with weights and subset", {
  set.seed(30)
  X <- correlated_design(1000, 30, 0.5)
  d <- data.frame(y = stats::rpois(1000, exp(0.2 * X[, 1] - 0.15 * X[, 2])), X,
                  w = stats::runif(1000, 0.5, 1.5))
  res <- best_submodels(y ~ . - w, data = d, family = "poisson", weights = w,
                        subset = w < 1.4, n_best = 2, progress = FALSE)
  g <- stats::glm(submodel_formula(res, 1), data = d, family = stats::poisson(),
                  weights = w, subset = w < 1.4)
  expect_equal(res$bic[1], stats::BIC(g), tolerance = 1e-9)
  expect_equal(res$aic[1], stats::AIC(g), tolerance = 1e-9)
  x2 <- sum(stats::residuals(g, type = "pearson")^2)
  expect_equal(res$pearson_risk[1], x2 / stats::nobs(g), tolerance = 1e-9)
  expect_equal(res$p_value[1], 2 * min(stats::pchisq(x2, g$df.residual),
                                       stats::pchisq(x2, g$df.residual, lower.tail = FALSE)),
               tolerance = 1e-8)
})

test_that("keep, intercept, max_size and hierarchical shape the models searched", {
  skip_if_not_installed("MASS")
  bw <- MASS::birthwt
  bw$race <- factor(bw$race)
  f <- low ~ age + lwt + race + smoke + ht + ui
  # keep: smoke in every model, against enumeration with the smoke column kept
  f_k <- low ~ age + lwt + smoke + ht + ui
  res <- best_submodels(f_k, data = bw, family = "binomial", keep = "smoke", n_best = 4,
                        progress = FALSE)
  expect_true(all(vapply(attr(res, "term_sets"), function(s) "smoke" %in% s, TRUE)))
  X <- stats::model.matrix(f_k, bw)
  ref <- exhaustive_matrix(X, bw$low, "binomial", keep = c(1, 4), n_best = 4)
  expect_same_best(res, ref, empty = "smoke")
  # max_size: no more than two terms
  res2 <- best_submodels(f, data = bw, family = "binomial", max_size = 2, n_best = 40,
                         progress = FALSE)
  expect_true(all(res2$n_terms <= 2))
  expect_equal(nrow(res2), 1 + 6 + 15)
  # intercept = FALSE: the intercept is a candidate like the others
  res3 <- best_submodels(low ~ lwt + ht + ui, data = bw, family = "binomial",
                         intercept = FALSE, n_best = 16, progress = FALSE)
  expect_equal(nrow(res3), 16)
  expect_true(any(grepl("(Intercept)", res3$model, fixed = TRUE)))
  ref3 <- exhaustive_matrix(stats::model.matrix(~ lwt + ht + ui, bw), bw$low, "binomial",
                            keep = integer(0), n_best = 16)
  expect_equal(res3$bic, ref3$crit, tolerance = 1e-7)
  # hierarchical: an interaction only with its marginal terms
  res4 <- best_submodels(Days ~ (Eth + Sex + Age)^2, data = MASS::quine, family = "poisson",
                         n_best = 30, progress = FALSE)
  for (s in attr(res4, "term_sets")) {
    if ("Eth:Sex" %in% s) expect_true(all(c("Eth", "Sex") %in% s))
    if ("Sex:Age" %in% s) expect_true(all(c("Sex", "Age") %in% s))
  }
})

test_that("print, plot and submodel_formula work on the result", {
  skip_if_not_installed("MASS")
  res <- best_submodels(low ~ age + lwt + smoke + ht, data = MASS::birthwt,
                        family = "binomial", n_best = 3, progress = FALSE)
  out <- utils::capture.output(print(res))
  expect_true(any(grepl("Proven optimal", out)))
  expect_true(any(grepl(res$model[1], out, fixed = TRUE)))
  expect_silent(plot_to_null(res))
  expect_s3_class(submodel_formula(res), "formula")
})

test_that("bad arguments are clear errors", {
  d <- data.frame(y = c(0, 1, 1, 0, 1, 0), x = 1:6, z = c(2, 1, 3, 5, 4, 6))
  b <- function(...) best_submodels(y ~ x + z, data = d, family = "binomial", ...)
  expect_error(b(criterion = "Cp"), "`criterion` must be one of")
  expect_error(b(n_best = 0), "`n_best` must be a positive whole number")
  expect_error(b(max_size = -1), "`max_size` must be NULL or a whole number")
  expect_error(b(keep = "w"), "`keep` names \"w\", which is not a term")
  expect_error(b(threads = 1.5), "`threads` must be a positive whole number")
  expect_error(b(progress = NA), "`progress` must be TRUE or FALSE")
  expect_error(b(hierarchical = "yes"), "`hierarchical` must be TRUE or FALSE")
  expect_error(b(time_limit = 0), "`time_limit` must be a positive number of seconds")
  expect_error(b(time_limit = "1"), "`time_limit` must be a positive number of seconds")
  expect_error(b(max_fits = 2.5), "`max_fits` must be a positive whole number of fits")
  expect_error(b(max_fits = NA), "`max_fits` must be a positive whole number of fits")
  expect_error(b(nbest = 2), "unknown argument")
  expect_error(best_submodels(y ~ x, data = data.frame(y = c(0.5, 2), x = 1:2),
                              family = "poisson"), "whole counts")
  expect_error(best_submodels(cbind(1, 1:6), d$y, family = "binomial", keep = 3),
               "`keep` has column number 3; `x` has columns 1 to 2")
})

test_that("a search over 60 candidates stops on an interrupt with the best so far", {
  skip_on_os(c("windows", "mac"))
  set.seed(5)
  X <- correlated_design(500, 60, 0.5)
  d <- data.frame(y = stats::rbinom(500, 1, stats::plogis(drop(X[, 1:4] %*% c(0.3, -0.2, 0.15, -0.1)))), X)
  job <- sigint_after(1)
  t0 <- proc.time()[["elapsed"]]
  expect_warning(res <- best_submodels(y ~ ., data = d, family = "binomial", n_best = 3,
                                       threads = 2, progress = FALSE),
                 "interrupted")
  elapsed <- proc.time()[["elapsed"]] - t0
  invisible(parallel::mccollect(job))
  expect_false(attr(res, "optimal"))
  expect_lt(elapsed, within_allowance(3))
  expect_equal(nrow(res), 3)
  # the session goes on: the next search runs to the end
  expect_true(attr(best_submodels(y ~ x1 + x2, data = d, family = "binomial",
                                  progress = FALSE), "optimal"))
})

# The better BIC of step() on the glm: from the intercept-only model with
# the full model as scope, and backwards from the full model.
step_bic <- function(formula, data, family) {
  k <- log(nrow(data))
  # the calls hold the data and family themselves, for step()'s updates
  fit <- function(f) {
    suppressWarnings(do.call(stats::glm, list(f, data = data, family = family)))
  }
  full <- fit(formula)
  null <- fit(stats::update(formula, . ~ 1))
  up <- suppressWarnings(stats::step(null, scope = formula(full), k = k, trace = 0))
  down <- suppressWarnings(stats::step(full, k = k, trace = 0))
  min(stats::BIC(up), stats::BIC(down))
}

birthwt_36 <- low ~ (age + lwt + race + smoke + ptl + ht + ui + ftv)^2

test_that("a time-limited search of the 36 terms of birthwt returns a model as good as step()'s, with its bound", {
  skip_if_not_installed("MASS")
  bw <- MASS::birthwt
  # race as a number, and as the factor of ?birthwt: 36 terms either way
  cases <- list(bw, transform(bw, race = factor(race, labels = c("white", "black", "other"))))
  for (d in cases) {
    t0 <- proc.time()[["elapsed"]]
    expect_warning(res <- best_submodels(birthwt_36, data = d, family = "binomial", n_best = 3,
                                         time_limit = 1, progress = FALSE),
                   "stopped at its time limit \\(time_limit = 1 s\\)")
    elapsed <- proc.time()[["elapsed"]] - t0
    expect_lt(elapsed, within_allowance(1 + 2))  # within 2 s of the limit
    expect_false(attr(res, "optimal"))
    expect_identical(attr(res, "stopped"), "time_limit")
    expect_lte(res$bic[1], step_bic(birthwt_36, d, stats::binomial()) + 1e-6)
    bound <- attr(res, "bound")
    expect_lte(bound, res$bic[1])
    out <- utils::capture.output(print(res))
    expect_true(any(grepl(sprintf("stopped at its time limit after %d fits", attr(res, "n_fits")),
                          out)))
    expect_true(any(grepl(sprintf("BIC bound %.2f, gap %.2f", bound, res$bic[1] - bound), out,
                          fixed = TRUE)))
  }
})

test_that("a search stopped by max_fits has a bound below every model's criterion; a finished one's bound is its best", {
  set.seed(21)
  X <- cbind("(Intercept)" = 1, correlated_design(150, 8, 0.6))
  y <- stats::rbinom(150, 1, stats::plogis(0.8 * X[, 2] - 0.5 * X[, 4]))
  ref <- exhaustive_matrix(X, y, "binomial", keep = 1, n_best = 2)
  search <- function(...) best_submodels(X, y, family = "binomial", keep = 1, n_best = 2,
                                         progress = FALSE, ...)
  whole <- search()
  expect_true(attr(whole, "optimal"))
  expect_null(attr(whole, "stopped"))
  expect_equal(attr(whole, "bound"), ref$crit[1], tolerance = 1e-7)
  for (limit in unique(c(1, 5, attr(whole, "n_fits") %/% 3))) {
    expect_warning(res <- search(max_fits = limit),
                   sprintf("stopped at its limit of fits \\(max_fits = %d\\)", limit))
    expect_false(attr(res, "optimal"))
    expect_identical(attr(res, "stopped"), "max_fits")
    expect_gte(attr(res, "n_fits"), limit)
    expect_lte(attr(res, "bound"), ref$crit[1] + 1e-7)
    expect_true(all(res$bic >= ref$crit[1] - 1e-7))
  }
})

test_that("a search likely to be long says so first, unless it has a time limit", {
  skip_if_not_installed("MASS")
  long <- function(...) {
    suppressWarnings(best_submodels(birthwt_36, data = MASS::birthwt, family = "binomial",
                                    progress = FALSE, ...))
  }
  expect_message(long(max_fits = 30), "36 candidate terms \\(28 interactions\\).*`time_limit = `")
  expect_message(long(max_fits = 30, hierarchical = FALSE), "or `hierarchical = TRUE`")
  expect_no_message(long(time_limit = 0.1))
  expect_no_message(best_submodels(low ~ age + lwt, data = MASS::birthwt, family = "binomial",
                                   progress = FALSE))
})

test_that("a subtree search refuses paths and models that are not in the tree", {
  ns <- asNamespace("velbrinox")
  set.seed(2)
  n <- 80
  X <- cbind(1, matrix(stats::rnorm(n * 3), n))
  y <- stats::rpois(n, exp(0.2 + 0.3 * X[, 2]))
  resp <- ns$glm_response(y, "poisson", rep(1, n))
  problem <- ns$new_fit_problem(X, resp$y, resp$weights, NULL, NULL, "poisson",
                                list(maxit = 25L, epsilon = 1e-8), TRUE, n = resp$n)
  job <- list(problem = problem, term_cols = list(2L, 3L, 4L),
               needs = rep(list(integer(0)), 3), forced_cols = 1L,
               criterion = ns$search_criterion("BIC", n, "poisson", 4L),
               n_best = 2L, max_size = 3L)
  expect_error(ns$search_new(job, c(0L, 2L)), "decisions must be 0 or 1")
  # penalties the bounds cannot use
  bad <- list(list(scale = 1, penalty = c(0, 2, 1, 3, 4)), list(scale = 1, penalty = 1:3),
              list(scale = 0, penalty = 0:4), list(scale = 1, penalty = c(0, NaN, 2, 3, 4)))
  for (cr in bad) {
    expect_error(ns$search_new(utils::modifyList(job, list(criterion = cr))),
                 "penalty|scale")
  }
  expect_error(ns$search_new(job, c(0L, 1L, 0L, 1L)), "longer than the number of terms")
  # no model of one term or more: the root has no child that includes a term
  expect_error(ns$search_new(utils::modifyList(job, list(max_size = 0L)), 1L),
               "no such node")
  s <- ns$search_new(job)
  expect_true(length(ns$native_search_split(s, 2L)$paths) %in% 1:4)
  expect_error(ns$native_search_split(s, 2L), "already run")
  expect_error(ns$native_search_offer(s, list(terms = list(c(1L, 4L)), crit = 1, rank = 2L)),
               "out of range")
  expect_error(ns$native_search_offer(s, list(terms = list(c(2L, 2L)), crit = 1, rank = 2L)),
               "repeated")
})

test_that("delta returns every submodel within delta of the best, as exhaustive scoring does", {
  skip_if_not_installed("MASS")
  bw <- MASS::birthwt
  bw$race <- factor(bw$race)
  f_bw <- low ~ age + lwt + race + smoke + ptl + ht + ui + ftv
  f_q <- Days ~ (Eth + Sex + Age + Lrn)^2
  cases <- list(
    list(formula = f_bw, data = bw, family = "binomial", criterion = "BIC", delta = 2),
    # most of the 256 subsets
    list(formula = f_bw, data = bw, family = "binomial", criterion = "AIC", delta = 12),
    list(formula = f_q, data = MASS::quine, family = "poisson", criterion = "BIC", delta = 4),
    list(formula = f_q, data = MASS::quine, family = "poisson", criterion = "AIC", delta = 60)
  )
  for (cs in cases) {
    info <- paste(cs$family, cs$criterion, cs$delta)
    col <- tolower(cs$criterion)
    all <- score_submodels(cs$formula, data = cs$data, family = cs$family,
                           criterion = cs$criterion, progress = FALSE)
    ref <- all[all[[col]] <= min(all[[col]]) + cs$delta, ]
    for (threads in 1:2) {
      res <- best_submodels(cs$formula, data = cs$data, family = cs$family,
                            criterion = cs$criterion, delta = cs$delta, threads = threads,
                            progress = FALSE)
      expect_true(attr(res, "optimal"), info = info)
      expect_setequal(res$model, ref$model)
      expect_equal(res[[col]], sort(ref[[col]]), tolerance = 1e-7, info = info)
      if (threads == 1L) one <- res
    }
    attr(one, "n_fits") <- attr(res, "n_fits") <- NULL
    expect_identical(one, res, info = info)
    if (cs$delta == 12) expect_gt(nrow(res), 40)
  }
  # n_best caps the rows at the best ones within delta, with a warning
  expect_warning(res <- best_submodels(f_bw, data = bw, family = "binomial", criterion = "AIC",
                                       delta = 12, n_best = 5, progress = FALSE),
                 "the 5 best submodels are within delta = 12")
  all <- score_submodels(f_bw, data = bw, family = "binomial", criterion = "AIC",
                         progress = FALSE)
  expect_equal(res$aic, sort(all$aic)[1:5], tolerance = 1e-7)
  # no warning when the cap holds all of them
  expect_silent(res <- best_submodels(f_bw, data = bw, family = "binomial", delta = 2,
                                      n_best = 100, progress = FALSE))
  expect_equal(res$bic, sort(all$bic[all$bic <= min(all$bic) + 2]), tolerance = 1e-7)
  expect_output(print(res), "The submodels within 2 of the best BIC")
  # delta = 0 keeps the best model (and any tied with it)
  res0 <- best_submodels(f_bw, data = bw, family = "binomial", delta = 0, progress = FALSE)
  expect_equal(nrow(res0), 1L)
  expect_equal(res0$bic, min(all$bic), tolerance = 1e-7)
  for (bad in list(-1, NA, Inf, "2", c(1, 2))) {
    expect_error(best_submodels(f_bw, data = bw, family = "binomial", delta = bad),
                 "`delta` must be a nonnegative finite number")
  }
})

test_that("a search within delta stopped by a limit keeps the models within delta of its best", {
  set.seed(5)
  X <- cbind("(Intercept)" = 1, correlated_design(200, 10, 0.5))
  y <- stats::rbinom(200, 1, stats::plogis(0.6 * X[, 2] - 0.5 * X[, 5]))
  ref <- exhaustive_matrix(X, y, "binomial", keep = 1, n_best = 2^10)
  whole <- best_submodels(X, y, family = "binomial", keep = 1, delta = 3, progress = FALSE)
  expect_equal(whole$bic, ref$crit[ref$crit <= ref$crit[1] + 3], tolerance = 1e-7)
  expect_warning(part <- best_submodels(X, y, family = "binomial", keep = 1, delta = 3,
                                        max_fits = 8, progress = FALSE),
                 "limit of fits")
  expect_identical(attr(part, "stopped"), "max_fits")
  expect_lte(max(part$bic), part$bic[1] + 3 + 1e-7)
  expect_lte(attr(part, "bound"), ref$crit[1] + 1e-7)
})

test_that("with more candidates than observations the search finds the models of enumeration", {
  # n = 11 observations and 12 candidates: the upper models of most nodes
  # are saturated, so the bound rests on the ranks of the lower models
  cases <- list(list(family = "poisson", seed = 3), list(family = "binomial", seed = 4))
  for (cs in cases) {
    set.seed(cs$seed)
    X <- cbind("(Intercept)" = 1, correlated_design(11, 12, 0.3))
    eta <- 0.3 + 0.8 * X[, 2]
    y <- if (cs$family == "poisson") stats::rpois(11, exp(eta)) else
      stats::rbinom(11, 1, stats::plogis(eta))
    ref <- exhaustive_matrix(X, y, cs$family, keep = 1, n_best = 4)
    for (threads in 1:2) {
      res <- suppressWarnings(best_submodels(X, y, family = cs$family, keep = 1, n_best = 4,
                                             threads = threads, progress = FALSE))
      expect_true(attr(res, "optimal"))
      expect_same_best(res, ref, empty = "")
    }
  }
})

test_that("models whose criteria tie exactly are listed by fewer terms, then by their terms", {
  # x2 repeats x1 and x5 repeats x3: models that swap one for the other, or
  # add the copy, have the same fit
  set.seed(5)
  n <- 200
  x1 <- stats::rnorm(n)
  x3 <- stats::rnorm(n)
  d <- data.frame(x1 = x1, x2 = x1, x3 = x3, x4 = stats::rnorm(n), x5 = x3, x6 = stats::rnorm(n))
  d$y <- stats::rbinom(n, 1, stats::plogis(0.8 * x1 + 0.3 * x3))
  f <- y ~ .
  tables <- lapply(1:2, function(th) {
    r <- best_submodels(f, data = d, family = "binomial", n_best = 30, threads = th)
    attr(r, "n_fits") <- NULL  # the number of fits depends on the threads
    r
  })
  expect_identical(tables[[1]], tables[[2]])
  r <- tables[[1]]
  sets <- lapply(attr(r, "term_sets"), function(s) match(s, paste0("x", 1:6)))
  key <- vapply(sets, function(s) paste(sprintf("%02d", sort(s)), collapse = " "), "")
  # the order of the table's rows: criterion, then terms, then their positions
  expect_identical(order(r$bic, r$n_terms, key, method = "radix"), seq_len(nrow(r)))
  # and ties are there to order: glm() gives them the same BIC
  tie <- which(duplicated(r$bic))[1L]
  expect_false(is.na(tie))
  ref <- vapply(c(tie - 1L, tie), function(i) {
    BIC(glm(reformulate(attr(r, "term_sets")[[i]], "y"), data = d, family = binomial))
  }, 0)
  expect_equal(ref[1], ref[2], tolerance = 1e-12)
})

test_that("more tied models than n_best: the first n_best of the whole ranking, on every run", {
  # x2 repeats x1, x5 repeats x3 and x7 is x4 + x6: many models share a fit,
  # so ties straddle every cut of the ranking; the search's own criteria of
  # tied models differ in the last bits with the path that fitted them
  set.seed(11)
  n <- 150
  x1 <- stats::rnorm(n)
  x3 <- stats::rnorm(n)
  x4 <- stats::rnorm(n)
  x6 <- stats::rnorm(n)
  d <- data.frame(x1 = x1, x2 = x1, x3 = x3, x4 = x4, x5 = x3, x6 = x6, x7 = x4 + x6)
  d$y <- stats::rpois(n, exp(0.3 + 0.4 * x1 + 0.2 * x3 + 0.1 * x4))
  f <- y ~ .
  # every one of the 2^7 models, ranked (checked against enumeration above)
  all <- best_submodels(f, data = d, family = "poisson", n_best = 128, threads = 1)
  expect_identical(nrow(all), 128L)
  cuts <- which(abs(diff(all$bic)) < 1e-9 * abs(all$bic[-1]))
  expect_true(length(cuts) >= 3L)
  for (k in cuts[c(1L, length(cuts) %/% 2L, length(cuts))]) {
    for (th in 1:2) {
      r <- best_submodels(f, data = d, family = "poisson", n_best = k, threads = th)
      expect_identical(r$model, all$model[seq_len(k)], info = paste(k, th))
      expect_identical(r$bic, all$bic[seq_len(k)], info = paste(k, th))
    }
  }
})
