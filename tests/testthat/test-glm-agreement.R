# score_submodels() and best_submodels() give every submodel the criterion
# that glm() of the submodel's own formula gives: checked against a loop of
# glm() over the formulas of all submodels, on problems with aliased
# columns, separation, factors, interactions, weights and offsets.

# BIC and AIC of glm() of each row's formula (glm_fit(formula) fits one).
glm_criteria <- function(tab, glm_fit) {
  t(vapply(tab$submodel, function(i) {
    g <- suppressWarnings(glm_fit(submodel_formula(tab, i)))
    c(bic = BIC(g), aic = AIC(g))
  }, numeric(2)))
}

sep_data <- function() {
  data.frame(y = as.integer(1:20 > 10), x = 1:20, z = rep(c(0, 1), 10),
             u = sin(1:20), f = factor(rep(c("a", "b", "c", "d"), 5)), w = rep(1:2, 10))
}

agreement_cases <- function() {
  q <- MASS::quine
  ins <- MASS::Insurance
  bw <- MASS::birthwt
  bw$race <- factor(bw$race)
  sd <- sep_data()
  list(
    quine_four_way = list(
      call = quote(fn(Days ~ Eth * Sex * Age * Lrn, data = q, family = "poisson")),
      glm_fit = function(f) glm(f, data = q, family = poisson)),
    separation_weights = list(
      call = quote(fn(y ~ x + z + u + f, data = sd, family = "binomial", weights = w)),
      glm_fit = function(f) glm(f, data = sd, family = binomial, weights = w)),
    offset_factors = list(
      call = quote(fn(Claims ~ District + Group + Age + offset(log(Holders)), data = ins,
                      family = "poisson")),
      glm_fit = function(f) glm(f, data = ins, family = poisson)),
    offset_argument = list(
      call = quote(fn(Claims ~ District + Group, data = ins, family = "poisson",
                      offset = log(Holders))),
      glm_fit = function(f) glm(f, data = ins, family = poisson)),
    grouped_interaction = list(
      call = quote(fn(cbind(ncases, ncontrols) ~ agegp + alcgp * tobgp, data = esoph,
                      family = "binomial")),
      glm_fit = function(f) glm(f, data = esoph, family = binomial)),
    factor_interaction = list(
      call = quote(fn(low ~ race * smoke + lwt + ht, data = bw, family = "binomial")),
      glm_fit = function(f) glm(f, data = bw, family = binomial))
  )
}

# The call of a case with `fn` as its function and `extra` arguments added.
run_case <- function(cs, fn, extra = list()) {
  call <- cs$call
  call[[1]] <- as.name(fn)
  for (nm in names(extra)) call[[nm]] <- extra[[nm]]
  suppressWarnings(eval(call, environment(cs$glm_fit)))
}

test_that("both functions rank the submodels by the criteria of glm() of their formulas", {
  skip_if_not_installed("MASS")
  for (nm in names(agreement_cases())) {
    cs <- agreement_cases()[[nm]]
    sc <- run_case(cs, "score_submodels")
    ref <- glm_criteria(sc, cs$glm_fit)
    expect_equal(sc$bic, unname(ref[, "bic"]), tolerance = 1e-7, info = nm)
    expect_equal(sc$aic, unname(ref[, "aic"]), tolerance = 1e-7, info = nm)
    # the ranks (separated fits differ in their last digits only)
    expect_identical(rank(round(sc$bic, 6), ties.method = "min"),
                     rank(round(ref[, "bic"], 6), ties.method = "min"), info = nm)
    expect_true(all(sc$reason == ""), info = nm)
    # the search's n_best models are the best of the glm() loop
    k <- min(6L, nrow(sc))
    for (crit in c("BIC", "AIC")) {
      best <- run_case(cs, "best_submodels", list(criterion = crit, n_best = k))
      col <- tolower(crit)
      expect_equal(best[[col]], unname(sort(ref[, col])[seq_len(k)]), tolerance = 1e-7,
                   info = paste(nm, crit))
      expect_equal(best[[col]], unname(glm_criteria(best, cs$glm_fit)[, col]),
                   tolerance = 1e-7, info = paste(nm, crit))
    }
  }
})

