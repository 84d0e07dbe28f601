# Best-subset search by BIC for the families beyond the canonical Poisson and
# binomial: velbrinox::best_submodels() against BranchGLM's exact branch and
# bound (parallel, 2 threads), and the negative binomial with theta estimated
# against a loop of MASS::glm.nb() over every subset.  One R process,
# contenders alternated, median of the runs.
#
#   R_LIBS=/path/to/lib/with/velbrinox Rscript bench/search-families.R [options] > result.md
#
# Options: --p 30          candidate terms of the BranchGLM designs (default 30)
#          --reps N        alternating runs per contender (default 3)
#          --only a,b      designs: probit, gaussian, gamma, binomial, poisson, negbin
#                          (default all)
#          --threads T     threads of both contenders (default 2)
#          --warm S        time each run as calls repeated for S seconds, the
#                          mean per call (default 0: one call a run)
# BranchGLM is looked up in VELBRINOX_PEER_LIB (default /tmp/lib-peers), after
# the normal libraries (sh bench/install-peers.sh installs it); without it its
# rows are skipped.
#
# Designs: n = 1000 rows, candidates x1..xp equicorrelated standard normal
# (correlation 0.5), weak signals 0.3, -0.2, 0.15, -0.1 on x1..x4; probit and
# logit binomial (intercept 0), gaussian (sd 1), Gamma with the log link
# (shape 2, intercept 0.5), Poisson (log link), negative binomial (log link,
# theta 2, intercept 0.5).  The negative binomial rows: the search at 12
# candidates against glm.nb() over all 4096 subsets (the same best model?),
# and the search at 30 candidates alone.
#
# A run is one call (the default) or, with --warm, calls repeated back to
# back; times are read from a microsecond clock (proc.time() rounds to the
# millisecond, too coarse for calls of a few milliseconds).  BranchGLM's
# OpenMP threads go on spinning for a while after its call returns, which
# slows a call made right after it: single calls alternated with it carry
# that, repeated calls mostly not.

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
source(file.path(bench_dir, "workloads.R"))  # families_search_data()
p_peer <- as.integer(opt("--p", 30))
reps <- max(1L, as.integer(opt("--reps", 3)))
threads <- as.integer(opt("--threads", 2))
warm <- as.numeric(opt("--warm", 0))
designs <- strsplit(opt("--only", "probit,gaussian,gamma,binomial,poisson,negbin"), ",")[[1]]
n <- 1000L
rho <- 0.5

load_start <- load_avg()
started <- Sys.time()
if (has("BranchGLM")) suppressPackageStartupMessages(library(BranchGLM))

make_data <- function(p, design) families_search_data(p, design, n, rho)
# the family as each contender names it
setup <- list(probit = list(vx = binomial("probit"), bg = c("binomial", "probit")),
              binomial = list(vx = binomial(), bg = c("binomial", "logit")),
              gaussian = list(vx = gaussian(), bg = c("gaussian", "identity")),
              gamma = list(vx = Gamma("log"), bg = c("gamma", "log")),
              poisson = list(vx = poisson(), bg = c("poisson", "log")))

vx_search <- function(d, family) {
  r <- velbrinox::best_submodels(y ~ ., data = d, family = family, criterion = "BIC",
                                 n_best = 1, threads = threads)
  list(model = r$model[1], bic = r$bic[1], fits = attr(r, "n_fits"),
       proven = isTRUE(attr(r, "optimal")))
}
bg_search <- function(d, fam) {
  vs <- BranchGLM::VariableSelection(y ~ ., data = d, family = fam[1], link = fam[2],
                                     method = "Fisher", type = "switch branch and bound",
                                     metric = "BIC", bestmodels = 1, parallel = TRUE,
                                     nthreads = threads, showprogress = FALSE)
  inc <- vs$bestmodels[, 1]
  terms <- setdiff(names(inc)[inc != 0], "(Intercept)")
  list(model = if (length(terms)) paste(terms, collapse = " + ") else "(Intercept)",
       bic = vs$bestmetrics[1], fits = vs$numchecked, proven = TRUE)
}
# glm.nb() over every subset of the candidates: the best model by BIC
nb_loop <- function(d) {
  terms <- setdiff(names(d), "y")
  m <- length(terms)
  best <- list(bic = Inf)
  for (b in 0:(2^m - 1)) {
    s <- terms[bitwAnd(b, 2^(seq_len(m) - 1)) > 0]
    fit <- suppressWarnings(MASS::glm.nb(reformulate(if (length(s)) s else "1", "y"), data = d))
    bic <- BIC(fit)
    if (bic < best$bic) {
      best <- list(model = if (length(s)) paste(s, collapse = " + ") else "(Intercept)",
                   bic = bic, fits = 2^m, proven = TRUE)
    }
  }
  best
}

