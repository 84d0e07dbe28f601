# Runs the test suite against the installed package and prints one summary
# line, "N passed, N failed", counted from the real expectation results.
# Exits non-zero when any expectation fails or any test errors.
#
# With `--shard i/k` (after --args under R -f) it runs only the i-th of k shares of the test
# files, so that k processes can run the suite side by side: the files go,
# largest first, each to the share with the fewest bytes so far (a file's
# size stands in for its running time).
shard_filter <- function(args) {
  wanted <- sub("^--shard=?", "", grep("^--shard", args, value = TRUE))
  if (!length(wanted)) return(NULL)
  ik <- as.integer(strsplit(wanted[1], "/", fixed = TRUE)[[1]])
  if (length(ik) != 2L || anyNA(ik) || ik[1] < 1L || ik[1] > ik[2]) {
    stop("--shard must be i/k with 1 <= i <= k", call. = FALSE)
  }
  files <- list.files("tests/testthat", pattern = "^test.*\\.[rR]$")
  sizes <- file.size(file.path("tests/testthat", files))
  load <- numeric(ik[2])
  share <- integer(length(files))
  for (f in order(-sizes, files)) {
    share[f] <- which.min(load)
    load[share[f]] <- load[share[f]] + sizes[f]
  }
  mine <- sub("^test-?", "", sub("\\.[rR]$", "", files[share == ik[1]]))
  paste0("^(", paste(gsub(".", "\\.", mine, fixed = TRUE), collapse = "|"), ")$")
}
args <- commandArgs(trailingOnly = TRUE)
shard_args <- if ("--shard" %in% args) paste0("--shard=", args[match("--shard", args) + 1L]) else args

testthat::set_max_fails(Inf)
res <- testthat::test_dir(
  "tests/testthat",
  filter = shard_filter(shard_args),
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
