# fit_glm() on families and links beyond the canonical Poisson and binomial
# ones, against stats::glm.fit() and fastglm (its two Cholesky methods,
# when installed in the peers' library), and the negative binomial with
# theta estimated against MASS::glm.nb(); all in one R process, the
# contenders of a row timed in alternation (an order that rotates from
# round to round).
#
#   R_LIBS=/path/to/lib/with/velbrinox Rscript bench/families.R [options] > result.md
#
# Options: --reps N         rounds per row, median reported (default 5)
#          --only 'a|b'     rows whose workload matches one of these regular expressions
#          --no-negbin      without the glm.nb() rows
# Peers are looked up in VELBRINOX_PEER_LIB (default /tmp/lib-peers) after
# the normal libraries; fastglm, when missing, is skipped with a note.
# Each contender fits the same design matrix (an intercept and p - 1
# standard normal covariates) at glm.control()'s default tolerance (1e-8);
# fastglm is given the same R family object and tol = 1e-8 (method 2 is its
# LLT Cholesky, method 3 its LDLT); glm.nb() gets the same matrix through
# the formula y ~ X - 1.  A run repeats a call until it lasts 50 ms
# (bench/workloads.R's time_calls(), microsecond clock).
#
# Columns: seconds = median of one call; time / velbrinox = that over
# fit_glm()'s (below 1: faster than velbrinox); iter = the contender's
# iterations (glm.nb: its outer alternations); agrees = largest relative
# difference of the fitted means from glm.fit's (glm.nb's) below 1e-6.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))
suppressPackageStartupMessages(library(velbrinox))
has_fastglm <- suppressWarnings(requireNamespace("fastglm", quietly = TRUE))
source(file.path(bench_dir, "workloads.R"))  # time_alternating(), make_family_data()

reps <- max(3L, as.integer(opt("--reps", 5)))
only <- opt("--only", NULL)
only <- if (is.null(only)) NULL else strsplit(only, "|", fixed = TRUE)[[1]]
with_negbin <- !has_flag("--no-negbin")
load_start <- load_avg()
started <- Sys.time()

max_rel <- function(a, b) max(abs(a - b) / pmax(abs(b), 1e-300))
wanted <- function(wl) is.null(only) || any(vapply(only, grepl, TRUE, x = wl))

rows <- list()
notes <- character()
run_row <- function(wl, contenders, ref) {
  if (!wanted(wl)) return(invisible())
  cat(wl, "...\n", file = stderr())
  res <- lapply(contenders, function(f) tryCatch(f(), error = function(e) e))
  failed <- vapply(res, inherits, TRUE, "error")
  for (nm in names(res)[failed]) {
    notes <<- c(notes, sprintf("%s: %s failed: %s", wl, nm, conditionMessage(res[[nm]])))
  }
  ok <- names(contenders)[!failed]
  times <- time_alternating(lapply(contenders[ok], function(f) function() f()), reps)
  for (nm in ok) {
    rows[[length(rows) + 1L]] <<- data.frame(
      workload = wl, contender = nm, seconds = times[[nm]], ratio = times[[nm]] / times[[1]],
      iter = res[[nm]]$iter, agrees = max_rel(res[[nm]]$mu, res[[ref]]$mu) < 1e-6)
  }
  invisible(gc())
}

families <- list(
  "binomial probit" = binomial("probit"),
  "binomial cloglog" = binomial("cloglog"),
  "gaussian" = gaussian(),
  "Gamma log" = Gamma("log"),
  "Gamma inverse" = Gamma("inverse"),
  "inverse.gaussian log" = inverse.gaussian("log"),
  "quasipoisson" = quasipoisson(),
  "poisson sqrt" = poisson("sqrt"),
  "negative binomial, theta = 2 given" = MASS::negative.binomial(2)
)
for (n in c(1e3, 1e5)) for (p in c(5, 50)) for (nm in names(families)) {
  fam <- families[[nm]]
  d <- make_family_data(n, p, fam)
  contenders <- list(
    "velbrinox fit_glm" = function() {
      f <- fit_glm(d$X, d$y, family = fam)
      list(mu = unname(f$fitted.values), iter = f$iter)
    },
    "glm.fit" = function() {
      f <- glm.fit(d$X, d$y, family = fam)
      list(mu = unname(f$fitted.values), iter = f$iter)
    })
  if (has_fastglm) for (m in 2:3) local({
    meth <- m
    contenders[[c("", "fastglm LLT", "fastglm LDLT")[meth]]] <<- function() {
      f <- fastglm::fastglm(d$X, d$y, family = fam, method = meth, tol = 1e-8)
      list(mu = as.vector(f$fitted.values), iter = f$iter)
    }
  })
  run_row(sprintf("%s, n = %g, p = %d", nm, n, p), contenders, "glm.fit")
}
if (with_negbin) for (size in list(c(1e4, 10), c(1e5, 20))) {
  n <- size[1]; p <- size[2]
  d <- make_family_data(n, p, MASS::negative.binomial(2))
  X <- d$X
  y <- d$y
  run_row(sprintf("negative binomial, theta estimated, n = %g, p = %d", n, p), list(
    "velbrinox fit_glm(\"negbin\")" = function() {
      f <- fit_glm(X, y, family = "negbin")
      list(mu = unname(f$fitted.values), iter = f$iter)
    },
    "MASS::glm.nb" = function() {
      f <- MASS::glm.nb(y ~ X - 1)
      list(mu = unname(f$fitted.values), iter = f$iter)
    }), "MASS::glm.nb")
}

res <- do.call(rbind, rows)
cat("# fit_glm() on further families\n\n")
cat("Started:", format(started, tz = "UTC", usetz = TRUE), " \n")
cat("Load average at the start:", load_start, " \n")
cat("Load average at the end:", load_avg(), " \n")
cat("BLAS:", extSoftVersion()[["BLAS"]], " LAPACK:", La_library(), " \n")
cat("Rounds per row (median):", reps, if (!has_fastglm) " (fastglm not installed: skipped)",
    "\n\n")
cat("| workload | contender | iter | seconds | time / velbrinox | agrees |\n")
cat("|---|---|---:|---:|---:|---|\n")
for (i in seq_len(nrow(res))) {
  cat(sprintf("| %s | %s | %s | %.5f | %.2f | %s |\n", res$workload[i], res$contender[i],
              format(res$iter[i]), res$seconds[i], res$ratio[i], res$agrees[i]))
}
if (length(notes)) cat("\nNotes:\n", paste0("- ", notes, "\n"), sep = "")
