# Times the chi-square variant of W2 (all 4095 submodels of an intercept and
# 12 covariates, n = 2000, Poisson) with the velbrinox found in R_LIBS:
# one line with the seconds of each of REPS calls on THREADS threads.
# Used by bench/compare-builds.sh to compare two builds of the package.
#
#   R_LIBS=LIB THREADS=2 REPS=4 Rscript bench/w2-chisq.R
vx <- asNamespace("velbrinox")
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "workloads.R"))
d <- make_data(2000, 13, seed = 2)
subsets <- all_subsets(12)
threads <- as.integer(Sys.getenv("THREADS", "2"))
reps <- as.integer(Sys.getenv("REPS", "4"))
t <- vapply(seq_len(reps), function(r) system.time(
  vx$native_eval_submodels(d$X, d$y, "poisson", subsets, "chi-square", 0L, threads = threads))[["elapsed"]], 0)
cat(sprintf("%.3f", t), "\n")
