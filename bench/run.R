# velbrinox benchmark: one fit (W1), all submodels (W2), bootstrap (W3) and
# growth in n and p (W4), side by side with peers in the same R process.
#
#   R_LIBS=/path/to/lib/with/velbrinox Rscript bench/run.R [options] > result.md
#
# Options: --reps N (runs per row, median reported; default 5, at least 5)
#          --only W1,W3  (workloads to run; default all)
#          --no-peers    (velbrinox and the limit column only)
#          --threads T   (thread count of the parallel rows; default 2)
# Peers (fastglm, speedglm) are looked up in the library named by the
# environment variable VELBRINOX_PEER_LIB (default /tmp/lib-peers) after the
# normal libraries; a peer that is not installed is skipped with a note.
#
# Columns: time = median seconds of one call; ratio = peer time / velbrinox
# time; agree = largest relative difference of the peer's numbers from
# velbrinox's (fitted means, risks, p-values); limit = iterations x one bare
# LAPACK dgels of the same weighted system (bench/bare_dgels.c), timed in
# alternation with the fit, so
# time/limit says how far a fit is from the cost of its own solves.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
reps <- max(5L, as.integer(opt("--reps", 5)))
only <- strsplit(opt("--only", "W1,W2,W3,W4"), ",")[[1]]
peers <- !has_flag("--no-peers")
threads <- as.integer(opt("--threads", 2))

load_before <- load_avg()
started <- Sys.time()
suppressMessages(library(velbrinox))
vx <- asNamespace("velbrinox")
has <- function(pkg) peers && suppressWarnings(requireNamespace(pkg, quietly = TRUE))
has_par <- exists("eval_submodels_par_cpp", envir = vx)
notes <- character()
for (pkg in c("fastglm", "speedglm", "boot"))
  if (peers && !has(pkg)) notes <- c(notes, sprintf("peer %s not installed: skipped", pkg))
if (!has_par) notes <- c(notes, "this build has no multi-threaded entry points: parallel rows skipped")

# --- the bare-solve yardstick ------------------------------------------------
so_dir <- tempfile("bench-so")
dir.create(so_dir)
invisible(file.copy(file.path(bench_dir, "bare_dgels.c"), so_dir))
cfg <- function(x) system2(file.path(R.home("bin"), "R"), c("CMD", "config", x), stdout = TRUE)
Sys.setenv(PKG_LIBS = paste(cfg("LAPACK_LIBS"), cfg("BLAS_LIBS"), cfg("FLIBS")))
local({
  old <- setwd(so_dir); on.exit(setwd(old))
  out <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "bare_dgels.c"),
                 stdout = TRUE, stderr = TRUE)
  if (!file.exists(paste0("bare_dgels", .Platform$dynlib.ext))) stop(paste(out, collapse = "\n"))
})
dyn.load(file.path(so_dir, paste0("bare_dgels", .Platform$dynlib.ext)))

# --- timing helpers -------------------------------------------------------------
# Median over `reps` runs of the time of one call; calls shorter than 50 ms
# are repeated within a run and the run's time divided by the repeat count.
timeit <- function(f, r = reps) {
  t1 <- system.time(f())[["elapsed"]]
  inner <- if (t1 < 0.05) max(1L, ceiling(0.05 / max(t1, 1e-4))) else 1L
  # a first run long enough to stand alone counts as one of the r runs
  first <- if (inner == 1L) t1 else numeric(0)
  t <- vapply(seq_len(r - length(first)), function(i) {
    system.time(for (k in seq_len(inner)) f())[["elapsed"]] / inner
  }, 0)
  median(c(first, t))
}
# The 1-thread and the `threads`-thread time of one call, measured in
# alternation, run by run, so that both see the same state of the machine:
# medians over `reps` runs of each.
timeit_threads <- function(f, r = reps) {
  runs <- vapply(seq_len(r), function(i) {
    c(system.time(f(1L))[["elapsed"]], system.time(f(threads))[["elapsed"]])
  }, numeric(2))
  c(one = median(runs[1, ]), many = median(runs[2, ]))
}
reldiff <- function(a, b) {
  a <- as.numeric(a); b <- as.numeric(b)
  ok <- is.finite(a) & is.finite(b)
  if (!any(ok)) return(NA_real_)
  max(abs(a[ok] - b[ok])) / max(abs(b[ok]), .Machine$double.xmin)
}
fam_obj <- function(family) if (family == "poisson") poisson() else binomial()

