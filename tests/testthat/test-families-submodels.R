# score_submodels() for every family of fit_glm(): each submodel's row
# against glm() (MASS::glm.nb() for the negative binomial with theta
# estimated) of the same submodel, over every submodel.

skip_if_not_installed("MASS")

# The criterion `crit` of a log-likelihood `ll` with logLik()'s df `k` on
# `n` observations (logLik()'s nobs), from its definition.
ref_criterion <- function(crit, ll, k, n, chat = 1) {
  switch(crit,
         BIC = -2 * ll + k * log(n),
         AIC = -2 * ll + 2 * k,
         AICc = -2 * ll + 2 * k + 2 * k * (k + 1) / (n - k - 1),
         HQIC = -2 * ll + 2 * k * log(log(n)),
         QAIC = -2 * ll / chat + 2 * (k + 1),
         QAICc = -2 * ll / chat + 2 * (k + 1) + 2 * (k + 1) * (k + 2) / (n - k - 2),
         QBIC = -2 * ll / chat + (k + 1) * log(n))
}

# A data frame of simulated responses of every family, eight numeric
# predictors x1..x8 and a factor g, with prior weights w.
sim_family_data <- function(n, seed) {
  set.seed(seed)
  X <- matrix(stats::rnorm(n * 8), n, 8, dimnames = list(NULL, paste0("x", 1:8)))
  d <- data.frame(X, g = factor(sample(c("a", "b", "c"), n, replace = TRUE)))
  eta <- 0.8 + 0.4 * d$x1 - 0.3 * d$x2 + 0.2 * d$x3
  d$nb <- MASS::rnegbin(n, exp(eta), theta = 2.5)
  d$gam <- stats::rgamma(n, shape = 3, scale = exp(0.3 * eta) / 3)
  d$w <- stats::runif(n, 0.5, 2)
  d
}

# The reference of a submodel's formula `f` (a refit of `fit_fun`): its
# logLik() (for the quasi families, that of the Poisson or binomial
# distribution at the fitted means) and the fit.
ref_fit <- function(f, fit_fun, quasi = NULL) {
  fit <- suppressWarnings(fit_fun(f))
  ll <- stats::logLik(fit)
  if (!is.null(quasi)) {
    mu <- stats::fitted(fit)
    y <- fit$y
    w <- fit$prior.weights
    v <- if (quasi == "poisson") sum(w * stats::dpois(y, mu, log = TRUE))
         else sum(stats::dbinom(round(w * y), round(w), mu, log = TRUE))
    ll <- structure(v, df = fit$rank, nobs = length(y))
  }
  list(ll = as.numeric(ll), k = attr(ll, "df"), n = attr(ll, "nobs"), fit = fit)
}

# Compares every row of the table `sc` with the reference fits of its
# submodels' formulas.
expect_rows_match <- function(sc, fit_fun, crit, info, quasi = NULL, chat = NULL) {
  refs <- lapply(sc$submodel, function(i) ref_fit(submodel_formula(sc, i), fit_fun, quasi))
  ll <- vapply(refs, `[[`, 0, "ll")
  k <- vapply(refs, `[[`, 0, "k")
  n <- refs[[1]]$n
  if (is.null(chat)) chat <- 1
  want <- ref_criterion(crit, ll, k, n, chat)
  expect_equal(sc$loglik, ll, tolerance = 1e-7, info = info)
  expect_equal(sc$df, as.integer(k), info = info)
  expect_equal(sc[[tolower(crit)]], want, tolerance = 1e-7, info = info)
  expect_identical(sc$rank, as.integer(rank(want, ties.method = "min")), info = info)
  if (is.null(quasi)) {
    expect_equal(sc$bic, ref_criterion("BIC", ll, k, n), tolerance = 1e-7, info = info)
    expect_equal(sc$aic, ref_criterion("AIC", ll, k, n), tolerance = 1e-7, info = info)
  } else {
    expect_false(any(c("bic", "aic", "bic_rank") %in% names(sc)), info = info)
  }
  # the Pearson dispersion, and its chi-square p-value where the dispersion
  # is not a free parameter of the family and the statistic is near
  # chi-square (not for the negative binomial)
  x2 <- vapply(refs, function(r) pearson_of(r$fit), 0)
  df_res <- vapply(refs, function(r) r$fit$df.residual, 0)
  expect_equal(sc$dispersion, x2 / df_res, tolerance = 1e-7, info = info)
  fam_name <- family(refs[[1]]$fit)$family
  no_chisq <- !is.null(quasi) || fam_name %in% c("gaussian", "Gamma", "inverse.gaussian") ||
    startsWith(fam_name, "Negative Binomial")
  expect_equal(sc$p_value,
               if (no_chisq) rep(NA_real_, nrow(sc)) else mapply(chisq_two_sided, x2, df_res),
               tolerance = 1e-6, info = info)
  aliased <- vapply(refs, function(r) paste(names(which(is.na(stats::coef(r$fit)))),
                                            collapse = ", "), "")
  expect_identical(sc$aliased, aliased, info = info)
  expect_identical(sc$converged, vapply(refs, function(r) isTRUE(r$fit$converged), TRUE),
                   info = info)
  refs
}

