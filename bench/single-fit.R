# One GLM fit from a design matrix: velbrinox::fit_glm() side by side with
# fastglm (its four decompositions), speedglm::speedglm.wfit() and
# stats::glm.fit(), all in one R process and timed in alternation.
#
#   sh bench/install-peers.sh                     # peers into /tmp/lib-peers
#   R_LIBS=/path/to/lib/with/velbrinox Rscript bench/single-fit.R [options] > result.md
#
# The BLAS is the one R loads.  To time under OpenBLAS without changing the
# machine's BLAS (update-alternatives would change it for every R process),
# preload OpenBLAS's BLAS and LAPACK into this one process, single-threaded:
#
#   OPENBLAS_NUM_THREADS=1 \
#   LD_PRELOAD="/usr/lib/x86_64-linux-gnu/openblas-pthread/libblas.so.3 \
#               /usr/lib/x86_64-linux-gnu/openblas-pthread/liblapack.so.3" \
#   R_LIBS=... Rscript bench/single-fit.R > result-openblas.md
#
# The report's header names the BLAS and LAPACK that R has loaded
# (extSoftVersion(), La_library()): check that it says openblas-pthread.
# fastglm (Eigen) does not call the BLAS; glm.fit's QR (LINPACK dqrls) calls
# BLAS level 1, speedglm's cross products and solve call BLAS and LAPACK;
# velbrinox calls them only for its condition estimate and its QR fallback.
#
# Options: --reps N     runs per row, median reported (default 5, at least 3)
#          --only W1,W4 workloads (default both)
#          --tol T      convergence tolerance passed to every contender (default 1e-8)
#          --W4-p 50,100  W4 only with these p (the rows of wide designs), at n = 1e4
#                         or at the n given by --W4-n (such as 1e4,1e5)
#          --cpu-paths  also velbrinox on each other instruction-set path of the
#                         cross-product kernel this CPU has ("velbrinox fit_glm, avx2_fma", ...)
#          --untimed glm.fit,fastglm 0,fastglm 1  contenders (names or the start of
#                         their names) run once, for iterations and mu, but not timed
# Workloads (data from bench/workloads.R's make_data(), as in bench/run.R):
#   W1  n 1e3 and 1e5, p 5 and 50, Poisson and binomial
#   W4  Poisson, p = 10 with n = 1e3 .. 1e6, and n = 1e4 with p = 5 .. 100
# Peers are looked up in VELBRINOX_PEER_LIB (default /tmp/lib-peers) after the
# normal libraries; one that is not installed is skipped with a note.
#
# The tolerance: glm.fit stops when |dev - dev_old| / (|dev| + 0.1) < epsilon
# (glm.control's `epsilon`); speedglm.wfit applies the same rule to its `acc`,
# and fastglm documents `tol` as its convergence threshold (its iteration
# counts match glm.fit's); velbrinox's `epsilon` is glm.control's.
# speedglm's `tol.solve` is the tolerance of its linear solve (see solve()),
# not a convergence tolerance, and keeps its default.
#
# Columns: iterations = the contender's own count;
# time = median seconds of one call over alternating runs (each run repeats
# the call enough times to last at least 50 ms, timed with Sys.time(), whose
# resolution is a microsecond: proc.time() and system.time() count whole
# milliseconds); ratio = time / velbrinox's time;
# max rel diff = largest |mu - mu_glm.fit| / mu_glm.fit over the observations.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))  # opt(), load_avg(), bench_dir
reps <- max(3L, as.integer(opt("--reps", 5)))
only <- strsplit(opt("--only", "W1,W4"), ",")[[1]]
tol <- as.numeric(opt("--tol", 1e-8))
w4_p <- opt("--W4-p", NULL)
w4_n <- as.numeric(strsplit(opt("--W4-n", "1e4"), ",")[[1]])
untimed <- strsplit(opt("--untimed", ""), ",")[[1]]

load_start <- load_avg()
started <- Sys.time()
notes <- character()
for (pkg in c("velbrinox", "fastglm", "speedglm"))
  if (!has(pkg)) notes <- c(notes, sprintf("%s is not installed: its rows are skipped", pkg))
source(file.path(bench_dir, "workloads.R"))  # make_data(), time_alternating()

# --- contenders: each returns list(mu = fitted means, iter = iterations) -------
fam_obj <- function(family) if (family == "poisson") poisson() else binomial()
contenders <- list()
if (has("velbrinox")) contenders[["velbrinox fit_glm"]] <- function(X, y, family) {
  f <- velbrinox::fit_glm(X, y, family = family, epsilon = tol)
  list(mu = unname(f$fitted.values), iter = f$iter)
}
if (has("velbrinox") && has_flag("--cpu-paths")) local({
  vx <- asNamespace("velbrinox")
  paths <- vx$cpu_paths_cpp("")
  for (path in setdiff(paths$available, paths$current)) local({
    on <- path
    contenders[[paste("velbrinox fit_glm,", on)]] <<- function(X, y, family) {
      before <- vx$cpu_paths_cpp(on)$current
      on.exit(vx$cpu_paths_cpp(before))
      f <- velbrinox::fit_glm(X, y, family = family, epsilon = tol)
      list(mu = unname(f$fitted.values), iter = f$iter)
    }
  })
})
if (has("fastglm")) for (m in 0:3) local({
  meth <- m
  label <- c("fastglm 0 QR (pivoted)", "fastglm 1 QR", "fastglm 2 Cholesky LLT",
             "fastglm 3 Cholesky LDLT")[meth + 1]
  contenders[[label]] <<- function(X, y, family) {
    f <- fastglm::fastglm(X, y, family = fam_obj(family), method = meth, tol = tol)
    list(mu = as.vector(f$fitted.values), iter = f$iter)
  }
})
if (has("speedglm")) contenders[["speedglm.wfit"]] <- function(X, y, family) {
  fo <- fam_obj(family)
  f <- speedglm::speedglm.wfit(y, X, family = fo, acc = tol)
  list(mu = fo$linkinv(drop(X %*% f$coefficients)), iter = f$iter)
}
contenders[["glm.fit"]] <- function(X, y, family) {
  f <- glm.fit(X, y, family = fam_obj(family), control = glm.control(epsilon = tol))
  list(mu = unname(f$fitted.values), iter = f$iter)
}