rows <- list()
row <- function(workload, case, method, time, ref_time = NA, agree = NA, limit = NA,
                ratio = if (is.na(ref_time)) NA else time / ref_time) {
  rows[[length(rows) + 1]] <<- data.frame(
    workload = workload, case = case, method = method,
    time_s = signif(time, 4),
    ratio = round(ratio, 2),
    agree = if (is.na(agree)) NA else signif(agree, 2),
    limit_s = signif(limit, 4),
    time_per_limit = if (is.na(limit)) NA else round(time / limit, 2),
    stringsAsFactors = FALSE)
  cat(sprintf("  %-3s %-28s %-26s %10.4g s %s\n", workload, case, method, time,
              if (is.na(ratio)) "" else sprintf("ratio %.2f", ratio)), file = stderr())
}

# --- data -------------------------------------------------------------------------
source(file.path(bench_dir, "workloads.R"))  # make_data(), all_subsets()

# Iterations that the fitter runs on (X, y): the smallest maxit whose result
# is already the result of maxit 25.
iterations <- function(d) {
  full <- vx$fast_glm_fit(d$X, d$y, d$family, 25L, 1e-8)$fitted_values
  lo <- 1L; hi <- 25L
  while (lo < hi) {
    mid <- (lo + hi) %/% 2L
    if (identical(vx$fast_glm_fit(d$X, d$y, d$family, mid, 1e-8)$fitted_values, full)) hi <- mid
    else lo <- mid + 1L
  }
  lo
}
# The fit's time and its limit (iterations x one bare dgels of the weighted
# system at the fitted means), measured in alternation, run by run, so that
# both see the same state of the machine: medians over `reps` runs of each.
fit_and_limit <- function(d) {
  mu <- drop(vx$fast_glm_fit(d$X, d$y, d$family, 25L, 1e-8)$fitted_values)
  v <- if (d$family == "poisson") mu else mu * (1 - mu)
  s <- sqrt(pmin(pmax(v, 1e-10), 1e10))
  eta <- if (d$family == "poisson") log(mu) else qlogis(mu)
  Xs <- d$X * s
  zs <- s * (eta + (d$y - mu) / v)
  it <- iterations(d)
  fit <- function() vx$fast_glm_fit(d$X, d$y, d$family, 25L, 1e-8)
  t1 <- system.time(fit())[["elapsed"]]
  inner <- if (t1 < 0.05) max(1L, ceiling(0.05 / max(t1, 1e-4))) else 1L
  runs <- vapply(seq_len(reps), function(r) {
    tf <- system.time(for (k in seq_len(inner)) fit())[["elapsed"]] / inner
    tl <- .Call("bare_dgels_time", Xs, zs, as.integer(it * inner), TRUE) / inner
    c(tf, tl)
  }, numeric(2))
  c(time = median(runs[1, ]), limit = median(runs[2, ]), iterations = it)
}

# --- W1: one fit ---------------------------------------------------------------------
if ("W1" %in% only) {
  for (family in c("poisson", "binomial")) for (n in c(1e3, 1e5)) for (p in c(5, 50)) {
    d <- make_data(n, p, family)
    case <- sprintf("%s n=%g p=%d", family, n, p)
    lim <- fit_and_limit(d)
    mu_v <- drop(vx$fast_glm_fit(d$X, d$y, family, 25L, 1e-8)$fitted_values)
    t_v <- lim[["time"]]
    row("W1", case, sprintf("velbrinox (%d it)", lim[["iterations"]]), t_v, t_v, 0, lim[["limit"]])
    fo <- fam_obj(family)
    if (peers) {
      t <- timeit(function() glm.fit(d$X, d$y, family = fo))
      row("W1", case, "glm.fit", t, t_v, reldiff(glm.fit(d$X, d$y, family = fo)$fitted.values, mu_v))
    }
    if (has("fastglm")) for (m in list(c(0, "fastglm QR (pivoted)"), c(1, "fastglm QR"), c(2, "fastglm Cholesky LLT"))) {
      meth <- as.integer(m[1])
      t <- timeit(function() fastglm::fastglm(d$X, d$y, family = fo, method = meth))
      row("W1", case, m[2], t, t_v,
          reldiff(fastglm::fastglm(d$X, d$y, family = fo, method = meth)$fitted.values, mu_v))
    }
    if (has("speedglm")) {
      t <- timeit(function() speedglm::speedglm.wfit(d$y, d$X, family = fo))
      cf <- speedglm::speedglm.wfit(d$y, d$X, family = fo)$coefficients
      row("W1", case, "speedglm.wfit", t, t_v, reldiff(fo$linkinv(drop(d$X %*% cf)), mu_v))
    }
  }
}

