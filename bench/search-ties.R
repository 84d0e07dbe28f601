# Searches whose models tie at the n_best-th place: the snapshot's designs
# (workloads.R, 12 candidates) with two aliased candidates added (dup = x1,
# sum23 = x2 + x3), binomial and Poisson, BIC. Prints, per family, whether
# each of four searches with n_best = 10 (threads 2, 1, 2, 1) lists the
# first ten rows of the same search with n_best = 200, and how many models
# lie within 1e-9 of the tenth's criterion among the first twenty.
#
#   R_LIBS=LIB Rscript bench/search-ties.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))
source(file.path(bench_dir, "workloads.R"))
suppressMessages(library(velbrinox))
for (family in c("binomial", "poisson")) {
  d <- make_search_data(12, family)
  d$dup <- d$x1
  d$sum23 <- d$x2 + d$x3
  big <- best_submodels(y ~ ., data = d, family = family, n_best = 200, threads = 1,
                        progress = FALSE)
  same <- vapply(1:4, function(i) {
    r <- best_submodels(y ~ ., data = d, family = family, n_best = 10, threads = 1 + i %% 2,
                        progress = FALSE)
    identical(r$model, big$model[1:10]) && identical(r$bic, big$bic[1:10])
  }, TRUE)
  cat(family, ": first ten of the n_best = 200 ranking in four runs:",
      paste(same, collapse = " "), "; models tied with the tenth:",
      sum(abs(big$bic[1:20] - big$bic[10]) < 1e-9), "\n")
}
