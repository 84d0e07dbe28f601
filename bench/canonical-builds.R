# Canonical fits and a search of one installed build, for comparing builds in
# alternating processes (bench/compare-builds.sh ... canonical-builds.R):
# fit_glm() Poisson and binomial at n = 1e3 and 1e5, p = 5 and 50 (data of
# bench/workloads.R's make_data(), seed 1), and best_submodels() by BIC on
# the binomial design of bench/search-peers.R with 20 candidates.  Prints
# one line: the median CPU seconds (user and system) of one call of each case
# over REPS runs (each run repeats a call for about 200 ms), as name=value
# pairs.
#
#   R_LIBS=/tmp/lib-x REPS=5 Rscript bench/canonical-builds.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))
suppressPackageStartupMessages(library(velbrinox))
source(file.path(bench_dir, "workloads.R"))  # make_data(), make_search_data(), ...
reps <- max(1L, as.integer(Sys.getenv("REPS", "5")))

cases <- list()
for (family in c("poisson", "binomial")) for (n in c(1e3, 1e5)) for (p in c(5, 50)) local({
  d <- make_data(n, p, family, seed = 1)
  fam <- family
  cases[[sprintf("%s_n%g_p%d", family, n, p)]] <<- function() fit_glm(d$X, d$y, family = fam)
})
sd20 <- make_search_data(20, "binomial")
cases[["search_binomial_p20"]] <- function() {
  best_submodels(y ~ ., data = sd20, family = "binomial", n_best = 1, threads = 1,
                 progress = FALSE)
}

print_cpu_medians(cases, reps)
