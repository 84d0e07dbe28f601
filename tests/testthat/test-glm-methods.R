# R's model tools on fit_glm() fits against the same tools on glm() fits of
# the same models: each tool's whole answer, to 1e-6 (profile intervals to
# 1e-4), and simulate() draw for draw.

# The data of the cases live here, where update() of the glm fits finds them.
if (requireNamespace("MASS", quietly = TRUE)) {
  bw <- MASS::birthwt
  bw$race <- factor(bw$race, labels = c("white", "black", "other"))
}
budworm <- budworm_data()
budworm$prop <- budworm$numdead / budworm$total
wb <- warpbreaks
wb$breaks[c(4, 33)] <- NA
w <- rep(c(1, 2, 3), 18)
w[10] <- 0

# what emmeans reads a fit with (emmeans() itself reports its own message)
recover_data_of <- function(fit) {
  skip_if_not_installed("emmeans")
  emmeans::recover_data(fit)
}

# The clotting times of ?glm (McCullagh and Nelder): two lots of thromboplastin.
clotting <- data.frame(u = rep(c(5, 10, 15, 20, 30, 40, 60, 80, 100), 2),
                       time = c(118, 58, 42, 35, 27, 25, 21, 19, 18,
                                69, 35, 26, 21, 18, 16, 13, 12, 12),
                       lot = factor(rep(c("a", "b"), each = 9)))

# A case: our call and the reference call of the same model, the terms that
# update() drops and add1() adds back, a factor for emmeans, new rows for
# predict(), and the tests of anova() and drop1().
tool_case <- function(ours, ref, drop, add, factor, newdata,
                      tests = c("Chisq", "LRT", "Rao", "F"), step_tol = 1e-6) {
  list(ours = ours, ref = ref, drop = drop, add = add, factor = factor, newdata = newdata,
       tests = tests, step_tol = step_tol)
}
# The same call with fit_glm() and with glm().
glm_case <- function(call, ...) {
  ours <- call
  ours[[1L]] <- quote(velbrinox::fit_glm)
  ref <- call
  ref[[1L]] <- quote(stats::glm)
  tool_case(ours, ref, ...)
}

glm_tool_cases <- function() {
  list(
    insurance = glm_case(quote(FUN(Claims ~ District + Group + Age + offset(log(Holders)),
                                   data = MASS::Insurance, family = "poisson")),
                         drop = ~ . - Group, add = ~ . + Group, factor = "Age",
                         newdata = MASS::Insurance[c(2, 30, 61), ]),
    birthwt = glm_case(quote(FUN(low ~ age + lwt + race + smoke, data = bw,
                                 family = binomial())),
                       drop = ~ . - race, add = ~ . + race, factor = "race",
                       newdata = bw[c(1, 50, 120), ]),
    # proportions with the numbers of trials as prior weights
    budworm = glm_case(quote(FUN(prop ~ sex + ldose, weights = total, data = budworm,
                                 family = "binomial")),
                       drop = ~ . - sex, add = ~ . + sex, factor = "sex",
                       newdata = budworm[c(1, 8), ]),
    # Poisson with prior weights, one of them 0, and rows excluded by na.exclude
    warpbreaks = glm_case(quote(FUN(breaks ~ wool + tension, data = wb, family = "poisson",
                                    weights = w, na.action = na.exclude)),
                          drop = ~ . - wool, add = ~ . + wool, factor = "tension",
                          newdata = warpbreaks[c(1, 20, 40), ])
  )
}

# Families with a second parameter: the negative binomial with theta
# estimated (against MASS::glm.nb()) and the Gamma with its dispersion
# (against glm()).
glm_family_tool_cases <- function() {
  list(
    negbin = tool_case(quote(fit_glm(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine,
                                     family = "negbin")),
                       quote(MASS::glm.nb(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine)),
                       drop = ~ . - Lrn, add = ~ . + Lrn, factor = "Age",
                       newdata = MASS::quine[c(1, 60, 130), ], tests = c("Chisq", "LRT"),
                       # glm.nb()'s call keeps the fitted theta as init.theta, so
                       # step()'s refits start theta there and stop elsewhere
                       # within glm.nb's tolerance
                       step_tol = 1e-4),
    gamma_log = glm_case(quote(FUN(time ~ log(u) + lot, data = clotting,
                                   family = Gamma(link = "log"))),
                         drop = ~ . - lot, add = ~ . + lot, factor = "lot",
                         newdata = clotting[c(2, 11), ], tests = c("F", "Chisq", "Rao")),
    gamma_inverse = glm_case(quote(FUN(time ~ log(u) * lot, data = clotting,
                                       family = Gamma())),
                             drop = ~ . - log(u):lot, add = ~ . + log(u):lot, factor = "lot",
                             newdata = clotting[c(3, 15), ], tests = c("F", "Chisq"))
  )
}