now <- function() as.numeric(Sys.time())
# one run: a call, or calls repeated for `warm` seconds (the mean per call)
timed <- function(f) {
  t0 <- now()
  v <- f()
  k <- 1L
  while (now() - t0 < warm) {
    f()
    k <- k + 1L
  }
  c(v, list(time = (now() - t0) / k))
}
# contenders alternated over reps runs: the median time and the first result
race <- function(contenders, reps) {
  times <- lapply(contenders, function(f) numeric())
  first <- list()
  for (r in seq_len(reps)) {
    ord <- names(contenders)[(seq_along(contenders) + r - 2L) %% length(contenders) + 1L]
    for (nm in ord) {
      v <- timed(contenders[[nm]])
      times[[nm]] <- c(times[[nm]], v$time)
      if (is.null(first[[nm]])) first[[nm]] <- v
    }
  }
  lapply(names(contenders), function(nm) c(first[[nm]], list(contender = nm,
                                                            median = median(times[[nm]]))))
}

rows <- list()
add <- function(design, res) {
  base <- res[[1]]$median
  for (r in res) {
    rows[[length(rows) + 1L]] <<- sprintf("| %s | %s | %.2f | %.2f | %s | %s | %s | %.4f |",
      design, r$contender, 1e3 * r$median, r$median / base, format(r$fits),
      if (r$proven) "yes" else "no", r$model, r$bic)
  }
}
vx_name <- sprintf("velbrinox best_submodels, %d threads", threads)
for (design in intersect(designs, names(setup))) {
  d <- make_data(p_peer, design)
  cs <- list()
  cs[[vx_name]] <- function() vx_search(d, setup[[design]]$vx)
  if (has("BranchGLM")) {
    cs[[sprintf("BranchGLM switch B&B, parallel, %d threads", threads)]] <-
      function() bg_search(d, setup[[design]]$bg)
  }
  cat(design, "...\n", file = stderr())
  add(sprintf("%s p=%d", design, p_peer), race(cs, reps))
}
if ("negbin" %in% designs) {
  d12 <- make_data(12, "negbin")
  cat("negbin p=12 ...\n", file = stderr())
  add("negbin p=12", race(setNames(list(function() vx_search(d12, "negbin"),
                                                 function() nb_loop(d12)),
                                            c(vx_name, "MASS::glm.nb() over all 4096 subsets")),
                          1L))
  d30 <- make_data(30, "negbin")
  cat("negbin p=30 ...\n", file = stderr())
  add("negbin p=30", race(setNames(list(function() vx_search(d30, "negbin")), vx_name), reps))
}

ver <- function(pkg) if (has(pkg)) paste(pkg, format(packageVersion(pkg))) else NULL
cpu <- sub(".*:\\s*", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
cat(sprintf("Best-subset search by BIC across families, started %s UTC, finished %s UTC\n\n",
            format(started, tz = "UTC"), format(Sys.time(), tz = "UTC")))
cat(sprintf("Machine: %s, %d cores; R %s; BLAS %s; %s\n\n", cpu, parallel::detectCores(),
            getRversion(), extSoftVersion()[["BLAS"]],
            paste(c(ver("velbrinox"), ver("BranchGLM"), ver("MASS")), collapse = ", ")))
cat(sprintf("n = %d, correlation %g, median of %d alternating runs (the glm.nb() loop: one run), %s.\n\n",
            n, rho, reps, if (warm > 0) sprintf("each run calls repeated for %g s, the mean per call", warm)
                          else "each run one call"))
cat("| design | contender | time (ms) | ratio to velbrinox | fits | proven | best model | BIC |\n")
cat("|---|---|---|---|---|---|---|---|\n")
cat(unlist(rows), sep = "\n")
cat(sprintf("\n\nLoad average at the start: %s; at the end: %s\n", load_start,
            load_avg()))
