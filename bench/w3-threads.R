# Median seconds of 15 calls of W3 (bootstrap, n 500, p 6, B 1000) on
# THREADS threads, labelled TAG.  Running two copies at once, each on one
# thread, against one copy on two threads tells contention for the machine
# (both ways slow down) from contention inside the process (only the
# threads slow down):
#
#   R_LIBS=LIB Rscript bench/w3-threads.R
#   (TAG=a R_LIBS=LIB Rscript bench/w3-threads.R & TAG=b R_LIBS=LIB Rscript bench/w3-threads.R; wait)
#   THREADS=2 R_LIBS=LIB Rscript bench/w3-threads.R
vx <- asNamespace("velbrinox")
set.seed(3)
n <- 500; p <- 6
X <- cbind(1, matrix(rnorm(n * (p - 1)), n, p - 1))
b <- c(0.5, rnorm(p - 1, 0, 0.5 / sqrt(p)))
y <- as.numeric(rpois(n, exp(drop(X %*% b))))
threads <- as.integer(Sys.getenv("THREADS", "1"))
t <- vapply(1:15, function(r) system.time({
  set.seed(11)
  vx$native_boot_pval(X, y, "poisson", 1000L, threads = threads)
})[["elapsed"]], 0)
cat(Sys.getenv("TAG", "alone"), "threads", threads, "median", median(t), "\n")
