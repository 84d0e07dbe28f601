# Best-subset search by BIC: velbrinox::best_submodels() side by side with
# BranchGLM's exact branch and bound and abess's heuristic, all in one R
# process and timed in alternation.
#
#   sh bench/install-peers.sh                     # peers into /tmp/lib-peers
#   R_LIBS=/path/to/lib/with/velbrinox Rscript bench/search-peers.R [options] > result.md
#
# Options: --sizes 20,30,40   numbers of candidate terms (default 20,30,40)
#          --only binomial    families (default binomial,poisson)
#          --reps N           alternating runs per contender, median reported (default 3)
#          --timeout S        seconds one call may run (default 600); a call that
#                             runs longer is stopped at its next interrupt check,
#                             and the contender is skipped for the rest of that
#                             family's designs (larger ones take longer still)
#          --threads T        threads of velbrinox and of BranchGLM's parallel row (default 2)
# Peers are looked up in VELBRINOX_PEER_LIB (default /tmp/lib-peers) after the
# normal libraries.  A contender that is not installed is skipped with a note;
# so is velbrinox when its installed version has no best_submodels().
#
# Designs: n = 1000 rows, p candidate terms x1..xp, equicorrelated standard
# normal (correlation 0.5 between any two), weak signals: coefficients 0.3,
# -0.2, 0.15, -0.1 on x1..x4 and 0 on the others, intercept 0; binomial with
# the logit link, Poisson with the log link; the seed is fixed per design.
#
# Columns: time = median seconds of one call (a call under 0.05 s: the mean
# of repeats over 0.2 s); ratio = time / velbrinox's time
# in the same design; fits = models fitted, as the contender reports it
# (velbrinox's "n_fits", BranchGLM's numchecked; abess reports none);
# proven = whether the contender claims the optimum (velbrinox's "optimal",
# BranchGLM's exact algorithm; abess is a heuristic); glm BIC = the BIC of
# glm() refitted on the contender's chosen terms; optimum = whether that is
# the smallest glm BIC among the exact contenders' choices (yes, or no and
# how much larger).  The notes list any disagreement between the exact
# contenders' models, and any BIC a contender reports that glm() does not.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))
source(file.path(bench_dir, "workloads.R"))  # make_search_data()
sizes <- as.integer(strsplit(opt("--sizes", "20,30,40"), ",")[[1]])
families <- strsplit(opt("--only", "binomial,poisson"), ",")[[1]]
stopifnot(all(families %in% c("binomial", "poisson")), all(sizes >= 1))
reps <- max(1L, as.integer(opt("--reps", 3)))
timeout <- as.numeric(opt("--timeout", 600))
threads <- as.integer(opt("--threads", 2))
n <- 1000L
rho <- 0.5

load_start <- load_avg()
started <- Sys.time()
notes <- character()
note <- function(...) notes <<- c(notes, sprintf(...))

# --- data -------------------------------------------------------------------------
glm_family <- function(family) if (family == "binomial") binomial() else poisson()
glm_bic <- function(terms, d, family) {
  f <- reformulate(if (length(terms)) terms else "1", response = "y")
  BIC(glm(f, data = d, family = glm_family(family)))
}