nb_sim <- sim_family_data(200, 31)
# a missing response and rows left out by `subset`: the same rows for every
# submodel, in the table and in glm()
na_sim <- nb_sim
na_sim$gam[c(3, 50)] <- NA
quine <- MASS::quine
bw <- MASS::birthwt
bw$race <- factor(bw$race)
ins <- MASS::Insurance

family_cases <- list(
  list(name = "negative binomial, BIC, 8 terms",
       score = function(...) score_submodels(nb ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8,
                                             data = nb_sim, family = "negbin", ...),
       fit = function(f) MASS::glm.nb(f, data = nb_sim), crit = "BIC", theta = TRUE),
  list(name = "negative binomial, AIC, quine",
       score = function(...) score_submodels(Days ~ Eth + Sex + Age + Lrn, data = quine,
                                             family = "negbin", criterion = "AIC", ...),
       fit = function(f) MASS::glm.nb(f, data = quine), crit = "AIC", theta = TRUE,
       header = "negbin GLM \\(log link\\) scored by AIC \\("),
  list(name = "negative binomial with theta given, sqrt link, AICc",
       score = function(...) score_submodels(Days ~ Eth + Sex + Age + Lrn, data = quine,
                                             family = MASS::negative.binomial(1.5, link = "sqrt"),
                                             criterion = "AICc", ...),
       fit = function(f) stats::glm(f, data = quine,
                                    family = MASS::negative.binomial(1.5, link = "sqrt")),
       crit = "AICc", header = "negative.binomial\\(theta = 1.5\\) GLM \\(sqrt link\\) scored by AICc"),
  list(name = "Gamma, log link, prior weights, AIC",
       score = function(...) score_submodels(gam ~ x1 + x2 + x3 + x4 + g, data = nb_sim,
                                             weights = w, family = Gamma(link = "log"),
                                             criterion = "AIC", ...),
       fit = function(f) stats::glm(f, data = nb_sim, weights = w, family = Gamma(link = "log")),
       crit = "AIC"),
  list(name = "gaussian, log link, subset and na.action, BIC",
       score = function(...) score_submodels(gam ~ x1 + x2 + x3 + g, data = na_sim,
                                             subset = x4 > -1, na.action = na.omit,
                                             family = gaussian(link = "log"), ...),
       fit = function(f) stats::glm(f, data = na_sim, subset = x4 > -1, na.action = na.omit,
                                    family = gaussian(link = "log")),
       crit = "BIC"),
  list(name = "inverse gaussian, log link, HQIC",
       score = function(...) score_submodels(gam ~ x1 + x2 + x3, data = nb_sim,
                                             family = inverse.gaussian(link = "log"),
                                             criterion = "HQIC", ...),
       fit = function(f) stats::glm(f, data = nb_sim, family = inverse.gaussian(link = "log")),
       crit = "HQIC"),
  list(name = "binomial, probit link, HQIC (and BIC)",
       score = function(...) score_submodels(low ~ age + lwt + race + smoke + ptl + ht + ui,
                                             data = bw, family = binomial(link = "probit"),
                                             criterion = "HQIC", ...),
       fit = function(f) stats::glm(f, data = bw, family = binomial(link = "probit")),
       crit = "HQIC"),
  list(name = "Poisson with an offset, AICc",
       score = function(...) score_submodels(Claims ~ District + Group + Age +
                                               offset(log(Holders)), data = ins,
                                             family = "poisson", criterion = "AICc", ...),
       fit = function(f) stats::glm(f, data = ins, family = poisson()), crit = "AICc")
)

