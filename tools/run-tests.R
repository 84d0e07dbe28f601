# Runs the test suite against the installed package and prints one summary
# line, "N passed, N failed", counted from the real expectation results.
# Exits non-zero when any expectation fails or any test errors.
#
# With `--queue DIR` (after --args under R -f) several processes run the
# suite side by side: each takes the next test file nobody has taken yet
# (a file is taken by creating its name in DIR, which only one process can
# do), largest first, until none is left, and counts only the files it ran.
# The processes thus end within about one file's time of each other however
# long each file takes.
args <- commandArgs(trailingOnly = TRUE)
queue <- if ("--queue" %in% args) args[match("--queue", args) + 1L] else NULL

run_files <- function(filter) {
  testthat::test_dir(
    "tests/testthat",
    filter = filter,
    package = "velbrinox",
    load_package = "installed",
    reporter = testthat::ProgressReporter$new(show_praise = FALSE),
    stop_on_failure = FALSE
  )
}
# The regular expression of test_dir()'s filter that selects one file.
file_filter <- function(file) {
  name <- sub("^test-?", "", sub("\\.[rR]$", "", file))
  paste0("^", gsub(".", "\\.", name, fixed = TRUE), "$")
}

testthat::set_max_fails(Inf)
results <- if (is.null(queue)) {
  list(as.data.frame(run_files(NULL)))
} else {
  if (is.na(queue) || !dir.exists(queue)) stop("--queue needs an existing directory", call. = FALSE)
  files <- list.files("tests/testthat", pattern = "^test.*\\.[rR]$")
  files <- files[order(-file.size(file.path("tests/testthat", files)), files)]
  out <- list()
  for (f in files) {
    if (!dir.create(file.path(queue, f), showWarnings = FALSE)) next
    out[[f]] <- as.data.frame(run_files(file_filter(f)))
  }
  out
}
df <- do.call(rbind, results)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
