# average_submodels() against the same averages computed directly from glm()
# fits of the table's models.

# Akaike weights, averages, unconditional standard errors, importance and
# predictions of a list of glm() fits with criteria `crit` and term sets.
direct_average <- function(glms, crit, term_sets, newdata) {
  w <- exp(-(crit - min(crit)) / 2)
  w <- w / sum(w)
  # coefficients not estimable in a model (NA) are absent from it
  nms <- unique(unlist(lapply(glms, function(g) names(coef(g))[!is.na(coef(g))])))
  get <- function(g, f) {
    v <- stats::setNames(rep(NA_real_, length(nms)), nms)
    x <- f(g)
    x <- x[names(x) %in% nms]
    v[names(x)] <- x
    v
  }
  B <- t(vapply(glms, get, numeric(length(nms)), f = coef))
  S <- t(vapply(glms, get, numeric(length(nms)), f = function(g) sqrt(diag(vcov(g)))))
  full <- cond <- se_full <- se_cond <- stats::setNames(numeric(length(nms)), nms)
  for (j in nms) {
    b <- B[, j]
    s <- S[, j]
    held <- !is.na(b)
    full[j] <- sum(w[held] * b[held])
    se_full[j] <- sum(w[held] * sqrt(s[held]^2 + (b[held] - full[j])^2)) +
      sum(w[!held]) * abs(full[j])
    wc <- w[held] / sum(w[held])
    cond[j] <- sum(wc * b[held])
    se_cond[j] <- sum(wc * sqrt(s[held]^2 + (b[held] - cond[j])^2))
  }
  terms_all <- unique(unlist(term_sets))
  importance <- vapply(terms_all, function(t) {
    sum(w[vapply(term_sets, function(s) t %in% s, NA)])
  }, numeric(1))
  pred <- function(type) {
    p <- suppressWarnings(lapply(glms, predict, newdata = newdata, type = type))
    Reduce(`+`, Map(`*`, p, w))
  }
  list(weight = w, full = full, cond = cond, se_full = se_full, se_cond = se_cond,
       importance = importance, link = pred("link"), response = pred("response"))
}

test_that("averages, standard errors, importance and predictions match glm() fits", {
  skip_if_not_installed("MASS")
  ins <- MASS::Insurance
  bw <- MASS::birthwt
  bw$race <- factor(bw$race)
  w_bw <- rep(1:2, length.out = nrow(bw))
  cases <- list(
    list(table = best_submodels(Claims ~ District + Group + Age + offset(log(Holders)),
                                data = ins, family = "poisson", n_best = 6, criterion = "AIC"),
         average = function(x) average_submodels(x, data = ins),
         glm = function(f) glm(f, data = ins, family = poisson), newdata = ins[c(1, 9, 40), ]),
    list(table = score_submodels(low ~ age + lwt + race + smoke + ht, data = bw,
                                 family = "binomial", weights = w_bw, max_size = 3),
         average = function(x) average_submodels(x, data = bw, weights = w_bw),
         glm = function(f) glm(f, data = bw, family = binomial, weights = w_bw),
         newdata = bw[c(2, 60, 150), ]),
    # every submodel within 4 of the best BIC
    list(table = best_submodels(low ~ age + lwt + race + smoke + ptl + ht, data = bw,
                                family = "binomial", delta = 4),
         average = function(x) average_submodels(x, data = bw),
         glm = function(f) glm(f, data = bw, family = binomial), newdata = bw[c(5, 90), ]),
    # interactions, one with an empty cell (an aliased coefficient)
    list(table = best_submodels(Days ~ (Eth + Sex + Age + Lrn)^2, data = MASS::quine,
                                family = "poisson", n_best = 5),
         average = function(x) average_submodels(x, data = MASS::quine),
         glm = function(f) glm(f, data = MASS::quine, family = poisson),
         newdata = MASS::quine[c(1, 70, 140), ])
  )
  for (cs in cases) {
    tab <- cs$table
    avg <- cs$average(tab)
    crit <- if (identical(attr(tab, "criterion"), "AIC")) tab$aic else tab$bic
    glms <- lapply(tab$submodel, function(i) cs$glm(submodel_formula(tab, i)))
    own_crit <- vapply(glms, if (identical(attr(tab, "criterion"), "AIC")) AIC else BIC, 1)
    expect_equal(own_crit, crit, tolerance = 1e-8)
    ref <- direct_average(glms, crit, attr(tab, "term_sets")[tab$submodel], cs$newdata)
    order_avg <- match(avg$weights$submodel, tab$submodel)
    expect_equal(avg$weights$weight, ref$weight[order_avg], tolerance = 1e-8)
    expect_equal(coef(avg), ref$full[names(coef(avg))], tolerance = 1e-6)
    expect_setequal(names(coef(avg)), names(ref$full))
    expect_equal(coef(avg, full = FALSE), ref$cond[names(coef(avg))], tolerance = 1e-6)
    s <- summary(avg)
    expect_equal(s$full[, "Std. Error"], ref$se_full[rownames(s$full)], tolerance = 1e-6)
    expect_equal(s$conditional[, "Std. Error"], ref$se_cond[rownames(s$full)],
                 tolerance = 1e-6)
    ci <- confint(avg, level = 0.9, full = FALSE)
    expect_equal(unname(ci[, 2]), unname(ref$cond + qnorm(0.95) * ref$se_cond)[
      match(rownames(ci), names(ref$cond))], tolerance = 1e-6)
    expect_equal(avg$importance[names(ref$importance)], ref$importance, tolerance = 1e-8)
    for (type in c("link", "response")) {
      expect_equal(suppressWarnings(predict(avg, cs$newdata, type = type)), ref[[type]],
                   tolerance = 1e-6)
    }
    expect_length(suppressWarnings(predict(avg, type = "response")),
                  length(fitted(avg$fits[[1L]])))
    expect_output(print(avg), "Importance")
    expect_output(print(s), "Conditional average")
    if (requireNamespace("broom", quietly = TRUE)) {
      td <- broom::tidy(avg, conf.int = TRUE)
      expect_equal(td$estimate, unname(coef(avg)))
      expect_equal(td$conf.low, unname(confint(avg)[, 1]))
    }
  }
})