test_that("every submodel of every family scores as glm() or glm.nb() of its formula", {
  for (cs in family_cases) {
    sc <- cs$score()
    expect_identical(attr(sc, "criterion"), cs$crit, info = cs$name)
    refs <- expect_rows_match(sc, cs$fit, cs$crit, cs$name)
    if (!is.null(cs$header)) expect_output(print(sc), cs$header, info = cs$name)
    if (isTRUE(cs$theta)) {
      expect_equal(sc$theta, vapply(refs, function(r) r$fit$theta, 0), tolerance = 1e-6,
                   info = cs$name)
    }
  }
})

test_that("gaussian BIC over the 4096 subsets of 12 columns agrees with glm.fit()", {
  set.seed(8)
  n <- 30
  X <- cbind("(Intercept)" = 1, matrix(stats::rnorm(n * 12), n, 12,
                                       dimnames = list(NULL, paste0("x", 1:12))))
  y <- drop(X[, 2:4] %*% c(1, -0.5, 0.3)) + stats::rnorm(n)
  sc <- score_submodels(X, y, family = "gaussian", keep = 1)
  expect_identical(nrow(sc), 4096L)
  cols <- attr(sc, "refit")
  starts <- cumsum(c(0, cols$n_columns))
  ll <- k <- numeric(nrow(sc))
  for (i in seq_len(nrow(sc))) {
    idx <- cols$columns[starts[i] + seq_len(cols$n_columns[i])]
    fit <- stats::glm.fit(X[, idx, drop = FALSE], y, family = stats::gaussian())
    class(fit) <- c("glm", "lm")
    l <- stats::logLik(fit)
    ll[i] <- as.numeric(l)
    k[i] <- attr(l, "df")
  }
  want <- ref_criterion("BIC", ll, k, n)
  expect_equal(sc$loglik, ll, tolerance = 1e-7)
  expect_equal(sc$bic, want, tolerance = 1e-7)
  expect_identical(sc$rank, as.integer(rank(want, ties.method = "min")))
  expect_true(all(is.na(sc$p_value)))
})

test_that("quasi-Poisson and quasi-binomial are scored by the Q criteria of the Poisson and binomial likelihoods", {
  full <- stats::glm(breaks ~ wool * tension, data = warpbreaks, family = quasipoisson())
  chat_full <- sum(stats::residuals(full, type = "pearson")^2) / full$df.residual
  full_b <- stats::glm(cbind(ncases, ncontrols) ~ agegp + alcgp + tobgp, data = esoph,
                       family = quasibinomial())
  chat_b <- sum(stats::residuals(full_b, type = "pearson")^2) / full_b$df.residual
  cases <- list(
    list(args = list(breaks ~ wool * tension, data = warpbreaks, family = quasipoisson(),
                     criterion = "QAIC"), chat = chat_full, quasi = "poisson",
         fit = function(f) stats::glm(f, data = warpbreaks, family = quasipoisson())),
    list(args = list(breaks ~ wool * tension, data = warpbreaks, family = "quasipoisson",
                     criterion = "QAIC", chat = 1.7), chat = 1.7, quasi = "poisson",
         fit = function(f) stats::glm(f, data = warpbreaks, family = quasipoisson())),
    list(args = list(cbind(ncases, ncontrols) ~ agegp + alcgp + tobgp, data = esoph,
                     family = quasibinomial(), criterion = "QBIC"), chat = chat_b,
         quasi = "binomial",
         fit = function(f) stats::glm(f, data = esoph, family = quasibinomial()))
  )
  for (cs in cases) {
    info <- paste(cs$args$criterion, cs$quasi, cs$chat)
    sc <- do.call(score_submodels, cs$args)
    expect_equal(attr(sc, "chat"), cs$chat, tolerance = 1e-10, info = info)
    expect_rows_match(sc, cs$fit, cs$args$criterion, info, quasi = cs$quasi, chat = cs$chat)
    expect_true(all(is.na(sc$p_value)), info = info)
    expect_output(print(sc), "P-values of the dispersion: none", info = info)
    expect_output(print(sc), paste0("quasi", cs$quasi, " GLM \\(.* link\\) scored by ",
                                    cs$args$criterion, " \\(c-hat = "), info = info)
  }
})