test_that("on quine's four-way model glm()'s best BIC, 1899.00, is ranked first by both", {
  skip_if_not_installed("MASS")
  q <- MASS::quine
  sc <- score_submodels(Days ~ Eth * Sex * Age * Lrn, data = q, family = "poisson")
  best <- best_submodels(Days ~ Eth * Sex * Age * Lrn, data = q, family = "poisson", n_best = 1)
  g <- glm(submodel_formula(sc), data = q, family = poisson)
  expect_equal(round(BIC(g), 2), 1899.00)
  expect_equal(min(sc$bic), BIC(g), tolerance = 1e-9)
  expect_identical(submodel_formula(best, 1), submodel_formula(sc))
  # its aliased columns are those glm() gives NA
  expect_identical(strsplit(sc$aliased[which.min(sc$bic)], ", ")[[1]],
                   names(coef(g))[is.na(coef(g))])
  expect_identical(best$aliased, sc$aliased[which.min(sc$bic)])
})

test_that("separated submodels are scored as glm() scores them, with a flag and one warning", {
  sd <- sep_data()
  run <- with_warnings(score_submodels(y ~ x + z + u, data = sd, family = "binomial"))
  sc <- run$value
  expect_match(run$warnings, "4 of 8 submodels (have fitted probabilities numerically 0 or 1|did not converge)")
  expect_identical(sc$separated, grepl("x", sc$model))
  expect_identical(submodel_formula(sc), y ~ x, ignore_attr = TRUE)
  run <- with_warnings(best_submodels(y ~ x + z + u, data = sd, family = "binomial",
                                      n_best = 2))
  best <- run$value
  expect_length(run$warnings, 2L)
  expect_match(run$warnings[1], "2 of 2 submodels have fitted probabilities numerically 0 or 1")
  expect_match(run$warnings[2], "2 of 2 submodels did not converge")
  expect_identical(best$model, c("x", "x + z"))
  expect_true(all(best$separated))
  out <- utils::capture.output(print(best))
  expect_true(any(grepl("x + z  [separated; not converged]", out, fixed = TRUE)))
  expect_true(any(grepl("2 submodels with fitted probabilities 0 or 1 (separation)", out,
                        fixed = TRUE)))
  # Poisson: a group without counts, its rate going to 0 (not numerically 0,
  # so glm() does not warn, and neither does the table)
  pd <- data.frame(y = c(0, 0, 0, 0, 3, 5, 2, 4), g = factor(rep(c("a", "b"), each = 4)),
                   x = c(1, 3, 2, 4, 1, 2, 3, 4))
  expect_silent(sc <- score_submodels(y ~ g + x, data = pd, family = "poisson"))
  ref <- glm_criteria(sc, function(f) glm(f, data = pd, family = poisson))
  expect_equal(sc$bic, unname(ref[, "bic"]), tolerance = 1e-6)
})

test_that("without the hierarchy, score_submodels() codes each submodel as its own formula", {
  skip_if_not_installed("MASS")
  q <- MASS::quine
  sc <- score_submodels(Days ~ Eth * Sex * Age, data = q, family = "poisson",
                        hierarchical = FALSE, max_size = 2)
  ref <- glm_criteria(sc, function(f) glm(f, data = q, family = poisson))
  expect_equal(sc$bic, unname(ref[, "bic"]), tolerance = 1e-7)
  # and without the intercept, a factor by all its levels
  sc0 <- score_submodels(Days ~ Eth * Sex, data = q, family = "poisson",
                         hierarchical = FALSE, intercept = FALSE)
  ref0 <- glm_criteria(sc0, function(f) glm(f, data = q, family = poisson))
  expect_equal(sc0$bic, unname(ref0[, "bic"]), tolerance = 1e-7)
})

test_that("without the hierarchy, best_submodels() marks the rows coded unlike their formula", {
  skip_if_not_installed("MASS")
  q <- MASS::quine
  best <- best_submodels(Days ~ Eth * Sex * Age * Lrn, data = q, family = "poisson",
                         hierarchical = FALSE, n_best = 3)
  for (i in 1:3) {
    g <- glm(submodel_formula(best, i), data = q, family = poisson)
    r <- refit_submodel(best, i)
    expect_equal(BIC(r), best$bic[i], tolerance = 1e-9)
    expect_identical(best$coding_differs[i],
                     !isTRUE(all.equal(BIC(g), best$bic[i], tolerance = 1e-9)))
  }
  expect_true(best$coding_differs[1])
  expect_match(paste(utils::capture.output(print(best)), collapse = "\n"), "coding differs")
  # with the hierarchy no row differs
  h <- best_submodels(Days ~ Eth * Sex * Age * Lrn, data = q, family = "poisson", n_best = 3)
  expect_false(any(h$coding_differs))
})
