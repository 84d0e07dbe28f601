# Runs the test suite against the installed package and prints one summary
# line, "N passed, N failed", counted from the real expectation results.
# Exits non-zero when any expectation fails or any test errors.
testthat::set_max_fails(Inf)
res <- testthat::test_dir(
  "tests/testthat",
  package = "velbrinox",
  load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
)
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