# --- peer loops shared by W2 and W3 ----------------------------------------------
RAND_MAX <- 2147483647  # the C library's constant on this platform
# row numbers exactly as the package draws them (randi over R's uniform stream)
draw_rows <- function(n) pmin(n - 1, as.integer(runif(n, 0, RAND_MAX) * (n / RAND_MAX))) + 1L
pearson <- function(y, mu) sum((y - mu)^2 / mu)  # Poisson
fitters <- list(
  "glm.fit" = function(X, y) glm.fit(X, y, family = poisson())$fitted.values,
  "fastglm QR" = function(X, y) fastglm::fastglm(X, y, family = poisson(), method = 1L)$fitted.values,
  "fastglm Cholesky LLT" = function(X, y) fastglm::fastglm(X, y, family = poisson(), method = 2L)$fitted.values,
  "speedglm.wfit" = function(X, y) exp(drop(X %*% speedglm::speedglm.wfit(y, X, family = poisson())$coefficients))
)
peer_ok <- function(name) peers && name == "glm.fit" || has(if (grepl("fastglm", name)) "fastglm" else "speedglm")
boot_loop <- function(fit, X, y, B) {
  n <- nrow(X); count <- 0L
  for (r in seq_len(B)) {
    i <- draw_rows(n)
    mu <- tryCatch(fit(X[i, , drop = FALSE], y[i]), error = function(e) NULL)
    if (!is.null(mu) && pearson(y[i], mu) / n >= 1) count <- count + 1L
  }
  q <- count / B
  2 * min(q, 1 - q)
}
submodel_loop <- function(fit, X, y, subsets, method, B) {
  n <- nrow(X)
  t(vapply(subsets, function(s) {
    Xs <- X[, s, drop = FALSE]
    mu <- fit(Xs, y)
    x2 <- pearson(y, mu)
    ll <- sum(dpois(y, mu, log = TRUE))
    pv <- if (method == "chi-square") {
      2 * min(pchisq(x2, n - length(s)), pchisq(x2, n - length(s), lower.tail = FALSE))
    } else boot_loop(fit, Xs, y, B)
    c(x2 / n, pv, -2 * ll + length(s) * log(n))
  }, numeric(3)))
}
boot_boot_pval <- function(X, y, B) {
  n <- nrow(X)
  stat <- function(d, i) {
    mu <- glm.fit(X[i, , drop = FALSE], y[i], family = poisson())$fitted.values
    pearson(y[i], mu) / n
  }
  b <- boot::boot(seq_len(n), stat, R = B)
  q <- mean(b$t >= 1)
  2 * min(q, 1 - q)
}

# --- W2: all submodels --------------------------------------------------------------
if ("W2" %in% only) {
  d <- make_data(2000, 13, "poisson", seed = 2)
  variants <- list(
    list(case = "4095 subsets, chi-square", subsets = all_subsets(12),
         method = "chi-square", B = 0L),
    list(case = "63 subsets, bootstrap B=50",
         subsets = all_subsets(6),
         method = "bootstrap", B = 50L))
  for (v in variants) {
    run_v <- function(th) {
      set.seed(7)
      vx$native_eval_submodels(d$X, d$y, "poisson", v$subsets, v$method, v$B, threads = th)
    }
    res_v <- run_v(1L)
    mat_v <- cbind(res_v$pearson_risk, res_v$pval, res_v$bic)
    if (has_par) {
      stopifnot(identical(run_v(threads), res_v))
      tp <- timeit_threads(run_v)
      t1 <- tp[["one"]]
      tt <- tp[["many"]]
      row("W2", v$case, "velbrinox 1 thread", t1, t1, 0)
      row("W2", v$case, sprintf("velbrinox %d threads", threads), tt, tt, 0)
      row("W2", v$case, sprintf("parallel efficiency: 1-thread time / (%d x %d-thread time)", threads, threads),
          NA, ratio = t1 / (threads * tt))
    } else {
      tt <- t1 <- timeit(function() run_v(1L))
      row("W2", v$case, "velbrinox 1 thread", t1, t1, 0)
    }
    for (name in names(fitters)) if (peer_ok(name)) {
      f <- fitters[[name]]
      run_p <- function() { set.seed(7); submodel_loop(f, d$X, d$y, v$subsets, v$method, v$B) }
      t <- timeit(run_p)
      row("W2", v$case, paste("R loop over", name), t, tt, reldiff(run_p(), mat_v))
    }
    if (v$method != "chi-square" && has("boot")) {
      run_b <- function() { set.seed(7); vapply(v$subsets, function(s) boot_boot_pval(d$X[, s, drop = FALSE], d$y, v$B), 0) }
      t <- timeit(run_b)
      row("W2", v$case, "R loop over boot::boot", t, tt, reldiff(run_b(), mat_v[, 2]))
    }
  }
}

