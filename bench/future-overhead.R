# The cost of backend = "future" against the in-process threads, with the
# same two cores: plan(multisession, workers = 2) with one thread per worker
# against backend = "threads" with threads = 2.  The contenders alternate
# within one process (threads first in odd rounds, future first in even
# ones); each run checks that both give the same table.  The load average
# is printed before and after each run.
#
#   R_LIBS=LIB Rscript bench/future-overhead.R             # overhead workloads, 3 rounds
#   R_LIBS=LIB Rscript bench/future-overhead.R --rounds 5
#   R_LIBS=LIB Rscript bench/future-overhead.R --large     # the 4095-submodel bootstrap, 1 round
#
# Workloads (make_data() of workloads.R, n = 2000, an intercept and 12
# covariates, Poisson, seed 2; submodels: all 4095 non-empty subsets of the
# 12 with the intercept):
#   scoring   score_submodels() of the 4095 submodels, chi-square p-values
#   bootstrap dispersion_test() of the full model, B = 20000
#   boot-sub  score_submodels() of the first 300 submodels, B = 50
#   large     (--large) score_submodels() of the 4095 submodels, B = 200
# and the round trip of one small future with and without TCP_NODELAY on
# this session's sockets (options(socketOptions = "no-delay") before plan()).
suppressMessages(library(velbrinox))
library(future)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
source(file.path(bench_dir, "workloads.R"))

large <- has_flag("--large")
rounds <- as.integer(opt("--rounds", if (large) 1L else 3L))

cpu <- sub(".*:\\s*", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
cat("date:", format(Sys.time(), "%Y-%m-%d %H:%M %Z"), "\n")
cat("machine:", cpu, "-", parallel::detectCores(), "cores\n")
cat("R:", R.version.string, "- BLAS:", extSoftVersion()[["BLAS"]], "- LAPACK:", La_library(), "\n")
cat("future", as.character(packageVersion("future")), "- parallelly",
    as.character(packageVersion("parallelly")), "\n")

d <- make_data(2000, 13, "poisson", seed = 2)
subs <- all_subsets(12)

workloads <- list(
  scoring = function(...) {
    set.seed(1)
    score_submodels(d$X, d$y, family = "poisson", submodels = subs, progress = FALSE, ...)
  },
  bootstrap = function(...) {
    set.seed(1)
    dispersion_test(d$X, d$y, family = "poisson", method = "bootstrap", B = 20000,
                    progress = FALSE, ...)[c("p.value", "failed")]
  },
  "boot-sub" = function(...) {
    set.seed(1)
    score_submodels(d$X, d$y, family = "poisson", submodels = subs[1:300],
                    method = "bootstrap", B = 50, progress = FALSE, ...)
  },
  large = function(...) {
    set.seed(1)
    score_submodels(d$X, d$y, family = "poisson", submodels = subs, method = "bootstrap",
                    B = 200, progress = FALSE, ...)
  }
)
contenders <- list(
  threads = list(backend = "threads", threads = 2),
  future = list(backend = "future", threads = 1)
)

timed <- function(name, who) {
  before <- load_avg()
  t0 <- proc.time()[["elapsed"]]
  value <- do.call(workloads[[name]], contenders[[who]])
  secs <- proc.time()[["elapsed"]] - t0
  cat(sprintf("  %-9s %-8s %8.2f s   load %s -> %s\n", name, who, secs, before, load_avg()))
  list(secs = secs, value = value, seed = .Random.seed)
}

# the round trip of a small future, without and with TCP_NODELAY
round_trip <- function() {
  invisible(value(future(1)))
  t0 <- proc.time()[["elapsed"]]
  for (i in 1:40) value(future(1))
  (proc.time()[["elapsed"]] - t0) / 40
}
plan(multisession, workers = 2)
rt_default <- round_trip()
plan(sequential)
old <- options(socketOptions = "no-delay")
plan(multisession, workers = 2)
rt_nodelay <- round_trip()
plan(sequential)
options(old)
cat(sprintf("round trip of one future: %.1f ms (default sockets), %.1f ms (no-delay)\n",
            1000 * rt_default, 1000 * rt_nodelay))

# the plan of the runs: a pool of two sessions with default sockets, as a
# user gets it from plan(multisession, workers = 2)
plan(multisession, workers = 2)
invisible(value(future(1)))

names_run <- if (large) "large" else c("scoring", "bootstrap", "boot-sub")
results <- list()
for (r in seq_len(rounds)) {
  cat("round", r, "\n")
  order <- if (r %% 2 == 1) c("threads", "future") else c("future", "threads")
  for (name in names_run) {
    runs <- lapply(stats::setNames(nm = order), function(who) timed(name, who))
    stopifnot(identical(runs$threads$value, runs$future$value),
              identical(runs$threads$seed, runs$future$seed))
    results[[length(results) + 1L]] <- data.frame(
      workload = name, round = r, threads = runs$threads$secs, future = runs$future$secs)
  }
}
res <- do.call(rbind, results)
res$ratio <- res$future / res$threads
cat("\nfuture / threads (median over rounds):\n")
print(aggregate(cbind(threads, future, ratio) ~ workload, data = res, FUN = stats::median),
      digits = 3, row.names = FALSE)
cat("load average at the end:", load_avg(), "\n")
plan(sequential)
