# The criteria of score_submodels() and best_submodels() (AICc, HQIC and
# the Q criteria besides BIC and AIC) against a direct computation from the
# glm() fit of every submodel's formula, and the exact search against
# scoring every submodel.

# Every subset of `terms` (with the intercept) as a formula of `response`,
# named by its terms joined by " + " ("(Intercept)" for none).
all_formulas <- function(response, terms) {
  m <- length(terms)
  sets <- lapply(0:(2^m - 1), function(k) terms[bitwAnd(k, 2^(seq_len(m) - 1)) > 0])
  out <- lapply(sets, function(s) {
    stats::reformulate(if (length(s) > 0L) s else "1", response = response)
  })
  names(out) <- vapply(sets, function(s) {
    if (length(s) > 0L) paste(s, collapse = " + ") else "(Intercept)"
  }, character(1))
  out
}

# The criterion of a glm() fit from its logLik(): k its "df" (plus one for
# c-hat in the Q criteria, as MuMIn counts it), n its "nobs".
glm_criterion <- function(g, criterion, chat = 1) {
  ll <- stats::logLik(g)
  k <- attr(ll, "df")
  n <- attr(ll, "nobs")
  q <- criterion %in% c("QAIC", "QAICc", "QBIC")
  if (q) k <- k + 1
  m2ll <- -2 * as.numeric(ll) / if (q) chat else 1
  small_n <- if (n - k - 1 > 0) 2 * k * (k + 1) / (n - k - 1) else Inf
  switch(criterion,
         BIC = , QBIC = m2ll + k * log(n),
         AIC = , QAIC = m2ll + 2 * k,
         AICc = , QAICc = m2ll + 2 * k + small_n,
         HQIC = m2ll + 2 * k * log(log(n)))
}

# The full model's Pearson X2 / df.residual.
glm_chat <- function(g) sum(stats::residuals(g, type = "pearson")^2) / stats::df.residual(g)

quine_terms <- c("Eth", "Sex", "Age", "Lrn")
birthwt_data <- function() {
  bw <- MASS::birthwt
  bw$race <- factor(bw$race)
  bw
}

test_that("each criterion of the tables and of the search is glm()'s, and the search finds the best", {
  skip_if_not_installed("MASS")
  cases <- list(
    list(family = "poisson", data = MASS::quine, response = "Days", terms = quine_terms,
         criterion = "AICc", chat = NULL),
    list(family = "binomial", data = birthwt_data(), response = "low",
         terms = c("age", "lwt", "race", "smoke", "ht", "ui"), criterion = "HQIC", chat = NULL),
    list(family = "poisson", data = MASS::quine, response = "Days", terms = quine_terms,
         criterion = "QAIC", chat = NULL),
    list(family = "poisson", data = MASS::quine, response = "Days", terms = quine_terms,
         criterion = "QAIC", chat = 2.5),
    list(family = "poisson", data = MASS::quine, response = "Days", terms = quine_terms,
         criterion = "QAICc", chat = NULL),
    list(family = "binomial", data = birthwt_data(), response = "low",
         terms = c("age", "lwt", "race", "smoke", "ht", "ui"), criterion = "QBIC", chat = 0.8))
  for (cs in cases) {
    info <- paste(cs$family, cs$criterion, format(cs$chat))
    full <- stats::reformulate(cs$terms, response = cs$response)
    fam <- get(cs$family, envir = asNamespace("stats"))()
    chat <- cs$chat %||% glm_chat(stats::glm(full, data = cs$data, family = fam))
    forms <- all_formulas(cs$response, cs$terms)
    ref <- vapply(forms, function(f) {
      glm_criterion(stats::glm(f, data = cs$data, family = fam), cs$criterion, chat)
    }, numeric(1))
    col <- tolower(cs$criterion)

    sc <- score_submodels(full, data = cs$data, family = cs$family,
                          criterion = cs$criterion, chat = cs$chat)
    expect_setequal(sc$model, names(forms))
    ref <- unname(ref[match(sc$model, names(forms))])
    forms <- forms[sc$model]
    expect_equal(sc[[col]], ref, tolerance = 1e-7, info = info)
    expect_identical(sc$rank, as.integer(rank(ref, ties.method = "min")), info = info)
    expect_equal(sc$weight, exp(-(ref - min(ref)) / 2) / sum(exp(-(ref - min(ref)) / 2)),
                 tolerance = 1e-7, info = info)
    expect_identical(sc$bic_rank, as.integer(rank(sc$bic, ties.method = "min")), info = info)
    if (!is.null(attr(sc, "chat"))) expect_equal(attr(sc, "chat"), chat, tolerance = 1e-10)
    expect_identical(deparse(submodel_formula(sc)), deparse(forms[[which.min(ref)]]),
                     info = info)

    best <- best_submodels(full, data = cs$data, family = cs$family, n_best = 5,
                           criterion = cs$criterion, chat = cs$chat)
    expect_true(attr(best, "optimal"), info = info)
    expect_equal(best[[col]], sort(ref)[1:5], tolerance = 1e-7, info = info)
    expect_identical(best$model, sc$model[order(ref)][1:5], info = info)
    expect_equal(attr(best, "bound"), min(ref), tolerance = 1e-7, info = info)
    expect_equal(best$weight, sc$weight[order(ref)][1:5] / sum(sc$weight[order(ref)][1:5]),
                 tolerance = 1e-7, info = info)
    expect_identical(best$rank, 1:5, info = info)
    expect_identical(deparse(submodel_formula(best)), deparse(forms[[which.min(ref)]]),
                     info = info)
  }
})

