# Every family and link of the family table against glm() (and MASS::glm.nb()
# for the negative binomial with theta estimated): coefficients, vcov (scaled
# by the dispersion), logLik and its df, AIC, BIC, the summary table (t tests
# where the dispersion is estimated), deviances, fitted values, residuals and
# predictions (expect_same_fit()), the dispersion and its line in summary().

clotting_data <- function() {
  data.frame(u = c(5, 10, 15, 20, 30, 40, 60, 80, 100),
             lot1 = c(118, 58, 42, 35, 27, 25, 21, 19, 18),
             lot2 = c(69, 35, 26, 21, 18, 16, 13, 12, 12))
}

# Evaluates both calls of a case, with the warnings of each.
run_case <- function(cs) {
  env <- list2env(list(budworm = budworm_data(), clotting = clotting_data(),
                       birthwt = MASS::birthwt, quine = MASS::quine,
                       insurance = MASS::Insurance), parent = globalenv())
  list(fit = warnings_of(eval(cs$fit, env)), ref = warnings_of(eval(cs$ref, env)))
}

expect_same_dispersion <- function(fit, ref, info) {
  sf <- summary(fit)
  sr <- summary(ref)
  expect_equal(sf$dispersion, sr$dispersion, tolerance = 1e-6, info = info)
  label <- paste0("Dispersion parameter for ", family(ref)$family, " family taken to be ",
                  format(sr$dispersion))
  expect_match(paste(utils::capture.output(print(sf)), collapse = "\n"), label, fixed = TRUE,
               info = info)
}

# Each case's two fits agree: warnings, everything expect_same_fit() checks,
# the dispersion and, for glm.nb(), theta, its standard error and
# 2 x log-likelihood.
expect_cases_match <- function(cases) {
  for (cs in cases) {
    info <- deparse1(cs$ref)
    both <- run_case(cs)
    expect_identical(both$fit$warnings, both$ref$warnings, info = info)
    expect_same_fit(both$fit$value, both$ref$value, info = info, tol = 1e-6)
    expect_same_dispersion(both$fit$value, both$ref$value, info)
    for (el in intersect(c("theta", "SE.theta", "twologlik"), names(both$ref$value))) {
      expect_equal(both$fit$value[[el]], both$ref$value[[el]], tolerance = 1e-6,
                   info = paste(info, el))
    }
  }
}

test_that("links of the binomial and Poisson families answer as glm()", {
  cases <- list(
    list(fit = quote(fit_glm(cbind(numdead, total - numdead) ~ sex * ldose, data = budworm,
                             family = binomial(link = "probit"))),
         ref = quote(glm(cbind(numdead, total - numdead) ~ sex * ldose, data = budworm,
                         family = binomial(link = "probit")))),
    list(fit = quote(fit_glm(cbind(numdead, total - numdead) ~ sex + ldose, data = budworm,
                             family = binomial("cloglog"))),
         ref = quote(glm(cbind(numdead, total - numdead) ~ sex + ldose, data = budworm,
                         family = binomial("cloglog")))),
    list(fit = quote(fit_glm(cbind(numdead, total - numdead) ~ sex + ldose, data = budworm,
                             family = binomial("cauchit"))),
         ref = quote(glm(cbind(numdead, total - numdead) ~ sex + ldose, data = budworm,
                         family = binomial("cauchit")))),
    list(fit = quote(fit_glm(low ~ age + lwt + factor(race) + smoke, data = birthwt,
                             family = binomial("probit"))),
         ref = quote(glm(low ~ age + lwt + factor(race) + smoke, data = birthwt,
                         family = binomial("probit")))),
    list(fit = quote(fit_glm(low ~ age + lwt + smoke + ht, data = birthwt,
                             family = binomial("cloglog"))),
         ref = quote(glm(low ~ age + lwt + smoke + ht, data = birthwt,
                         family = binomial("cloglog")))),
    list(fit = quote(fit_glm(low ~ lwt + smoke + ht + ui, data = birthwt,
                             family = binomial("cauchit"))),
         ref = quote(glm(low ~ lwt + smoke + ht + ui, data = birthwt,
                         family = binomial("cauchit")))),
    # log-binomial (relative risks): needs a start inside the valid region;
    # its steps leave it and are halved, with glm's warnings
    list(fit = quote(fit_glm(cbind(ncases, ncontrols) ~ agegp + alcgp, data = esoph,
                             family = binomial("log"), start = c(-1, rep(-0.1, 8)))),
         ref = quote(glm(cbind(ncases, ncontrols) ~ agegp + alcgp, data = esoph,
                         family = binomial("log"), start = c(-1, rep(-0.1, 8))))),
    list(fit = quote(fit_glm(breaks ~ wool + tension, data = warpbreaks,
                             family = poisson(link = "sqrt"))),
         ref = quote(glm(breaks ~ wool + tension, data = warpbreaks,
                         family = poisson(link = "sqrt")))),
    list(fit = quote(fit_glm(breaks ~ wool + tension, data = warpbreaks,
                             family = poisson(link = "identity"))),
         ref = quote(glm(breaks ~ wool + tension, data = warpbreaks,
                         family = poisson(link = "identity"))))
  )
  expect_cases_match(cases)
})

