# The numbers of a table of fits and searches, saved so that two builds can be
# compared value by value (identical()): fit_glm() on every family and link
# the general fitter takes, with aliased columns, weights and offsets, and
# best_submodels() on canonical Poisson and binomial designs (and a few
# further families).
#
#   R_LIBS=/tmp/lib-a Rscript bench/result-snapshot.R a.rds
#   R_LIBS=/tmp/lib-b Rscript bench/result-snapshot.R b.rds
#   Rscript bench/result-snapshot.R --compare a.rds b.rds   # one line per case
args <- commandArgs(trailingOnly = TRUE)
if (identical(args[1], "--compare")) {
  a <- readRDS(args[2])
  b <- readRDS(args[3])
  stopifnot(identical(names(a), names(b)))
  # A search's number of fits, and the order of models whose criteria are
  # equal to the bit, vary from run to run of one build: the table without
  # them, rows sorted by model.
  untied <- function(x) {
    if (!is.list(x) || is.null(x$model)) return(x)
    ord <- order(x$model)
    rows <- lengths(x) == length(x$model)
    x[rows] <- lapply(x[rows], function(v) v[ord])
    x$submodel <- x$bic_rank <- NULL
    for (a in c("n_fits", "refit", "term_sets")) attr(x, a) <- NULL
    x
  }
  same <- vapply(names(a), function(nm) identical(a[[nm]], b[[nm]]), TRUE)
  same_untied <- vapply(names(a), function(nm) identical(untied(a[[nm]]), untied(b[[nm]])), TRUE)
  for (nm in names(a)) {
    cat(sprintf("%-62s %s\n", nm, if (same[[nm]]) "identical" else if (same_untied[[nm]])
      "identical but for the number of fits and the order of tied models" else "DIFFERS"))
  }
  cat(sprintf("%d of %d cases identical, %d but for fits and ties\n", sum(same), length(same),
              sum(same_untied & !same)))
  quit(status = if (all(same_untied)) 0 else 1)
}
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))
source(file.path(bench_dir, "workloads.R"))  # make_search_data()
suppressPackageStartupMessages(library(velbrinox))

# The values of a result without functions, environments, calls or timings.
values_of <- function(x) {
  if (is.function(x) || is.environment(x) || is.language(x)) return(NULL)
  if (!is.list(x)) return(x)
  at <- attributes(x)
  x <- lapply(unclass(x), values_of)
  x <- x[!vapply(x, is.null, TRUE)]
  keep <- setdiff(names(at), c("class", "row.names", "names", "dim", "dimnames", "call",
                                "terms", "formula", "model", "family"))
  for (a in keep) attr(x, a) <- values_of(at[[a]])
  x
}

make_design <- function(n, p, seed) {
  set.seed(seed)
  X <- cbind(1, matrix(rnorm(n * (p - 1)), n, p - 1))
  colnames(X) <- c("(Intercept)", paste0("x", seq_len(p - 1)))
  X
}
# columns p + 1 and p + 2: a copy of x1 and a sum x2 + x3 (aliased)
with_aliases <- function(X) {
  cbind(X, a1 = X[, 2], a23 = X[, 3] + X[, 4])
}
response <- function(X, fam, seed) {
  set.seed(seed)
  eta <- drop(X[, 1:4] %*% c(0.5, 0.3, -0.2, 0.1))
  switch(fam,
    gaussian = 3 + eta + rnorm(nrow(X)),
    positive = rgamma(nrow(X), shape = 3, scale = exp(eta) / 3),
    binary = rbinom(nrow(X), 1, pnorm(eta - 0.3)),
    count = rnbinom(nrow(X), size = 2, mu = exp(eta)))
}

