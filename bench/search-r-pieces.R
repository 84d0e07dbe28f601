# What a small best_submodels() call spends where: the whole formula and
# matrix calls, and the pieces of the formula call timed alone -- the model
# frame, model_parts() (design, response and checks), the compiled search
# (subset_search_new(): checks, the root's fits; subset_search_run(): the
# rest) and the refit of the best model -- on the installed build; the R
# code left is the whole call less these pieces.  Each figure is the median
# of `--rounds` rounds, the pieces alternated in rotation, each round
# repeating a call for 0.3 s.
#
#   R_LIBS=LIB Rscript bench/search-r-pieces.R [--only gaussian,gamma,probit]
#                                              [--threads 2] [--rounds 7]
#
# Designs: those of bench/r-layer-ab.R (n = 1000, 30 equicorrelated
# candidates, seed 2042), `y ~ .`, BIC, n_best = 1.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))
source(file.path(bench_dir, "workloads.R"))  # r_layer_search_data(), timed()
suppressPackageStartupMessages(library(velbrinox))
rounds <- as.integer(opt("--rounds", 7))
threads <- as.integer(opt("--threads", 2))
ns <- asNamespace("velbrinox")

sd <- r_layer_search_data()
X <- sd$X
n <- nrow(X)
p <- ncol(X)
ys <- sd$ys
fams <- sd$fams

# the model frame of a formula-form call, as the build makes it
frame_of <- function(call, fo, d, env) {
  if (exists("formula_model_frame", ns, inherits = FALSE)) {
    ns$formula_model_frame(call, fo, d, env)
  } else {
    ns$eval_model_frame(ns$model_frame_call(call, fo, d), env)
  }
}

load_start <- load_avg()
cat("Started:", format(Sys.time(), tz = "UTC", usetz = TRUE), " \n")
cat("Build:", dirname(getNamespaceInfo(ns, "path")), "; threads:", threads, " \n")
cat("BLAS:", extSoftVersion()[["BLAS"]], " \n\n")
cat("| family | formula call | matrix call | model frame | model_parts | search_new |",
    "search_run | refit | R code left (formula) |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n")
for (nm in strsplit(opt("--only", "gaussian,gamma,probit"), ",")[[1]]) local({
  y <- ys[[nm]]
  fam <- fams[[nm]]
  d <- data.frame(y = y, X)
  fo <- y ~ .
  Xi <- cbind("(Intercept)" = 1, X)
  env <- environment()
  call <- match.call(ns$best_submodels.formula,
                     quote(best_submodels(fo, data = d, family = fam, n_best = 1)))
  entry <- ns$check_family(fam, "search")
  mf <- frame_of(call, fo, d, env)
  parts <- ns$model_parts(mf, entry)
  problem <- ns$new_fit_problem(parts$X, parts$y, parts$weights, NULL, NULL, entry,
                                intercept = TRUE)
  m <- ncol(parts$X) - 1L
  crit <- ns$search_criterion("BIC", n, entry$family, m + 1L)
  search_new <- function() {
    ns$native_search_new(problem, as.list(2:(m + 1L)), rep(list(integer(0)), m), 1L, crit,
                         1L, m)
  }
  best <- ns$best_submodels.formula(fo, data = d, family = fam, n_best = 1, threads = threads,
                                    progress = FALSE)
  best_cols <- c(1L, 1L + match(strsplit(best$model[1], " + ", fixed = TRUE)[[1]], colnames(X)))
  calls <- list(
    formula = function() {
      ns$best_submodels.formula(fo, data = d, family = fam, n_best = 1, threads = threads,
                                progress = FALSE)
    },
    matrix = function() {
      ns$best_submodels.default(Xi, y, family = fam, keep = 1, n_best = 1, threads = threads,
                                progress = FALSE)
    },
    frame = function() frame_of(call, fo, d, env),
    parts = function() ns$model_parts(mf, entry),
    search_new = search_new,
    search = function() {
      st <- search_new()
      while (!isTRUE(ns$native_search_run(st, 0.2, threads)$done)) NULL
    },
    refit = function() ns$native_submodel_fits(problem, list(best_cols), 1L))
  k <- length(calls)
  tt <- matrix(NA_real_, rounds, k, dimnames = list(NULL, names(calls)))
  for (r in seq_len(rounds)) for (j in (seq_len(k) + r - 2L) %% k + 1L) tt[r, j] <- timed(calls[[j]])
  ms <- apply(tt, 2, median) * 1e3
  left <- ms[["formula"]] - ms[["frame"]] - ms[["parts"]] - ms[["search"]] - ms[["refit"]]
  cat(sprintf("| %s | %.2f | %.2f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f |\n", nm,
              ms[["formula"]], ms[["matrix"]], ms[["frame"]], ms[["parts"]], ms[["search_new"]],
              ms[["search"]] - ms[["search_new"]], ms[["refit"]], left))
})
cat("\nLoad average at the start:", load_start, "; at the end:", load_avg(), " \n")
