# Long runs end within a second or two of an interrupt (SIGINT, as Ctrl-C
# sends it) and leave the session usable.  Each run goes in a background R
# process, which reports when it has started, when the interrupt reached
# R, and whether the next call worked.

run_and_interrupt <- function(code, wait = 1.5, after = character(0)) {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  lib <- dirname(dirname(system.file(package = "velbrinox")))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressMessages(library(velbrinox))",
    "result <- tryCatch({",
    "  cat('started\\n'); flush(stdout())",
    code,
    "  'finished'",
    "}, interrupt = function(e) 'interrupted')",
    "cat('result:', result, '\\n')",
    after,
    "ok <- fit_glm(breaks ~ wool, data = warpbreaks, family = 'poisson')$converged",
    "cat('next call:', ok, '\\n')"), script)
  p <- processx::process$new(file.path(R.home("bin"), "Rscript"), script,
                             stdout = "|", stderr = "2>&1")
  on.exit(p$kill(), add = TRUE)
  out <- ""
  deadline <- Sys.time() + 60
  while (!grepl("started", out) && p$is_alive() && Sys.time() < deadline) {
    p$poll_io(100)
    out <- paste0(out, p$read_output())
  }
  expect_match(out, "started")
  Sys.sleep(wait)
  expect_true(p$is_alive())   # still running when interrupted
  sent <- Sys.time()
  p$interrupt()
  while (!grepl("result:", out) && p$is_alive() && Sys.time() < sent + 30) {
    p$poll_io(50)
    out <- paste0(out, p$read_output())
  }
  took <- as.numeric(Sys.time() - sent, units = "secs")
  p$wait(10000)
  out <- paste0(out, p$read_all_output())
  list(out = out, took = took)
}

# Code that prints whether R's stream is where drawing `n` unit seeds after
# set.seed(1) leaves it.
stream_check <- function(n) {
  c("got <- .Random.seed",
    sprintf("set.seed(1); invisible(sample.int(.Machine$integer.max, %s))", n),
    "cat('stream after the seeds:', identical(got, .Random.seed), '\\n')")
}

test_that("a long bootstrap dispersion test stops within 2 s of an interrupt", {
  r <- run_and_interrupt(paste(
    "set.seed(1); dispersion_test(breaks ~ wool + tension, data = warpbreaks,",
    "family = 'poisson', method = 'bootstrap', B = 1e8, threads = 2, progress = FALSE)"),
    after = stream_check("1e5"))
  expect_match(r$out, "result: interrupted")
  expect_match(r$out, "stream after the seeds: TRUE")
  expect_match(r$out, "next call: TRUE")
  expect_lt(r$took, within_allowance(2))
})

test_that("a one-submodel bootstrap score stops within 2 s of an interrupt", {
  r <- run_and_interrupt(paste(
    "set.seed(1); score_submodels(breaks ~ wool + tension, data = warpbreaks,",
    "family = 'poisson', submodels = list(c('wool', 'tension')), method = 'bootstrap',",
    "B = 1e8, progress = FALSE)"),
    after = stream_check("1"))
  expect_match(r$out, "result: interrupted")
  expect_match(r$out, "stream after the seeds: TRUE")
  expect_match(r$out, "next call: TRUE")
  expect_lt(r$took, within_allowance(2))
})

test_that("an interrupted search of the 36 terms of birthwt returns, within 2 s, a model as good as step()'s", {
  skip_if_not_installed("MASS")
  f <- low ~ (age + lwt + race + smoke + ptl + ht + ui + ftv)^2
  r <- run_and_interrupt(c(
    paste("res <- withCallingHandlers(best_submodels(", deparse1(f), ", data = MASS::birthwt,",
          "family = 'binomial', n_best = 3, progress = FALSE),",
          "warning = function(w) { cat('warning:', conditionMessage(w), '\\n');",
          "invokeRestart('muffleWarning') })"),
    paste("cat('best:', sprintf('%.10f', res$bic[1]), 'bound:',",
          "sprintf('%.10f', attr(res, 'bound')), 'optimal:', attr(res, 'optimal'), '\\n')")))
  expect_match(r$out, "warning: the search was interrupted")
  expect_match(r$out, "result: finished")
  expect_match(r$out, "optimal: FALSE")
  expect_match(r$out, "next call: TRUE")
  expect_lt(r$took, within_allowance(2))
  best <- as.numeric(sub(".*best: ([0-9.]+).*", "\\1", r$out))
  bound <- as.numeric(sub(".*bound: ([0-9.]+).*", "\\1", r$out))
  # step() by BIC forward from the intercept-only model: low ~ ptl (the
  # backward one from the full model is worse here; test-best-submodels.R
  # compares with both)
  null <- stats::glm(low ~ 1, data = MASS::birthwt, family = stats::binomial())
  full <- suppressWarnings(stats::glm(f, data = MASS::birthwt, family = stats::binomial()))
  up <- suppressWarnings(stats::step(null, scope = formula(full), k = log(189), trace = 0))
  expect_lte(best, stats::BIC(up) + 1e-6)
  expect_lte(bound, best)
})