# --- timing: time_alternating() of workloads.R ------------------------------------
max_rel <- function(a, b) max(abs(a - b) / abs(b))

rows <- list()
run_case <- function(workload, n, p, family, seed) {
  d <- make_data(n, p, family, seed = seed)
  case <- sprintf("%s n=%g p=%d", family, n, p)
  cat(sprintf("%s %s ...\n", workload, case), file = stderr())
  res <- lapply(contenders, function(f) tryCatch(f(d$X, d$y, family), error = function(e) e))
  failed <- vapply(res, inherits, TRUE, "error")
  for (nm in names(res)[failed])
    notes <<- c(notes, sprintf("%s, %s: %s failed: %s", workload, case, nm, conditionMessage(res[[nm]])))
  ok <- names(contenders)[!failed]
  timed <- ok[!vapply(ok, function(nm) any(startsWith(nm, untimed)), TRUE)]
  calls <- lapply(contenders[timed], function(f) function() f(d$X, d$y, family))
  times <- time_alternating(calls, reps)
  ref_mu <- res[["glm.fit"]]$mu
  t_vx <- if ("velbrinox fit_glm" %in% ok) times[["velbrinox fit_glm"]] else NA
  for (nm in ok) {
    it <- res[[nm]]$iter
    if (is.null(it)) it <- NA
    rows[[length(rows) + 1L]] <<- data.frame(
      workload = workload, case = case, contender = nm, iter = it,
      time = if (nm %in% timed) times[[nm]] else NA,
      ratio = if (nm %in% timed) times[[nm]] / t_vx else NA,
      rel = if (is.null(ref_mu)) NA else max_rel(res[[nm]]$mu, ref_mu))
  }
  rm(d); invisible(gc())
}

if ("W1" %in% only)
  for (family in c("poisson", "binomial")) for (n in c(1e3, 1e5)) for (p in c(5, 50))
    run_case("W1", n, p, family, seed = 1)
if ("W4" %in% only && !is.null(w4_p)) {
  for (n in w4_n) for (p in as.integer(strsplit(w4_p, ",")[[1]])) run_case("W4", n, p, "poisson", seed = 4)
} else if ("W4" %in% only) {
  for (n in c(1e3, 1e4, 1e5, 1e6)) run_case("W4", n, 10, "poisson", seed = 4)
  for (p in c(5, 10, 20, 50, 100)) run_case("W4", 1e4, p, "poisson", seed = 4)
}

# --- report -------------------------------------------------------------------------
ver <- function(pkg) if (has(pkg)) paste(pkg, format(packageVersion(pkg))) else NULL
cpu <- grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)
cpu <- if (length(cpu)) sub("^model name[[:space:]]*:[[:space:]]*", "", cpu[1]) else "unknown CPU"
cat(sprintf("Single fits, started %s UTC, finished %s UTC on %s (%s, %d cores)\n\n",
            format(started, tz = "UTC"), format(Sys.time(), tz = "UTC"),
            Sys.info()[["nodename"]], cpu, parallel::detectCores()))
cat(sprintf("R %s; BLAS %s; LAPACK %s (%s); %s\n\n", getRversion(), extSoftVersion()[["BLAS"]],
            La_version(), La_library(),
            paste(c(ver("velbrinox"), ver("fastglm"), ver("speedglm")), collapse = ", ")))
preload <- Sys.getenv("LD_PRELOAD")
if (nzchar(preload))
  cat(sprintf("LD_PRELOAD=\"%s\"; OPENBLAS_NUM_THREADS=%s\n\n", preload,
              Sys.getenv("OPENBLAS_NUM_THREADS", "(unset)")))
cat(sprintf("Tolerance %g for every contender; %d alternating rounds, median time per call.\n\n", tol, reps))
cat("| workload | case | contender | iterations | time (s) | ratio to velbrinox | max rel diff of mu from glm.fit |\n")
cat("|---|---|---|---|---|---|---|\n")
for (r in rows)
  cat(sprintf("| %s | %s | %s | %s | %.4g | %s | %s |\n", r$workload, r$case, r$contender,
              format(r$iter), r$time, if (is.na(r$ratio)) "" else sprintf("%.2f", r$ratio),
              if (is.na(r$rel)) "" else sprintf("%.1e", r$rel)))
if (length(notes)) cat("\nNotes:\n", paste0("- ", notes, "\n"), sep = "")
cat(sprintf("\nLoad average at the start: %s; at the end: %s\n", load_start, load_avg()))