test_that("headers name the family, link, criterion and c-hat", {
  d <- poisson_data()
  cases <- data.frame(
    criterion = c("BIC", "AICc", "QAIC", "QAIC"),
    chat = c(NA, NA, NA, 1.5),
    header = c("poisson GLM \\(log link\\) scored by BIC ",
               "poisson GLM \\(log link\\) scored by AICc ",
               "poisson GLM \\(log link\\) scored by QAIC \\(c-hat = [0-9.]+, the full model's X2 / df\\)",
               "poisson GLM \\(log link\\) scored by QAIC \\(c-hat = 1.5, given\\)"))
  for (i in seq_len(nrow(cases))) {
    chat <- if (!is.na(cases$chat[i])) cases$chat[i]
    sc <- score_submodels(breaks ~ wool + tension, data = d, family = "poisson",
                          criterion = cases$criterion[i], chat = chat)
    col <- tolower(cases$criterion[i])
    out <- utils::capture.output(print(sc))
    expect_match(out[1], cases$header[i])
    expect_true(any(grepl(paste0("p_value +bic +aic", if (col != "bic") paste0(" +", col)), out)))
    best <- best_submodels(breaks ~ wool + tension, data = d, family = "poisson",
                           criterion = cases$criterion[i], chat = chat)
    out <- utils::capture.output(print(best))
    expect_match(out[1], sub("scored by", "by", cases$header[i], fixed = TRUE))
    expect_true(any(grepl(paste0("p_value +bic +aic", if (col != "bic") paste0(" +", col),
                                 " +weight"), out)))
  }
  b <- best_submodels(low ~ age + lwt, data = MASS::birthwt, family = binomial)
  expect_match(utils::capture.output(print(b))[1], "binomial GLM (logit link) by BIC",
               fixed = TRUE)
})