test_that("a quasi family takes only the Q criteria", {
  for (crit in c("BIC", "AIC", "AICc", "HQIC")) {
    expect_error(score_submodels(breaks ~ wool + tension, data = warpbreaks,
                                 family = quasipoisson(), criterion = crit),
                 "no likelihood.*\"QAIC\", \"QAICc\", \"QBIC\"", info = crit)
  }
})

test_that("threads and the future backend give the same tables for the new families", {
  skip_if_not_installed("future")
  runs <- list(
    negbin = function(...) score_submodels(nb ~ x1 + x2 + x3 + x4 + g, data = nb_sim,
                                           family = "negbin", progress = FALSE, ...),
    gaussian = function(...) score_submodels(gam ~ x1 + x2 + x3 + x4 + x5 + g, data = nb_sim,
                                             family = gaussian(link = "log"),
                                             criterion = "AICc", progress = FALSE, ...)
  )
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  for (nm in names(runs)) {
    one <- runs[[nm]](threads = 1)
    expect_identical(runs[[nm]](threads = 2, chunk_size = 5), one, info = nm)
    suppressWarnings(future::plan(future::sequential))
    expect_identical(runs[[nm]](backend = "future", chunk_size = 7, threads = 2), one,
                     info = nm)
    suppressWarnings(future::plan(future::multisession, workers = 2))
    expect_identical(runs[[nm]](backend = "future"), one, info = nm)
  }
})

test_that("the printed n of a grouped binomial table is nobs() of glm()", {
  tt <- as.data.frame(Titanic)
  wide <- stats::reshape(tt, idvar = c("Class", "Sex", "Age"), timevar = "Survived",
                         direction = "wide")
  f <- cbind(Freq.Yes, Freq.No) ~ Class + Sex + Age
  ref <- stats::nobs(stats::glm(f, data = wide, family = binomial()))
  expect_lt(ref, nrow(wide))  # cells without passengers have no weight
  tabs <- list(score = score_submodels(f, data = wide, family = "binomial"),
               best = best_submodels(f, data = wide, family = "binomial", progress = FALSE),
               probit = score_submodels(f, data = wide, family = binomial(link = "probit")))
  for (nm in names(tabs)) {
    expect_identical(attr(tabs[[nm]], "nobs"), ref, info = nm)
    expect_output(print(tabs[[nm]]), paste0("[ (]n = ", ref, "\\)"), info = nm)
  }
})


test_that("score_submodels() and best_submodels() refuse a keep column given twice", {
  X <- cbind(one = 1, x = warpbreaks$breaks %% 7, z = as.numeric(warpbreaks$wool))
  y <- warpbreaks$breaks
  cases <- list(list(keep = c(1, 1), msg = "`keep` names column 1 twice"),
                list(keep = c("one", "x", "one"), msg = "`keep` names column \"one\" twice"))
  for (cs in cases) {
    expect_error(score_submodels(X, y, family = "poisson", keep = cs$keep), cs$msg,
                 fixed = TRUE, info = deparse(cs$keep))
    expect_error(best_submodels(X, y, family = "poisson", keep = cs$keep), cs$msg,
                 fixed = TRUE, info = deparse(cs$keep))
  }
})

test_that("plot() and average_submodels() follow the table's family, link and criterion", {
  qp <- score_submodels(breaks ~ wool * tension, data = warpbreaks, family = quasipoisson(),
                        criterion = "QAICc")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  best <- plot(qp)
  expect_equal(best$qaicc, as.numeric(tapply(qp$qaicc, qp$n_terms, min)))
  # refits with the table's own link (an inverse link would not give its AICs)
  gl <- score_submodels(gam ~ x1 + x2 + x3, data = nb_sim, family = Gamma(link = "log"),
                        criterion = "AIC")
  avg <- average_submodels(gl, data = nb_sim)
  expect_equal(avg$weights$criterion, sort(gl$aic), tolerance = 1e-7)
  nb <- score_submodels(Days ~ Sex + Age, data = quine, family = "negbin", criterion = "AIC")
  avg <- average_submodels(nb, data = quine)
  expect_equal(avg$weights$criterion, sort(nb$aic), tolerance = 1e-7)
})

test_that("the bootstrap gives p-values only for the families whose responses it draws", {
  cases <- list(list(family = "negbin", y = "nb", drawn = TRUE),
                list(family = gaussian(), y = "gam", drawn = FALSE),
                list(family = poisson(link = "sqrt"), y = "nb", drawn = TRUE))
  for (cs in cases) {
    f <- stats::as.formula(paste(cs$y, "~ x1 + x2"))
    set.seed(4)
    sc <- score_submodels(f, data = nb_sim, family = cs$family, method = "bootstrap", B = 19)
    expect_identical(all(!is.na(sc$p_value)), cs$drawn, info = cs$y)
    expect_identical(attr(sc, "method"), "bootstrap")
  }
})

