# Bootstrap p-values of many submodels on two threads in one R session:
# score_submodels(method = "bootstrap") of the first K submodels of
# make_data(2000, 13, "poisson", seed = 2) (bench/workloads.R), B = 200.
# Prints the milliseconds per submodel and a checksum of the table, so that
# two builds can be compared in alternating processes:
#
#   for r in 1 2 3; do for lib in LIB_A LIB_B; do
#     R_LIBS=$lib Rscript bench/boot-submodels.R [K] [threads]; done; done
suppressMessages(library(velbrinox))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
source(file.path(bench_dir, "workloads.R"))
K <- if (length(bench_args) >= 1) as.integer(bench_args[1]) else 150L
threads <- if (length(bench_args) >= 2) as.integer(bench_args[2]) else 2L
d <- make_data(2000, 13, "poisson", seed = 2)
subs <- all_subsets(12)[seq_len(K)]
set.seed(1)
t0 <- proc.time()[["elapsed"]]
r <- score_submodels(d$X, d$y, family = "poisson", submodels = subs, method = "bootstrap",
                     B = 200, threads = threads, progress = FALSE)
secs <- proc.time()[["elapsed"]] - t0
cat(sprintf("%s  %d submodels, %d threads: %.1f ms per submodel; p-values sum %.6f; load %s\n",
            format(Sys.time(), "%H:%M:%S"), K, threads, 1000 * secs / K,
            sum(r$p_value, na.rm = TRUE), load_avg()))