test_that("gaussian, Gamma, inverse gaussian and quasi families answer as glm()", {
  cases <- list(
    list(fit = quote(fit_glm(mpg ~ wt + hp, data = mtcars, family = "gaussian")),
         ref = quote(glm(mpg ~ wt + hp, data = mtcars, family = gaussian))),
    list(fit = quote(fit_glm(mpg ~ wt + factor(cyl), data = mtcars, family = gaussian,
                             weights = carb)),
         ref = quote(glm(mpg ~ wt + factor(cyl), data = mtcars, family = gaussian,
                         weights = carb))),
    list(fit = quote(fit_glm(mpg ~ wt + hp, data = mtcars, family = gaussian(link = "log"))),
         ref = quote(glm(mpg ~ wt + hp, data = mtcars, family = gaussian(link = "log")))),
    list(fit = quote(fit_glm(lot1 ~ log(u), data = clotting, family = Gamma)),
         ref = quote(glm(lot1 ~ log(u), data = clotting, family = Gamma))),
    list(fit = quote(fit_glm(lot2 ~ log(u), data = clotting, family = Gamma("log"))),
         ref = quote(glm(lot2 ~ log(u), data = clotting, family = Gamma("log")))),
    list(fit = quote(fit_glm(lot1 ~ log(u), data = clotting, family = Gamma("identity"))),
         ref = quote(glm(lot1 ~ log(u), data = clotting, family = Gamma("identity")))),
    list(fit = quote(fit_glm(lot1 ~ log(u), data = clotting, family = "inverse.gaussian")),
         ref = quote(glm(lot1 ~ log(u), data = clotting, family = inverse.gaussian))),
    list(fit = quote(fit_glm(lot2 ~ log(u), data = clotting,
                             family = inverse.gaussian("log"))),
         ref = quote(glm(lot2 ~ log(u), data = clotting, family = inverse.gaussian("log")))),
    list(fit = quote(fit_glm(Days ~ Eth + Sex + Age + Lrn, data = quine,
                             family = quasipoisson)),
         ref = quote(glm(Days ~ Eth + Sex + Age + Lrn, data = quine, family = quasipoisson))),
    list(fit = quote(fit_glm(Claims ~ District + Group + Age + offset(log(Holders)),
                             data = insurance, family = "quasipoisson")),
         ref = quote(glm(Claims ~ District + Group + Age + offset(log(Holders)),
                         data = insurance, family = quasipoisson))),
    list(fit = quote(fit_glm(cbind(numdead, total - numdead) ~ sex + ldose, data = budworm,
                             family = quasibinomial)),
         ref = quote(glm(cbind(numdead, total - numdead) ~ sex + ldose, data = budworm,
                         family = quasibinomial)))
  )
  expect_cases_match(cases)
})

test_that("the negative binomial with theta given or estimated answers as glm() and glm.nb()", {
  cases <- list(
    list(fit = quote(fit_glm(Days ~ Eth + Sex + Age + Lrn, data = quine,
                             family = MASS::negative.binomial(1.5))),
         ref = quote(glm(Days ~ Eth + Sex + Age + Lrn, data = quine,
                         family = MASS::negative.binomial(1.5)))),
    list(fit = quote(fit_glm(Claims ~ District + Group + Age + offset(log(Holders)),
                             data = insurance, family = MASS::negative.binomial(40))),
         ref = quote(glm(Claims ~ District + Group + Age + offset(log(Holders)),
                         data = insurance, family = MASS::negative.binomial(40)))),
    list(fit = quote(fit_glm(Days ~ Eth + Sex + Age + Lrn, data = quine, family = "negbin")),
         ref = quote(MASS::glm.nb(Days ~ Eth + Sex + Age + Lrn, data = quine))),
    list(fit = quote(fit_glm(Days ~ Eth + Age, data = quine, family = "negbin",
                             weights = rep(1:2, length.out = 146))),
         ref = quote(MASS::glm.nb(Days ~ Eth + Age, data = quine,
                                  weights = rep(1:2, length.out = 146)))),
    list(fit = quote(fit_glm(Days ~ Eth + Sex + Age, data = quine,
                             family = MASS::negative.binomial(2, link = "sqrt"))),
         ref = quote(glm(Days ~ Eth + Sex + Age, data = quine,
                         family = MASS::negative.binomial(2, link = "sqrt"))))
  )
  expect_cases_match(cases)
})

test_that("Insurance's negative binomial, near the Poisson limit, gives glm.nb()'s fit", {
  # theta runs off towards infinity: theta.ml stops at its iteration limit
  # in both, with theta known to about six digits
  f <- Claims ~ District + Group + Age + offset(log(Holders))
  ours <- warnings_of(fit_glm(f, data = MASS::Insurance, family = "negbin"))
  ref <- warnings_of(MASS::glm.nb(f, data = MASS::Insurance))
  expect_identical(unique(ours$warnings), unique(ref$warnings))
  expect_same_fit(ours$value, ref$value, tol = 1e-6)
  expect_equal(ours$value$theta, ref$value$theta, tolerance = 1e-5)
  expect_equal(ours$value$SE.theta, ref$value$SE.theta, tolerance = 1e-5)
})