test_that("negative binomial submodels of the matrix form take weights and offsets as glm.nb() does", {
  X <- cbind("(Intercept)" = 1, as.matrix(nb_sim[, c("x1", "x2", "x3", "x4")]))
  off <- log(1 + nb_sim$x5^2)
  sc <- score_submodels(X, nb_sim$nb, family = "negbin", weights = nb_sim$w, offset = off,
                        keep = 1, criterion = "AICc")
  cols <- attr(sc, "refit")
  starts <- cumsum(c(0, cols$n_columns))
  for (i in seq_len(nrow(sc))) {
    idx <- cols$columns[starts[i] + seq_len(cols$n_columns[i])]
    Xi <- X[, idx, drop = FALSE]
    fit <- MASS::glm.nb(nb_sim$nb ~ Xi - 1 + offset(off), weights = nb_sim$w)
    ll <- stats::logLik(fit)
    info <- sc$model[i]
    expect_equal(sc$loglik[i], as.numeric(ll), tolerance = 1e-7, info = info)
    expect_equal(sc$aicc[i], ref_criterion("AICc", as.numeric(ll), attr(ll, "df"), nrow(X)),
                 tolerance = 1e-7, info = info)
    expect_equal(sc$theta[i], fit$theta, tolerance = 1e-6, info = info)
  }
})

test_that("glm.nb()'s warnings of the estimate of theta are counted over the submodels", {
  set.seed(21)
  d <- data.frame(x1 = stats::runif(80), x2 = stats::runif(80), x3 = stats::runif(80))
  d$y <- stats::rpois(80, exp(1 + d$x1))  # no overdispersion: theta runs off
  sc <- suppressWarnings(score_submodels(y ~ x1 + x2 + x3, data = d, family = "negbin"))
  limit <- vapply(sc$submodel, function(i) {
    msgs <- character(0)
    withCallingHandlers(MASS::glm.nb(submodel_formula(sc, i), data = d),
                        warning = function(w) {
                          msgs <<- c(msgs, conditionMessage(w))
                          invokeRestart("muffleWarning")
                        })
    "iteration limit reached" %in% msgs
  }, TRUE)
  expect_gt(sum(limit), 0)
  expect_warning(score_submodels(y ~ x1 + x2 + x3, data = d, family = "negbin"),
                 paste0(sum(limit), " of 8 submodels: the estimate of theta reached its ",
                        "iteration limit"))
})

test_that("negative binomial bootstrap p-values are dispersion_test()'s of each submodel", {
  # the first submodel of the list draws the first seed, as dispersion_test()
  # of its formula does after the same set.seed(); every submodel's p-value
  # is that of glm.nb() refits of its own draws
  subs <- list(c("x1", "x2"), "x1", character(0))
  set.seed(4)
  sc <- score_submodels(nb ~ x1 + x2, data = nb_sim, family = "negbin", submodels = subs,
                        method = "bootstrap", B = 19)
  set.seed(4)
  tst <- dispersion_test(nb ~ x1 + x2, data = nb_sim, family = "negbin", method = "bootstrap",
                         B = 19)
  full <- which(sc$model == sc$model[sc$n_terms == 2])
  expect_identical(sc$p_value[full], tst$p.value)
  expect_equal(sc$dispersion[full], unname(tst$statistic), tolerance = 1e-10)
  seeds <- ref_unit_seeds(4, length(subs))$seeds
  for (j in seq_len(nrow(sc))) {
    i <- which(vapply(subs, length, 0) == sc$n_terms[j])
    X <- stats::model.matrix(stats::reformulate(c("1", subs[[i]])), nb_sim)
    ref <- ref_nb_boot(X, nb_sim$nb, NULL, 19, seeds[i])
    ok <- !is.nan(ref$ds)
    p <- min(1, 2 * min((1 + sum(ref$ds[ok] >= ref$d)) / (sum(ok) + 1),
                        (1 + sum(ref$ds[ok] <= ref$d)) / (sum(ok) + 1)))
    expect_equal(sc$p_value[j], p, info = sc$model[j])
  }
})
