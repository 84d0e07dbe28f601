test_that("plot draws into a PNG and returns the best submodel of each size", {
  d <- binomial_data()
  sc <- score_submodels(am ~ wt + hp + cyl + qsec, data = d, family = "binomial")
  png_file <- tempfile(fileext = ".png")
  grDevices::png(png_file, width = 900, height = 450)
  best <- plot(sc)
  grDevices::dev.off()
  expect_gt(file.size(png_file), 1000)
  expect_identical(best$size, 0:4)
  for (k in 0:4) {
    same <- sc[sc$n_terms == k, ]
    expect_identical(best$bic[best$size == k], min(same$bic))
    expect_identical(best$model[best$size == k], same$model[which.min(same$bic)])
  }
  cols <- plot_to_null(sc, size = "columns")
  expect_identical(cols$size, sort(unique(sc$n_columns)))
})

test_that("plot leaves out failed fits and refuses a table without any fit", {
  X <- cbind(1, 1:6, 0)
  y <- c(1, 3, 2, 5, 4, 7)
  sc <- score_submodels(X, y, family = "poisson", submodels = list(1, c(1, 3), c(1, 2)))
  best <- plot_to_null(sc)
  expect_identical(best$submodel, c(1L, 3L))
  none <- score_submodels(X, y, family = "poisson", submodels = list(3))
  expect_error(plot_to_null(none), "no submodel could be fitted")
  expect_error(plot_to_null(sc, size = "rows"), "`size` must be")
})