test_that("rows without scores are left out, and a refit on other data is refused", {
  d <- warpbreaks
  d$tension2 <- d$tension
  sc <- score_submodels(breaks ~ wool + tension + tension2, data = d, family = "poisson")
  # a submodel with an aliased column is scored as glm() scores it; a row
  # whose criterion is missing is left out
  expect_false(anyNA(sc$bic))
  sc$bic[2] <- NA
  avg <- average_submodels(sc, data = d)
  expect_identical(sort(avg$weights$submodel), sc$submodel[-2])
  expect_equal(sum(avg$weights$weight), 1)
  expect_error(average_submodels(sc, data = d[1:40, ]), "refit of submodel .* not the table's")
  X <- model.matrix(~ wool + tension, d)
  expect_error(average_submodels(score_submodels(X, d$breaks, family = "poisson")),
               "called with a formula")
})

test_that("tables ranked by AICc, HQIC, QAIC and quasi-Poisson QAIC are averaged by that criterion", {
  skip_if_not_installed("MASS")
  bw <- MASS::birthwt
  bw$race <- factor(bw$race)
  quine <- MASS::quine
  f_q <- Days ~ Eth + Sex + Age + Lrn
  full <- glm(f_q, data = quine, family = poisson)
  chat <- sum(residuals(full, type = "pearson")^2) / df.residual(full)
  # each criterion from a glm() fit g and its fit `lik` with a likelihood (the
  # Poisson one for a quasi-Poisson fit)
  k_of <- function(g) g$rank
  cases <- list(
    list(table = score_submodels(low ~ age + lwt + race + smoke, data = bw,
                                 family = "binomial", criterion = "AICc"),
         data = bw, family = binomial,
         crit = function(g, lik) {
           k <- k_of(lik)
           AIC(lik) + 2 * k * (k + 1) / (nobs(lik) - k - 1)
         }),
    list(table = score_submodels(low ~ age + lwt + race + smoke, data = bw,
                                 family = "binomial", criterion = "HQIC"),
         data = bw, family = binomial,
         crit = function(g, lik) -2 * as.numeric(logLik(lik)) + 2 * k_of(lik) * log(log(nobs(lik)))),
    list(table = score_submodels(f_q, data = quine, family = "poisson", criterion = "QAIC"),
         data = quine, family = poisson,
         crit = function(g, lik) -2 * as.numeric(logLik(lik)) / chat + 2 * (k_of(lik) + 1)),
    list(table = score_submodels(f_q, data = quine, family = quasipoisson(), criterion = "QAIC"),
         data = quine, family = quasipoisson, twin = poisson,
         crit = function(g, lik) -2 * as.numeric(logLik(lik)) / chat + 2 * (k_of(lik) + 1))
  )
  for (cs in cases) {
    tab <- cs$table
    info <- paste(attr(tab, "criterion"), tab$model[1])
    avg <- average_submodels(tab, data = cs$data)
    forms <- lapply(tab$submodel, function(i) submodel_formula(tab, i))
    glms <- lapply(forms, function(f) glm(f, data = cs$data, family = cs$family))
    twin <- if (is.null(cs$twin)) cs$family else cs$twin
    twins <- lapply(forms, function(f) glm(f, data = cs$data, family = twin))
    crit <- mapply(cs$crit, glms, twins)
    ref <- direct_average(glms, crit, attr(tab, "term_sets")[tab$submodel], cs$data[1:3, ])
    order_avg <- match(avg$weights$submodel, tab$submodel)
    expect_equal(avg$weights$criterion, crit[order_avg], tolerance = 1e-7, info = info)
    expect_equal(avg$weights$weight, ref$weight[order_avg], tolerance = 1e-7, info = info)
    expect_equal(coef(avg), ref$full[names(coef(avg))], tolerance = 1e-6, info = info)
    expect_equal(summary(avg)$full[, "Std. Error"], ref$se_full[names(coef(avg))],
                 tolerance = 1e-6, info = info)
  }
  # a criterion the table has no column of, and a quasi table refitted on other data
  expect_error(average_submodels(cases[[4]]$table, data = quine, criterion = "BIC"),
               "the table has no BIC column")
  expect_error(average_submodels(cases[[4]]$table, data = quine[1:100, ]),
               "refit of submodel .* not the table's")
})