# Every tool on our fit f against the same tool on the reference fit g:
# each tool's whole answer to 1e-6 (profile intervals to 1e-4), simulate()
# draw for draw (continuous draws scale with the fitted means: to rounding).
expect_tools_agree <- function(f, g, cs, nm) {
  same <- function(a, b, what, tol = 1e-6) {
    expect_equal(a, b, tolerance = tol, label = paste(nm, what))
  }
  # anova() of a fit with theta estimated warns that theta is held fixed;
  # an F test of a family without a free dispersion warns that it is not
  # appropriate: both as for the reference fit
  quiet <- function(x) suppressWarnings(suppressMessages(x))
  expect_identical(class(f)[-1L], class(g), label = paste(nm, "class"))
  same(coef(f), coef(g), "coef")
  same(f$theta, g$theta, "theta")
  same(vcov(f), vcov(g), "vcov")
  same(logLik(f), logLik(g), "logLik")
  expect_identical(attr(logLik(f), "df"), attr(logLik(g), "df"), label = paste(nm, "df"))
  same(c(AIC(f), BIC(f)), c(AIC(g), BIC(g)), "AIC, BIC")
  same(extractAIC(f), extractAIC(g), "extractAIC")
  f_small <- update(f, cs$drop)
  g_small <- update(g, cs$drop)
  expect_s3_class(f_small, "velbrinox_fit")
  same(coef(f_small), coef(g_small), "update")
  same(quiet(anova(f)), quiet(anova(g)), "anova")
  for (test in cs$tests) {
    same(quiet(anova(f, test = test)), quiet(anova(g, test = test)), paste("anova", test))
    same(quiet(anova(f_small, f, test = test)), quiet(anova(g_small, g, test = test)),
         paste("anova of two", test))
  }
  same(drop1(f), drop1(g), "drop1")
  same(quiet(drop1(f, test = cs$tests[1])), quiet(drop1(g, test = cs$tests[1])),
       paste("drop1", cs$tests[1]))
  same(quiet(add1(f_small, cs$add, test = cs$tests[1])),
       quiet(add1(g_small, cs$add, test = cs$tests[1])), "add1")
  f_step <- step(f, trace = 0)
  g_step <- step(g, trace = 0)
  expect_identical(formula(f_step), formula(g_step), label = paste(nm, "step's model"))
  same(coef(f_step), coef(g_step), "step", tol = cs$step_tol)
  same(suppressMessages(confint(f)), suppressMessages(confint(g)), "confint", tol = 1e-4)
  same(confint.default(f), confint.default(g), "confint.default")
  for (type in c("link", "response")) {
    same(predict(f, type = type, se.fit = TRUE), predict(g, type = type, se.fit = TRUE),
         paste("predict se.fit", type))
    same(predict(f, cs$newdata, type = type, se.fit = TRUE),
         predict(g, cs$newdata, type = type, se.fit = TRUE),
         paste("predict newdata se.fit", type))
  }
  same(predict(f, type = "terms", se.fit = TRUE), predict(g, type = "terms", se.fit = TRUE),
       "predict terms")
  same(predict(f, cs$newdata, type = "terms"), predict(g, cs$newdata, type = "terms"),
       "predict terms newdata")
  same(hatvalues(f), hatvalues(g), "hatvalues")
  same(cooks.distance(f), cooks.distance(g), "cooks.distance")
  for (type in c("deviance", "pearson")) {
    same(rstandard(f, type = type), rstandard(g, type = type), paste("rstandard", type))
  }
  same(rstudent(f), rstudent(g), "rstudent")
  same(influence(f), influence(g), "influence")
  same(model.matrix(f), model.matrix(g), "model.matrix")
  expect_identical(formula(f), formula(g), label = paste(nm, "formula"))
  expect_identical(attributes(terms(f)), attributes(terms(g)), label = paste(nm, "terms"))
  same(df.residual(f), df.residual(g), "df.residual")
  if (!is.null(g$data)) expect_identical(f$data, g$data, label = paste(nm, "data"))
  same(family(f)[c("family", "link")], family(g)[c("family", "link")], "family")
  same(quiet(simulate(f, nsim = 3, seed = 11)), quiet(simulate(g, nsim = 3, seed = 11)),
       "simulate", tol = 1e-10)
  if (requireNamespace("broom", quietly = TRUE)) {
    # (broom warns once that it augments negbin fits as glm fits)
    same(broom::tidy(f), broom::tidy(g), "tidy")
    same(suppressMessages(broom::tidy(f, conf.int = TRUE, exponentiate = TRUE)),
         suppressMessages(broom::tidy(g, conf.int = TRUE, exponentiate = TRUE)), "tidy ci")
    same(broom::glance(f), broom::glance(g), "glance")
    # (broom cannot augment a glm fit with rows left out by na.exclude)
    ref <- try(quiet(broom::augment(g, se_fit = TRUE, type.predict = "response")), silent = TRUE)
    if (inherits(ref, "try-error")) {
      expect_error(quiet(broom::augment(f, se_fit = TRUE, type.predict = "response")))
    } else {
      same(quiet(broom::augment(f, se_fit = TRUE, type.predict = "response")), ref, "augment")
    }
    same(quiet(broom::augment(f, newdata = cs$newdata)),
         quiet(broom::augment(g, newdata = cs$newdata)), "augment newdata")
  }
  if (requireNamespace("emmeans", quietly = TRUE)) {
    same(summary(emmeans::emmeans(f, cs$factor, type = "response")),
         summary(emmeans::emmeans(g, cs$factor, type = "response")), "emmeans")
    pairs <- stats::as.formula(paste("pairwise ~", cs$factor))
    same(summary(emmeans::emmeans(f, pairs)$contrasts),
         summary(emmeans::emmeans(g, pairs)$contrasts), "emmeans contrasts")
  }
}

