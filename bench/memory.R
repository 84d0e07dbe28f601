# Extra memory of one fit, measured in a fresh R process from the kernel's
# peak resident set size (VmHWM), which is reset just before the fit.
#
#   R_LIBS=/path/to/lib/with/velbrinox Rscript bench/memory.R [n] [p]
#
# Prints the size of X, the resident size before the fit, the peak during
# it, and the peak's excess over the size before, in MB and as a multiple of
# the size of X.  Linux only (/proc/self/status, /proc/self/clear_refs).
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
p <- if (length(args) >= 2) as.integer(args[2]) else 10L
family <- if (length(args) >= 3) args[3] else "poisson"
suppressMessages(library(velbrinox))
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
set.seed(1)
X <- matrix(rnorm(n * p), n, p)
X[, 1] <- 1
eta <- drop(X %*% c(0.5, rnorm(p - 1, 0, 0.5 / sqrt(p))))
y <- as.numeric(if (family == "poisson") rpois(n, exp(eta)) else rbinom(n, 1, plogis(eta)))
rm(eta)
invisible(gc(full = TRUE))
fit <- NULL
invisible(gc(full = TRUE))
cat("5", file = "/proc/self/clear_refs")       # reset VmHWM to the current RSS
before <- status_kb("VmRSS")
fit <- velbrinox:::fast_glm_fit(X, y, family, 25L, 1e-8)
peak <- status_kb("VmHWM")
x_mb <- n * p * 8 / 2^20
cat(sprintf("n=%g p=%d %s: X %.1f MB; RSS before %.1f MB; peak %.1f MB; extra %.1f MB = %.2f x size of X (result: %.1f MB of it)\n",
            n, p, family, x_mb, before / 1024, peak / 1024, (peak - before) / 1024,
            (peak - before) / 1024 / x_mb, n * 8 / 2^20))
