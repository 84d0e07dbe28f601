test_that("print shows the best submodels first and says how many are hidden", {
  d <- poisson_data()
  sc <- score_submodels(breaks ~ wool * tension, data = d, family = "poisson",
                        hierarchical = FALSE)
  out <- utils::capture.output(print(sc, n = 3))
  table_rows <- grep("^ *[0-9]+ +[0-9]+ ", out, value = TRUE)
  shown <- as.integer(sub("^ *[0-9]+ +([0-9]+) .*", "\\1", table_rows))
  expect_identical(shown, order(sc$bic)[1:3])
  # the model column, without the note of aliased columns some rows carry
  models <- sub(".*  ", "", sub("  \\[aliased: [^]]*\\]$", "", table_rows))
  expect_identical(models, sc$model[order(sc$bic)][1:3])
  expect_true(any(grepl("5 more submodels", out)))
  expect_true(any(grepl("poisson GLM scored by BIC (8 submodels, n = 54)", out, fixed = TRUE)))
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