test_that("etastart and mustart start the fit as in glm(); invalid starts are glm's errors", {
  d <- clotting_data()
  eta0 <- 1 / (d$lot1 + 5)
  a <- fit_glm(lot1 ~ log(u), data = d, family = Gamma, etastart = eta0)
  b <- glm(lot1 ~ log(u), data = d, family = Gamma, etastart = eta0)
  expect_same_fit(a, b, tol = 1e-6)
  expect_identical(a$iter, b$iter)
  a <- fit_glm(breaks ~ wool, data = warpbreaks, family = poisson("identity"),
               mustart = rep(mean(warpbreaks$breaks), 54))
  b <- glm(breaks ~ wool, data = warpbreaks, family = poisson("identity"),
           mustart = rep(mean(warpbreaks$breaks), 54))
  expect_same_fit(a, b, tol = 1e-6)
  expect_identical(a$iter, b$iter)
  y0 <- data.frame(y = c(0, 1, 2, 3), x = 1:4)
  expect_error(fit_glm(y ~ x, data = y0, family = gaussian("log")),
               "cannot find valid starting values: please specify some")
  expect_error(fit_glm(y ~ x, data = y0, family = poisson("sqrt"), etastart = c(-1, 1, 1, 1)),
               "cannot find valid starting values")
  expect_error(fit_glm(cbind(1, y0$x), y0$y, family = gaussian, mustart = 1:3),
               "`mustart` has length 3")
})

test_that("responses outside a family's range are refused with the family's message", {
  d <- data.frame(y = c(0, 1, 2, 3), x = 1:4)
  expect_error(fit_glm(y ~ x, data = d, family = Gamma),
               "non-positive values not allowed for the 'Gamma' family")
  expect_error(fit_glm(y - 1 ~ x, data = d, family = "negbin"),
               "negative values not allowed for the negative binomial family")
  expect_error(fit_glm(cbind(y, 3 - y) ~ x, data = d, family = gaussian),
               "only a binomial response can be a matrix")
})

test_that("steps that leave the family's range are halved as glm.fit() halves them", {
  # each start sends the first step out of the valid linear predictors or
  # means (or to a deviance that is not finite); glm.fit() halves it back
  x <- 1:8
  d <- data.frame(x = x, count = c(0, 0, 0, 1, 5, 9, 20, 40), hit = c(0, 0, 0, 0, 1, 1, 1, 1),
                  mixed = c(0, 0, 1, 0, 1, 1, 0, 1), size = c(1, 2, 3, 5, 8, 20, 50, 200),
                  few = c(0, 1, 1, 3, 2, 6, 9, 12))
  cases <- list(
    list(f = few ~ x, family = poisson("identity"), start = c(0.1, 1)),
    list(f = few ~ x, family = poisson("identity"), start = c(10, -1)),
    list(f = hit ~ x, family = binomial("log"), start = c(-2, 0.1)),
    list(f = mixed ~ x, family = binomial("log"), start = c(-3, 0.2)),
    list(f = size ~ x, family = Gamma("inverse"), start = c(0.5, -0.05)),
    list(f = size ~ x, family = inverse.gaussian(), start = c(0.05, -0.005)),
    list(f = size ~ x, family = Gamma("identity"), start = c(0.5, -0.05))
  )
  for (cs in cases) {
    info <- paste(cs$family$family, cs$family$link)
    ours <- warnings_of(fit_glm(cs$f, data = d, family = cs$family, start = cs$start))
    ref <- warnings_of(glm(cs$f, data = d, family = cs$family, start = cs$start))
    expect_true(any(grepl("^step size truncated", ref$warnings)), info = info)
    expect_identical(ours$warnings, ref$warnings[ref$warnings != "NaNs produced"], info = info)
    expect_identical(ours$value$iter, ref$value$iter, info = info)
    expect_identical(ours$value$boundary, ref$value$boundary, info = info)
    expect_same_fit(ours$value, ref$value, info = info, tol = 1e-6)
  }
  # fits that glm.fit() stops on: no valid first step from the starting
  # means, a step that halving cannot bring back, an invalid start
  stops <- list(
    list(f = count ~ x, family = poisson("identity"), start = NULL),
    list(f = hit ~ x, family = binomial("log"), start = NULL),
    list(f = count ~ x, family = poisson("sqrt"), start = c(0.5, 0.3)),
    list(f = count ~ x, family = poisson("sqrt"), start = c(3, -0.5))
  )
  for (cs in stops) {
    info <- paste(cs$family$family, cs$family$link)
    ref <- tryCatch(suppressWarnings(glm(cs$f, data = d, family = cs$family, start = cs$start)),
                    error = conditionMessage)
    expect_type(ref, "character")
    expect_error(suppressWarnings(fit_glm(cs$f, data = d, family = cs$family, start = cs$start)),
                 ref, fixed = TRUE, info = info)
  }
})
