test_that("print shows the best submodels first and says how many are hidden", {
  d <- poisson_data()
  sc <- score_submodels(breaks ~ wool * tension, data = d, family = "poisson",
                        hierarchical = FALSE)
  out <- utils::capture.output(print(sc, n = 3))
  table_rows <- grep("^ *[0-9]+ +[0-9]+ ", out, value = TRUE)
  shown <- as.integer(sub("^ *[0-9]+ +([0-9]+) .*", "\\1", table_rows))
  expect_identical(shown, order(sc$bic)[1:3])
  # the label last, after the notes of a fit ("[aliased: ...]") are taken off
  labels <- sub("  \\[[^]]*\\]$", "", table_rows)
  expect_identical(sub(".*  ", "", labels), sc$model[order(sc$bic)][1:3])
  expect_true(any(grepl("5 more submodels", out)))
  expect_true(any(grepl("poisson GLM (log link) scored by BIC (8 submodels, n = 54)", out,
                        fixed = TRUE)))
  expect_true(any(grepl("intercept in every submodel", out)))
  utils::capture.output(vis <- withVisible(print(sc)))
  expect_false(vis$visible)
  expect_identical(vis$value, sc)
  # the object keeps its input order
  expect_identical(sc$submodel, 1:8)
})

test_that("print names the bootstrap settings and accepts n = Inf", {
  set.seed(1)
  sc <- score_submodels(breaks ~ wool, data = poisson_data(), family = "poisson",
                        method = "bootstrap", B = 5)
  expect_output(print(sc, n = Inf), "bootstrap \\(B = 5 replicates\\)")
  expect_error(print(sc, n = 0), "`n` must be a positive number")
})

test_that("tables of a quasi family, without BIC and AIC, print as tables by their Q criterion", {
  d <- MASS::quine
  f <- Days ~ Eth + Sex + Age
  full <- stats::glm(f, data = d, family = stats::quasipoisson())
  chat <- sum(stats::residuals(full, type = "pearson")^2) / full$df.residual
  tabs <- list(score = score_submodels(f, data = d, family = stats::quasipoisson(),
                                       criterion = "QAIC"),
               best = best_submodels(f, data = d, family = stats::quasipoisson(),
                                     criterion = "QAIC", n_best = 3))
  for (x in tabs) {
    out <- utils::capture.output(print(x))
    expect_true(any(grepl("quasipoisson GLM (log link)", out, fixed = TRUE)))
    expect_true(any(grepl(sprintf("by QAIC (c-hat = %.2f,", chat), out, fixed = TRUE)))
    expect_true(any(grepl("terms  cols .* qaic .* model$", out)))
    expect_false(any(grepl("^ *submodel +model", out)))  # not the plain fallback
  }
})