fits <- list(
  list("gaussian", gaussian(), "gaussian"),
  list("gaussian log", gaussian("log"), "positive"),
  list("Gamma log", Gamma("log"), "positive"),
  list("Gamma inverse", Gamma("inverse"), "positive"),
  list("inverse.gaussian", inverse.gaussian("log"), "positive"),
  list("binomial logit", binomial(), "binary"),
  list("binomial probit", binomial("probit"), "binary"),
  list("binomial cloglog", binomial("cloglog"), "binary"),
  list("poisson log", poisson(), "count"),
  list("poisson sqrt", poisson("sqrt"), "count"),
  list("quasipoisson", quasipoisson(), "count"),
  list("negbin theta 2", MASS::negative.binomial(2), "count"),
  list("negbin estimated", "negbin", "count")
)
out <- list()
for (size in list(c(400, 6), c(3000, 12))) {
  n <- size[1]; p <- size[2]
  X0 <- make_design(n, p, 10 + p)
  for (k in seq_along(fits)) {
    f <- fits[[k]]
    y <- response(X0, f[[3]], 100 + k)
    set.seed(200 + k)
    w <- runif(n, 0.5, 2)
    off <- rnorm(n, 0, 0.05)
    for (variant in c("plain", "aliased", "weights+offset")) {
      X <- if (variant == "aliased") with_aliases(X0) else X0
      r <- tryCatch(
        if (variant == "weights+offset") {
          fit_glm(X, y, family = f[[2]], weights = w, offset = off)
        } else {
          fit_glm(X, y, family = f[[2]])
        },
        error = function(e) conditionMessage(e))
      out[[sprintf("fit_glm %s, n = %d, p = %d, %s", f[[1]], n, p, variant)]] <- values_of(r)
    }
  }
}

# searches: the designs of bench/search-peers.R (workloads.R), one with aliased candidates
for (family in c("binomial", "poisson")) {
  for (p in c(12, 20, 30)) {
    d <- make_search_data(p, family)
    for (crit in c("BIC", "AIC")) {
      r <- best_submodels(y ~ ., data = d, family = family, criterion = crit, n_best = 10,
                          threads = 1, progress = FALSE)
      out[[sprintf("best_submodels %s, p = %d, %s", family, p, crit)]] <- values_of(r)
    }
  }
  d <- make_search_data(12, family)
  d$dup <- d$x1
  d$sum23 <- d$x2 + d$x3
  r <- best_submodels(y ~ ., data = d, family = family, n_best = 10, threads = 1,
                      progress = FALSE)
  out[[sprintf("best_submodels %s, p = 14 with aliased candidates", family)]] <- values_of(r)
  set.seed(7)
  r <- best_submodels(y ~ ., data = make_search_data(12, family), family = family, n_best = 10,
                      weights = runif(1000, 0.5, 2), threads = 1, progress = FALSE)
  out[[sprintf("best_submodels %s, p = 12, weights", family)]] <- values_of(r)
}
for (fam in list(list("Gamma log", Gamma("log"), "positive"),
                 list("binomial probit", binomial("probit"), "binary"))) {
  X <- make_design(600, 11, 5)[, -1]
  y <- response(cbind(1, X), fam[[3]], 6)
  r <- best_submodels(X, y, family = fam[[2]], n_best = 5, progress = FALSE)
  out[[sprintf("best_submodels %s, p = 10", fam[[1]])]] <- values_of(r)
}
# the further families' searches at 14 candidates, n_best = 10, on 1 and 2
# threads; the gaussian also with prior weights and an offset
for (fam in list(list("gaussian", gaussian(), "gaussian"),
                 list("Gamma log", Gamma("log"), "positive"),
                 list("binomial probit", binomial("probit"), "binary"),
                 list("binomial cloglog", binomial("cloglog"), "binary"),
                 list("inverse.gaussian log", inverse.gaussian("log"), "positive"),
                 list("negbin theta 2", MASS::negative.binomial(2), "count"))) {
  X <- make_design(800, 15, 8)[, -1]
  y <- response(cbind(1, X), fam[[3]], 9)
  for (threads in 1:2) {
    r <- best_submodels(X, y, family = fam[[2]], n_best = 10, threads = threads,
                        progress = FALSE)
    out[[sprintf("best_submodels %s, p = 14, %d thread(s)", fam[[1]], threads)]] <- values_of(r)
  }
  if (fam[[1]] == "gaussian") {
    set.seed(10)
    r <- best_submodels(X, y, family = fam[[2]], n_best = 10, weights = runif(800, 0.5, 2),
                        offset = 0.1 * X[, 5], progress = FALSE)
    out[["best_submodels gaussian, p = 14, weights and offset"]] <- values_of(r)
  }
}
saveRDS(out, args[1])
cat(length(out), "cases saved to", args[1], "\n")
