# Every compiled function must give, to the last bit, what the code gave
# before its hot paths were trimmed: values (NaN and Inf included), errors
# with their message and class, and R's random-number state after the call.
# The saved outputs come from fixtures/make-regression.R, for inputs of
# extreme magnitude from fixtures/make-regression-extreme.R, and for such
# elements in systems the fitter builds in several blocks of rows from
# fixtures/make-regression-blocks.R (see their headers).

for (file in c("regression.rds", "regression-extreme.rds", "regression-blocks.rds")) test_that(
  paste("saved outputs of the earlier code are reproduced bit for bit:", file), {
  fixture <- readRDS(test_path("fixtures", file))
  old_seed <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old_seed)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old_seed, envir = globalenv()))
  for (i in seq_along(fixture$cases)) {
    case <- fixture$cases[[i]]
    got <- regression_run(case)
    expect_identical(got, fixture$results[[i]],
                     label = sprintf("case %d (%s)", i, case$fun))
    # identical() treats 0 and -0 alike; compare the bit patterns too
    expect_true(identical(got, fixture$results[[i]], num.eq = FALSE),
                label = sprintf("bits of case %d (%s)", i, case$fun))
  }
})
