# The R code of a work tree against the R code of an installed build, in one
# process on the same compiled code: the build's namespace is loaded, the
# tree's R/ files are sourced (and byte-compiled, as an installed package's
# are) into an environment over it, and the two versions of the user
# functions are timed in alternation (the order rotating from round to
# round; median of the rounds, each round repeating a call for 0.3 s).  The
# results of the two are compared first (fits: every element but the family
# object, whose closures differ between two caches; tables: identical()).
# So the R layer's share is measured without the noise of two processes or
# two builds of the compiled code.  With the search workloads BranchGLM runs
# in the same rotation when it is installed (bench/common.R finds it).
#
#   R_LIBS=LIB Rscript bench/r-layer-ab.R [--tree DIR] [--what fit|search] [--rounds 9]
#                                         [--only gaussian,gamma,probit] [--threads 2]
#
# fit: fit_glm() at n = 1000, p = 5 (an intercept and 4 normal covariates),
# matrix and formula forms, for gaussian, Gamma log, binomial probit and
# logit and Poisson.  search: best_submodels() of 30 equicorrelated
# candidates (correlation 0.5, n = 1000, signals 0.3, -0.2, 0.15, -0.1 on x1..x4, as
# in bench/search-families.R but drawn from seed 2042), probit, gaussian and Gamma
# log, formula and matrix forms, n_best = 1, BIC.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))
source(file.path(bench_dir, "workloads.R"))  # r_layer_search_data(), timed()
suppressPackageStartupMessages(library(velbrinox))
tree <- normalizePath(opt("--tree", dirname(bench_dir)))
what <- opt("--what", "fit")
rounds <- as.integer(opt("--rounds", 9))
threads <- as.integer(opt("--threads", 2))
ns <- asNamespace("velbrinox")
new <- new.env(parent = ns)
for (f in list.files(file.path(tree, "R"), full.names = TRUE)) sys.source(f, envir = new)
for (nm in ls(new, all.names = TRUE)) {
  if (is.function(new[[nm]])) assign(nm, compiler::cmpfun(new[[nm]]), envir = new)
}
has_branchglm <- what == "search" && has("BranchGLM")
if (has_branchglm) suppressPackageStartupMessages(library(BranchGLM))

same_fit <- function(a, b) identical(a[names(a) != "family"], b[names(b) != "family"])

cases <- list()
if (what == "fit") {
  set.seed(1)
  n <- 1000
  p <- 5
  X <- cbind(1, matrix(rnorm(n * (p - 1)), n, p - 1))
  eta <- drop(X %*% c(1, 0.1, -0.1, 0.1, 0))
  fams <- list(gaussian = gaussian(), "Gamma log" = Gamma("log"), probit = binomial("probit"),
               logit = binomial(), poisson = poisson())
  for (nm in names(fams)) local({
    fam <- fams[[nm]]
    y <- switch(fam$family, gaussian = exp(eta) + rnorm(n, 0, 0.3),
                Gamma = rgamma(n, 2, scale = exp(eta) / 2),
                binomial = rbinom(n, 1, pnorm(eta - 1)), poisson = rpois(n, exp(eta)))
    d <- data.frame(y = y, X[, -1])
    stopifnot(same_fit(ns$fit_glm.default(X, y, family = fam),
                       new$fit_glm.default(X, y, family = fam)),
              same_fit(ns$fit_glm.formula(y ~ ., data = d, family = fam),
                       new$fit_glm.formula(y ~ ., data = d, family = fam)))
    cases[[paste(nm, "matrix")]] <<- list(
      build = function() ns$fit_glm.default(X, y, family = fam),
      tree = function() new$fit_glm.default(X, y, family = fam))
    cases[[paste(nm, "formula")]] <<- list(
      build = function() ns$fit_glm.formula(y ~ ., data = d, family = fam),
      tree = function() new$fit_glm.formula(y ~ ., data = d, family = fam))
  })
} else {
  sd <- r_layer_search_data()
  X <- sd$X
  ys <- sd$ys
  fams <- sd$fams
  peer <- list(gaussian = c("gaussian", "identity"), gamma = c("gamma", "log"),
               probit = c("binomial", "probit"))
  untimed <- function(x) { attr(x, "n_fits") <- NULL; x }
  for (nm in strsplit(opt("--only", "gaussian,gamma,probit"), ",")[[1]]) local({
    y <- ys[[nm]]
    d <- data.frame(y = y, X)
    fam <- fams[[nm]]
    Xi <- cbind("(Intercept)" = 1, X)
    fo <- y ~ .    # one formula (and environment) for both, so that their tables compare
    peer_family <- peer[[nm]][1]   # BranchGLM evaluates its arguments again, here
    peer_link <- peer[[nm]][2]
    form <- list(
      build = function() ns$best_submodels.formula(fo, data = d, family = fam, n_best = 1,
                                                   threads = threads, progress = FALSE),
      tree = function() new$best_submodels.formula(fo, data = d, family = fam, n_best = 1,
                                                   threads = threads, progress = FALSE))
    mat <- list(
      build = function() ns$best_submodels.default(Xi, y, family = fam, keep = 1, n_best = 1,
                                                   threads = threads, progress = FALSE),
      tree = function() new$best_submodels.default(Xi, y, family = fam, keep = 1, n_best = 1,
                                                   threads = threads, progress = FALSE))
    a <- form$build()
    b <- form$tree()
    stopifnot(identical(untimed(a), untimed(b)), identical(untimed(mat$build()), untimed(mat$tree())))
    if (has_branchglm) form$BranchGLM <- function() {
      BranchGLM::VariableSelection(fo, data = d, family = peer_family, link = peer_link,
                                   method = "Fisher", type = "switch branch and bound",
                                   metric = "BIC", bestmodels = 1, parallel = threads > 1,
                                   nthreads = threads, showprogress = FALSE)
    }
    cases[[paste(nm, "formula")]] <<- form
    cases[[paste(nm, "matrix")]] <<- mat
  })
}

load_start <- load_avg()
cat("Started:", format(Sys.time(), tz = "UTC", usetz = TRUE), " \n")
cat("R code of", tree, "against the build in", dirname(getNamespaceInfo(ns, "path")), " \n")
cat("BLAS:", extSoftVersion()[["BLAS"]], " \n\n")
cat("| workload | build (ms) | tree (ms) | tree / build |", if (has_branchglm) "BranchGLM (ms) | BranchGLM / tree |",
    "\n|---|---:|---:|---:|", if (has_branchglm) "---:|---:|", "\n", sep = "")
for (nm in names(cases)) {
  cs <- cases[[nm]]
  for (f in cs) f()
  k <- length(cs)
  tt <- matrix(NA_real_, rounds, k, dimnames = list(NULL, names(cs)))
  for (r in seq_len(rounds)) for (j in (seq_len(k) + r - 2L) %% k + 1L) tt[r, j] <- timed(cs[[j]])
  m <- apply(tt, 2, median) * 1e3
  cat(sprintf("| %s | %.3f | %.3f | %.3f |%s\n", nm, m[["build"]], m[["tree"]],
              m[["tree"]] / m[["build"]],
              if (k > 2) sprintf(" %.2f | %.2f |", m[[3]], m[[3]] / m[["tree"]])
              else if (has_branchglm) " | |" else ""))
}
cat("\nLoad average at the start:", load_start, "; at the end:", load_avg(), " \n")