# --- W3: bootstrap ------------------------------------------------------------------
if ("W3" %in% only) {
  d <- make_data(500, 6, "poisson", seed = 3)
  run_v <- function(th) { set.seed(11); vx$native_boot_pval(d$X, d$y, "poisson", 1000L, threads = th) }
  p_v <- run_v(1L)
  case <- sprintf("n=500 p=6 B=1000 (p=%.3f)", p_v)
  if (has_par) {
    stopifnot(identical(run_v(threads), p_v))
    tp <- timeit_threads(run_v)
    t1 <- tp[["one"]]
    tt <- tp[["many"]]
    row("W3", case, "velbrinox 1 thread", t1, t1, 0)
    row("W3", case, sprintf("velbrinox %d threads", threads), tt, tt, 0)
    row("W3", case, sprintf("parallel efficiency: 1-thread time / (%d x %d-thread time)", threads, threads),
        NA, ratio = t1 / (threads * tt))
  } else {
    tt <- t1 <- timeit(function() run_v(1L))
    row("W3", case, "velbrinox 1 thread", t1, t1, 0)
  }
  for (name in names(fitters)) if (peer_ok(name)) {
    f <- fitters[[name]]
    run_p <- function() { set.seed(11); boot_loop(f, d$X, d$y, 1000L) }
    t <- timeit(run_p)
    row("W3", case, paste("R loop over", name), t, tt, abs(run_p() - p_v))
  }
  if (has("boot")) {
    run_b <- function() { set.seed(11); boot_boot_pval(d$X, d$y, 1000L) }
    t <- timeit(run_b)
    row("W3", case, "boot::boot (own resamples)", t, tt, abs(run_b() - p_v))
  }
}

# --- W4: growth in n and in p ----------------------------------------------------
if ("W4" %in% only) {
  sizes <- c(lapply(c(1e3, 1e4, 1e5, 1e6), function(n) c(n, 10)),
             lapply(c(5, 10, 20, 50, 100), function(p) c(1e4, p)))
  for (np in sizes) {
    d <- make_data(np[1], np[2], "poisson", seed = 4)
    lim <- fit_and_limit(d)
    t <- lim[["time"]]
    row("W4", sprintf("poisson n=%g p=%d", np[1], np[2]),
        sprintf("velbrinox (%d it)", lim[["iterations"]]), t, limit = lim[["limit"]])
    rm(d); invisible(gc())
  }
}

# --- report -------------------------------------------------------------------------
tab <- do.call(rbind, rows)
blas <- tryCatch(extSoftVersion()[["BLAS"]], error = function(e) NA)
cat(sprintf("Started %s UTC, finished %s UTC; R %s; BLAS %s; LAPACK %s; %d runs per row; load average at the start: %s\n\n",
            format(started, tz = "UTC"), format(Sys.time(), tz = "UTC"), getRversion(), blas,
            La_library(), reps, load_before))
cat("| workload | case | method | time (s) | ratio peer/velbrinox | agree | limit (s) | time/limit |\n")
cat("|---|---|---|---|---|---|---|---|\n")
fmt <- function(x) ifelse(is.na(x), "", as.character(x))
for (i in seq_len(nrow(tab))) with(tab[i, ], cat(sprintf("| %s | %s | %s | %s | %s | %s | %s | %s |\n",
  workload, case, method, fmt(time_s), fmt(ratio), fmt(agree), fmt(limit_s), fmt(time_per_limit))))
if (length(notes)) cat("\nNotes:\n", paste0("- ", notes, "\n"), sep = "")
cat(sprintf("\nLoad average at the end: %s\n", load_avg()))