# --- contenders: each returns list(terms, own_bic, fits, proven) --------------------
contenders <- list()
if (has("velbrinox") && exists("best_submodels", envir = asNamespace("velbrinox"))) {
  contenders[[sprintf("velbrinox best_submodels, %d threads", threads)]] <- function(d, family) {
    r <- velbrinox::best_submodels(y ~ ., data = d, family = family, criterion = "BIC",
                                   n_best = 1, threads = threads)
    terms <- trimws(strsplit(r$model[1], "+", fixed = TRUE)[[1]])
    list(terms = setdiff(terms, c("", "1", "(Intercept)")), own_bic = r$bic[1],
         fits = attr(r, "n_fits"), proven = isTRUE(attr(r, "optimal")))
  }
} else {
  note("velbrinox::best_submodels() is not available (%s): its rows are skipped",
       if (has("velbrinox")) paste("velbrinox", packageVersion("velbrinox"), "has none") else "velbrinox is not installed")
}
if (has("BranchGLM")) {
  # VariableSelection() evaluates a call to BranchGLM() that must find the package attached
  suppressPackageStartupMessages(library(BranchGLM))
  bglm <- function(parallel) function(d, family) {
    vs <- BranchGLM::VariableSelection(y ~ ., data = d, family = family,
                                       link = if (family == "binomial") "logit" else "log",
                                       method = "Fisher", type = "switch branch and bound",
                                       metric = "BIC", bestmodels = 1, parallel = parallel,
                                       nthreads = threads, showprogress = FALSE)
    inc <- vs$bestmodels[, 1]
    list(terms = setdiff(names(inc)[inc != 0], "(Intercept)"), own_bic = vs$bestmetrics[1],
         fits = vs$numchecked, proven = identical(vs$optType, "exact"))
  }
  contenders[["BranchGLM switch B&B, 1 thread"]] <- bglm(FALSE)
  contenders[[sprintf("BranchGLM switch B&B, %d threads", threads)]] <- bglm(TRUE)
} else note("BranchGLM is not installed: its rows are skipped")
if (has("abess")) {
  contenders[["abess, tune.type bic"]] <- function(d, family) {
    fit <- abess::abess(x = as.matrix(d[, -1]), y = d$y, family = family, tune.type = "bic")
    list(terms = abess::extract(fit)$support.vars, fits = NA, proven = FALSE)
  }
} else note("abess is not installed: its rows are skipped")
if (!length(contenders)) stop("no contender is installed")

# --- timing -----------------------------------------------------------------------
# One call under the time limit: list(time, value, status); value is NULL and
# status says why when the call timed out or failed.  An interrupt that comes
# before the limit is the user's and stops the script.
# A call that takes less than 0.05 s is repeated until 0.2 s have passed
# and timed as the mean of the repeats, since R's clock counts milliseconds.
timed_call <- function(f) {
  t0 <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = timeout, transient = TRUE)
  on.exit(setTimeLimit())
  value <- tryCatch(f(), error = function(e) e, interrupt = function(e) e)
  setTimeLimit()
  t <- proc.time()[["elapsed"]] - t0
  if (!inherits(value, "condition") && t < 0.05) {
    k <- 0L
    t0 <- proc.time()[["elapsed"]]
    repeat {
      f()
      k <- k + 1L
      t <- proc.time()[["elapsed"]] - t0
      if (t >= 0.2) break
    }
    t <- t / k
  }
  status <- ""
  if (inherits(value, "condition")) {
    status <- if (t >= timeout) sprintf("timed out (> %g s)", timeout)
              else if (inherits(value, "error")) paste("failed:", conditionMessage(value))
              else stop("interrupted")
    value <- NULL
  }
  list(time = t, value = value, status = status)
}