test_that("anova, drop1, add1, confint, predict, influence, broom and emmeans answer as on glm()", {
  skip_if_not_installed("MASS")
  cases <- glm_tool_cases()
  for (nm in names(cases)) {
    expect_tools_agree(eval(cases[[nm]]$ours), eval(cases[[nm]]$ref), cases[[nm]], nm)
  }
})

test_that("plot() draws glm's diagnostic plots for formula and matrix fits", {
  fit <- fit_glm(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
  expect_silent(plot_to_null(fit))
  expect_silent(plot_to_null(fit, which = 1:6))
  X <- model.matrix(~ wool + tension, warpbreaks)
  expect_silent(plot_to_null(fit_glm(X, warpbreaks$breaks, family = "poisson")))
})

test_that("update() refits with fit_glm(), also where velbrinox is not attached", {
  d <- warpbreaks
  fit <- fit_glm(breaks ~ wool + tension, data = d, family = "poisson")
  call <- update(fit, . ~ . - wool, evaluate = FALSE)
  expect_identical(call[[1L]], quote(fit_glm))
  expect_identical(call[[2L]], breaks ~ tension, ignore_formula_env = TRUE)
  # evaluated where only base and the fit's data are visible
  bare <- list2env(list(fit = fit, d = d), parent = baseenv())
  refit <- evalq(stats::update(fit, subset = tension != "H", weights = rep(2, 54)), bare)
  g <- glm(breaks ~ wool + tension, data = d, family = poisson, subset = tension != "H",
           weights = rep(2, 54))
  expect_s3_class(refit, "velbrinox_fit")
  expect_equal(coef(refit), coef(g), tolerance = 1e-8)
  expect_equal(logLik(update(refit, weights = NULL)),
               logLik(update(g, weights = NULL)), tolerance = 1e-8)
  # a matrix fit updates its arguments; a new formula needs a formula fit
  X <- model.matrix(~ wool + tension, d)
  y <- d$breaks
  mfit <- fit_glm(X, y, family = "poisson")
  off <- rep(0.5, 54)
  expect_equal(coef(update(mfit, offset = off)), coef(mfit) - c(0.5, 0, 0, 0),
               tolerance = 1e-8)
  expect_error(update(mfit, . ~ . - 1), "made from a design matrix")
  expect_error(update(fit, . ~ ., 3), "named arguments")
})

test_that("fits from a design matrix: the tools that need a formula say so, the others work", {
  ins <- MASS::Insurance
  X <- model.matrix(~ District + Age, ins)
  off <- log(ins$Holders)
  fit <- fit_glm(X, ins$Claims, family = "poisson", offset = off)
  g <- glm(ins$Claims ~ X - 1, family = poisson, offset = off)
  for (tool in list(anova, drop1, function(x) add1(x, ~ .), confint, recover_data_of)) {
    expect_error(tool(fit), "made from a design matrix")
  }
  expect_error(confint(fit), "confint.default\\(\\) gives Wald intervals")
  strip <- function(v) unname(unclass(v))
  expect_equal(strip(confint.default(fit)), strip(confint.default(g)), tolerance = 1e-6)
  expect_identical(model.matrix(fit), X)
  for (tool in list(hatvalues, cooks.distance, rstandard, rstudent)) {
    expect_equal(strip(tool(fit)), strip(tool(g)), tolerance = 1e-6)
  }
  expect_identical(strip(simulate(fit, 2, seed = 3)), strip(simulate(g, 2, seed = 3)))
  se_fit <- predict(fit, newdata = X[1:4, ], offset = off[1:4], type = "response",
                    se.fit = TRUE)
  se_glm <- predict(g, type = "response", se.fit = TRUE)
  expect_equal(strip(se_fit$se.fit), strip(se_glm$se.fit[1:4]), tolerance = 1e-6)
  if (requireNamespace("broom", quietly = TRUE)) {
    expect_equal(strip(broom::tidy(fit)$std.error), strip(broom::tidy(g)$std.error),
                 tolerance = 1e-6)
    expect_error(broom::augment(fit), "made from a design matrix")
  }
})

test_that("a fit holds glm's data: the data given, or the formula's environment", {
  y <- c(2, 0, 3, 1, 4, 2, 5, 3)
  x <- c(1, 2, 3, 4, 5, 6, 7, 8)
  f <- fit_glm(y ~ x, family = "poisson")
  g <- glm(y ~ x, family = poisson)
  expect_identical(f$data, g$data)
  expect_identical(f$data, environment())
})

test_that("anova() refuses what is not a fit of fit_glm()", {
  fit <- fit_glm(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
  g <- glm(breaks ~ wool, data = warpbreaks, family = poisson)
  expect_error(anova(fit, g), "argument\\(s\\) 2 are not")
})

test_that("the dispersion is 1 for Poisson fits, summary.glm's estimate for quasi-Poisson ones", {
  fit <- fit_glm(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
  expect_identical(fit$dispersion, 1)
  # a family with a free dispersion: the estimate of summary.glm(), and
  # predict()'s standard errors scaled by it
  quasi <- fit_glm(breaks ~ wool + tension, data = warpbreaks, family = quasipoisson())
  g <- glm(breaks ~ wool + tension, data = warpbreaks, family = quasipoisson)
  expect_equal(quasi$dispersion, summary(g)$dispersion, tolerance = 1e-6)
  new <- warpbreaks[c(1, 30), ]
  expect_equal(predict(quasi, new, type = "response", se.fit = TRUE),
               predict(g, new, type = "response", se.fit = TRUE), tolerance = 1e-6)
})

test_that("negative binomial and Gamma fits answer R's tools as glm.nb() and glm() fits do", {
  skip_if_not_installed("MASS")
  cases <- glm_family_tool_cases()
  for (nm in names(cases)) {
    expect_tools_agree(eval(cases[[nm]]$ours), eval(cases[[nm]]$ref), cases[[nm]], nm)
  }
})

test_that("predict(type = \"terms\") gives predict.glm()'s terms, with se.fit, newdata and NA rows", {
  skip_if_not_installed("MASS")
  for (nm in names(glm_tool_cases())) {
    cs <- glm_tool_cases()[[nm]]
    f <- eval(cs$ours)
    g <- eval(cs$ref)
    same <- function(a, b, what) expect_equal(a, b, tolerance = 1e-6, label = paste(nm, what))
    same(predict(f, type = "terms"), predict(g, type = "terms"), "terms")
    same(predict(f, type = "terms", se.fit = TRUE), predict(g, type = "terms", se.fit = TRUE),
         "terms se.fit")
    same(predict(f, cs$newdata, type = "terms", se.fit = TRUE),
         predict(g, cs$newdata, type = "terms", se.fit = TRUE), "terms newdata se.fit")
    one <- attr(terms(g), "term.labels")[1L]
    same(predict(f, cs$newdata, type = "terms", terms = one),
         predict(g, cs$newdata, type = "terms", terms = one), "one term")
  }
  # without an intercept the terms are not centred
  f <- fit_glm(breaks ~ 0 + wool + tension, data = warpbreaks, family = "poisson")
  g <- glm(breaks ~ 0 + wool + tension, data = warpbreaks, family = poisson)
  expect_equal(predict(f, type = "terms"), predict(g, type = "terms"), tolerance = 1e-6)
  X <- model.matrix(~ wool, warpbreaks)
  expect_error(predict(fit_glm(X, warpbreaks$breaks, family = "poisson"), type = "terms"),
               "made from a design matrix")
})

test_that("a fit gives glm's qr, R and effects on access without holding them", {
  skip_if_not_installed("MASS")
  for (nm in c("birthwt", "warpbreaks")) {
    cs <- glm_tool_cases()[[nm]]
    f <- eval(cs$ours)
    g <- eval(cs$ref)
    expect_null(unclass(f)$qr)
    for (part in c("qr", "R", "effects")) {
      expect_equal(f[[part]], g[[part]], tolerance = 1e-6, label = paste(nm, part))
    }
    expect_equal(f$qr$qr, g$qr$qr, tolerance = 1e-6)
    expect_identical(f$qr$pivot, g$qr$pivot)
    # partial matching of other components, as `$` of a list does
    expect_identical(f$coef, f$coefficients)
  }
})
