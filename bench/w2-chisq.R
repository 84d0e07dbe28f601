# Times the chi-square variant of W2 (all 4095 submodels of an intercept and
# 12 covariates, n = 2000, Poisson) with the velbrinox found in R_LIBS:
# one line with the seconds of each of REPS calls on THREADS threads.
# Used by bench/compare-builds.sh to compare two builds of the package.
#
#   R_LIBS=LIB THREADS=2 REPS=4 Rscript bench/w2-chisq.R
vx <- asNamespace("velbrinox")
set.seed(2)
n <- 2000; p <- 13
X <- cbind(1, matrix(rnorm(n * (p - 1)), n, p - 1))
b <- c(0.5, rnorm(p - 1, 0, 0.5 / sqrt(p)))
y <- as.numeric(rpois(n, exp(drop(X %*% b))))
subsets <- lapply(unlist(lapply(1:12, function(k) combn(12, k, simplify = FALSE)), recursive = FALSE),
                  function(s) c(1L, s + 1L))
threads <- as.integer(Sys.getenv("THREADS", "2"))
reps <- as.integer(Sys.getenv("REPS", "4"))
t <- vapply(seq_len(reps), function(r) system.time(
  vx$native_eval_submodels(X, y, "poisson", subsets, "chi-square", 0L, threads = threads))[["elapsed"]], 0)
cat(sprintf("%.3f", t), "\n")