rows <- list()
given_up <- list()  # contender -> the family in which it timed out
for (family in families) for (p in sizes) {
  d <- make_search_data(p, family, n = n, rho = rho)
  design <- sprintf("%s p=%d", family, p)
  active <- names(contenders)[!vapply(names(contenders), function(nm) identical(given_up[[nm]], family), TRUE)]
  for (nm in setdiff(names(contenders), active))
    rows[[length(rows) + 1L]] <- data.frame(design = design, contender = nm, time = NA, runs = 0L,
      fits = NA, proven = NA, terms = NA, bic = NA, status = "skipped (timed out on a smaller design)")
  times <- setNames(vector("list", length(active)), active)
  first <- list()
  stopped <- list()  # contender -> why it stopped in this design
  for (r in seq_len(reps)) {
    order <- active[(seq_along(active) + r - 2L) %% length(active) + 1L]
    for (nm in setdiff(order, names(stopped))) {
      cat(sprintf("%s, run %d: %s ...\n", design, r, nm), file = stderr())
      res <- timed_call(function() contenders[[nm]](d, family))
      if (is.null(res$value)) {
        stopped[[nm]] <- res$status
        if (startsWith(res$status, "timed out")) given_up[[nm]] <- family
      } else {
        times[[nm]] <- c(times[[nm]], res$time)
        if (is.null(first[[nm]])) first[[nm]] <- res$value
      }
    }
  }
  for (nm in active) {
    v <- first[[nm]]
    rows[[length(rows) + 1L]] <- if (!is.null(stopped[[nm]]) && is.null(v)) {
      data.frame(design = design, contender = nm, time = NA, runs = 0L, fits = NA,
                 proven = NA, terms = NA, bic = NA, status = stopped[[nm]])
    } else {
      if (!is.null(stopped[[nm]])) note("%s, %s: a later run %s", design, nm, stopped[[nm]])
      bic <- glm_bic(v$terms, d, family)
      if (!is.null(v$own_bic) && !isTRUE(abs(v$own_bic - bic) <= 1e-6 * abs(bic)))
        note("%s, %s: reports BIC %.8f for its model, glm() gives %.8f", design, nm, v$own_bic, bic)
      data.frame(design = design, contender = nm, time = median(times[[nm]]),
                 runs = length(times[[nm]]), fits = if (is.null(v$fits)) NA else v$fits,
                 proven = v$proven, terms = paste(v$terms, collapse = " + "),
                 bic = bic, status = "")
    }
  }
  # the optimum: the smallest glm BIC among the exact contenders' choices
  here <- do.call(rbind, rows[vapply(rows, function(x) x$design == design, TRUE)])
  exact <- here[!is.na(here$bic) & here$proven %in% TRUE, ]
  if (nrow(exact)) {
    best <- min(exact$bic)
    if (length(unique(exact$terms)) > 1L)
      note("%s: the exact contenders chose different models: %s", design,
           paste(sprintf("%s [%s] BIC %.6f", exact$contender, exact$terms, exact$bic), collapse = "; "))
    for (i in seq_along(rows)) if (rows[[i]]$design == design && !is.na(rows[[i]]$bic))
      rows[[i]]$status <- if (abs(rows[[i]]$bic - best) <= 1e-8 * abs(best)) "yes"
                          else sprintf("no (+%.3f)", rows[[i]]$bic - best)
  } else note("%s: no exact contender finished, so no optimum to compare with", design)
  rm(d); invisible(gc())
}

# --- report -------------------------------------------------------------------------
ver <- function(pkg) if (has(pkg)) paste(pkg, format(packageVersion(pkg))) else NULL
cpu <- sub(".*:\\s*", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
cat(sprintf("Best-subset search by BIC, started %s UTC, finished %s UTC\n\n",
            format(started, tz = "UTC"), format(Sys.time(), tz = "UTC")))
cat(sprintf("Machine: %s, %d cores; R %s; BLAS %s; LAPACK %s (%s); %s\n\n", cpu,
            parallel::detectCores(), getRversion(), extSoftVersion()[["BLAS"]], La_version(),
            La_library(), paste(c(ver("velbrinox"), ver("BranchGLM"), ver("abess")), collapse = ", ")))
cat(sprintf("n = %d, correlation %g, %d alternating runs per contender (median time), time limit %g s per call.\n\n",
            n, rho, reps, timeout))
cat("| design | contender | time (s) | ratio to velbrinox | runs | fits | proven | chosen terms | glm BIC | optimum |\n")
cat("|---|---|---|---|---|---|---|---|---|---|\n")
fmt <- function(x, f = "%s") if (is.na(x)) "" else sprintf(f, x)
key <- vapply(rows, function(r) match(r$contender, names(contenders)), 1)
rows <- rows[order(match(vapply(rows, `[[`, "", "design"), unique(vapply(rows, `[[`, "", "design"))), key)]
vx_time <- function(design) {
  t <- Filter(function(r) r$design == design && startsWith(r$contender, "velbrinox"), rows)
  if (length(t)) t[[1]]$time else NA
}
for (r in rows)
  cat(sprintf("| %s | %s | %s | %s | %d | %s | %s | %s | %s | %s |\n", r$design, r$contender,
              fmt(r$time, "%.4f"), fmt(r$time / vx_time(r$design), "%.2f"), r$runs, fmt(r$fits, "%.0f"),
              if (is.na(r$proven)) "" else if (r$proven) "yes" else "no",
              fmt(r$terms), fmt(r$bic, "%.4f"), r$status))
if (length(notes)) cat("\nNotes:\n", paste0("- ", notes, "\n"), sep = "")
cat(sprintf("\nLoad average at the start: %s; at the end: %s\n", load_start,
            load_avg()))
