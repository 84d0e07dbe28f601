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
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "workloads.R"))
d <- make_data(500, 6, seed = 3)
threads <- as.integer(Sys.getenv("THREADS", "1"))
t <- vapply(1:15, function(r) system.time({
  set.seed(11)
  vx$native_boot_pval(d$X, d$y, "poisson", 1000L, threads = threads)
})[["elapsed"]], 0)
cat(Sys.getenv("TAG", "alone"), "threads", threads, "median", median(t), "\n")
