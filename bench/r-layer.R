# The R code around one small fit: fit_glm(X, y, family) against the
# compiled fit alone (velbrinox:::glm_fit_cpp() on the same fit problem,
# built once), timed in alternation in one process; the difference is the R
# layer (argument checks, the fit problem, the result object).  With
# --profile, also the functions of the R layer that Rprof() finds in 20,000
# calls.
#
#   R_LIBS=LIB Rscript bench/r-layer.R [--n 1000] [--p 5] [--family binomial] [--rounds 7] [--profile]
suppressMessages(library(velbrinox))
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "workloads.R"))
args <- commandArgs(TRUE)
opt <- function(name, default) {
  i <- match(name, args)
  if (is.na(i)) default else args[i + 1]
}
n <- as.numeric(opt("--n", 1000))
p <- as.integer(opt("--p", 5))
family <- opt("--family", "binomial")
rounds <- as.integer(opt("--rounds", 7))
load_start <- paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")
ns <- asNamespace("velbrinox")
d <- make_data(n, p, family, seed = 1)
X <- d$X
y <- d$y
problem <- fit_glm(X, y, family = family)$problem
calls <- list(fit_glm = function() fit_glm(X, y, family = family),
              native = function() ns$glm_fit_cpp(problem))
inner <- vapply(calls, calls_per_run, 1)
times <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, names(calls)))
for (r in seq_len(rounds)) {
  for (j in if (r %% 2 == 1) 1:2 else 2:1) times[r, j] <- time_calls(calls[[j]], inner[j]) / inner[j]
}
med <- apply(times, 2, median) * 1e3
cat(sprintf("%s n = %g, p = %d: fit_glm %.3f ms, compiled fit %.3f ms, R layer %.3f ms (%d rounds)\n",
            family, n, p, med[["fit_glm"]], med[["native"]], med[["fit_glm"]] - med[["native"]],
            rounds))
if ("--profile" %in% args) {
  out <- tempfile()
  Rprof(out, interval = 0.001)
  for (i in 1:20000) calls$fit_glm()
  Rprof(NULL)
  prof <- summaryRprof(out)$by.total
  print(utils::head(prof[, c("total.pct", "self.pct")], 30))
}
cat(sprintf("load average at the start: %s; at the end: %s\n", load_start,
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