test_that("AICc is Inf where n - k - 1 <= 0, and the search skips those models", {
  set.seed(3)
  n <- 7
  X <- cbind(1, matrix(stats::rnorm(n * 5), n, 5))
  colnames(X) <- c("one", paste0("x", 1:5))
  y <- stats::rpois(n, 3)
  sc <- score_submodels(X, y, family = "poisson", keep = 1, criterion = "AICc")
  k <- sc$n_columns
  ref <- vapply(strsplit(sc$model, " + ", fixed = TRUE), function(cols) {
    g <- stats::glm(y ~ X[, union("one", cols), drop = FALSE] - 1, family = stats::poisson())
    glm_criterion(g, "AICc")
  }, numeric(1))
  expect_equal(sc$aicc, ref, tolerance = 1e-7)
  expect_true(all(is.infinite(sc$aicc[k >= n - 1])) && all(is.finite(sc$aicc[k < n - 1])))
  expect_true(all(is.na(sc$rank[k >= n - 1])) && all(sc$weight[k >= n - 1] == 0))
  # n_best beyond the models with a finite AICc: the search returns those only
  best <- best_submodels(X, y, family = "poisson", keep = 1, criterion = "AICc", n_best = 64)
  expect_true(attr(best, "optimal"))
  expect_identical(nrow(best), sum(k < n - 1))
  expect_equal(best$aicc, sort(ref[k < n - 1]), tolerance = 1e-7)
})

test_that("searches stopped by a limit keep a valid bound for every criterion", {
  skip_if_not_installed("MASS")
  bw <- birthwt_data()
  f <- low ~ age + lwt + race + smoke + ptl + ht + ui + ftv
  for (criterion in c("AICc", "HQIC", "QAIC")) {
    all <- score_submodels(f, data = bw, family = "binomial", criterion = criterion)
    best <- min(all[[tolower(criterion)]])
    stopped <- suppressWarnings(
      best_submodels(f, data = bw, family = "binomial", criterion = criterion, max_fits = 6))
    expect_false(attr(stopped, "optimal"), info = criterion)
    expect_lte(attr(stopped, "bound"), best + 1e-7)
    expect_gte(stopped[[tolower(criterion)]][1], best - 1e-7)
    full <- best_submodels(f, data = bw, family = "binomial", criterion = criterion,
                           n_best = 3, threads = 2)
    expect_equal(full[[tolower(criterion)]], sort(all[[tolower(criterion)]])[1:3],
                 tolerance = 1e-7, info = criterion)
  }
})

test_that("criteria and c-hat are checked", {
  d <- poisson_data()
  f <- breaks ~ wool + tension
  cases <- list(
    list(args = list(criterion = "Cp"), msg = "`criterion` must be one of"),
    list(args = list(criterion = "BIC", chat = 2), msg = "`chat` is used only by"),
    list(args = list(criterion = "QAIC", chat = -1), msg = "`chat` must be a positive"),
    list(args = list(criterion = "QAIC", chat = c(1, 2)), msg = "`chat` must be a positive"),
    list(args = list(criterion = "QAIC", chat = NA_real_), msg = "`chat` must be a positive"))
  for (cs in cases) {
    for (fun in list(score_submodels, best_submodels)) {
      expect_error(do.call(fun, c(list(f, data = d, family = "poisson"), cs$args)), cs$msg)
    }
  }
  # c-hat of a full model without residual degrees of freedom
  tiny <- data.frame(y = c(1, 3, 2), x = c(1, 2, 3), z = c(0, 1, 5))
  expect_error(score_submodels(y ~ x + z, data = tiny, family = "poisson",
                               criterion = "QAIC"), "no residual degrees of freedom")
  expect_error(best_submodels(y ~ x + z, data = tiny, family = "poisson",
                              criterion = "QAICc"), "no residual degrees of freedom")
  expect_no_error(best_submodels(y ~ x + z, data = tiny, family = "poisson",
                                 criterion = "QAICc", chat = 1.2))
  expect_error(best_submodels(y ~ x, data = tiny[1:2, ], family = "poisson",
                              criterion = "HQIC"), "at least 3 observations")
})

test_that("the search on futures finds the table of threads for a Q criterion", {
  skip_if_not_installed("future")
  skip_if_not_installed("MASS")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  f <- low ~ age + lwt + race + smoke + ptl + ht + ui + ftv
  a <- best_submodels(f, data = birthwt_data(), family = "binomial", criterion = "QAICc",
                      n_best = 4)
  b <- best_submodels(f, data = birthwt_data(), family = "binomial", criterion = "QAICc",
                      n_best = 4, backend = "future")
  attr(a, "n_fits") <- attr(b, "n_fits") <- NULL
  expect_identical(a, b)
})
