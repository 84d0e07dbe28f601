# Best-subset search with the intercept one of the candidates (matrix form
# with an "(Intercept)" column and no `keep`), against the same search with
# the intercept kept in every model: time, fits and whether the search
# finished, for the families whose models without an intercept are hard to
# fit (Gamma log: glm()'s iteration converges slowly; Poisson sqrt, Gamma
# inverse and inverse gaussian 1/mu^2: no valid linear predictor without an
# intercept).  The designs of
# bench/search-families.R (n = 1000, equicorrelated candidates, rho = 0.5),
# its first p candidates, BIC, n_best = 1, one thread.  Several builds can be
# compared in one run: each is loaded in its own R process, the builds
# alternated, `--reps` times.
#
#   Rscript bench/search-intercept-candidate.R --libs /tmp/lib-a,/tmp/lib-b [options]
#
# Options: --libs L1,L2   libraries holding the builds to compare (required)
#          --reps N       alternating rounds (default 3)
#          --limit S      time limit of each search in seconds (default 20)
#          --cases c      comma-separated family:p[:p_data], family one of
#                         poisson_sqrt, gamma_log, gamma_inverse, inverse_gaussian;
#                         the data of families_search_data(p_data) (bench/workloads.R) (default 30), its first p
#                         candidates (default below)

source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
source(file.path(bench_dir, "workloads.R"))  # families_search_data()
libs <- strsplit(opt("--libs", ""), ",")[[1]]
reps <- max(1L, as.integer(opt("--reps", 3)))
limit <- as.numeric(opt("--limit", 20))
cases <- strsplit(opt("--cases", paste0("poisson_sqrt:8,poisson_sqrt:12,poisson_sqrt:16,",
                                        "poisson_sqrt:30,gamma_log:16:16,gamma_log:30,",
                                        "gamma_inverse:30,inverse_gaussian:30")), ",")[[1]]

# one build, one case, one search: printed as a line for the parent
one_run <- function() {
  a <- commandArgs(trailingOnly = TRUE)
  fam_p <- strsplit(a[2], ":")[[1]]
  p <- as.integer(fam_p[2])
  p_data <- if (length(fam_p) > 2) as.integer(fam_p[3]) else 30L
  keep <- a[3] == "keep"
  design <- if (startsWith(fam_p[1], "poisson")) "poisson" else "gamma"
  d <- families_search_data(p_data, design)
  X <- as.matrix(d[-1])
  y <- d$y
  fam <- switch(fam_p[1], poisson_sqrt = poisson("sqrt"), gamma_log = Gamma("log"),
                gamma_inverse = Gamma("inverse"), inverse_gaussian = inverse.gaussian())
  Xp <- cbind("(Intercept)" = 1, X[, seq_len(p)])
  suppressPackageStartupMessages(library(velbrinox))
  t <- system.time(r <- suppressWarnings(best_submodels(
    Xp, y, family = fam, criterion = "BIC", n_best = 1, time_limit = as.numeric(a[4]),
    progress = FALSE, keep = if (keep) "(Intercept)")))[["elapsed"]]
  cat(sprintf("%.3f %d %s %.6f %s\n", t, as.integer(attr(r, "n_fits")), attr(r, "optimal"),
              r$bic[1], gsub(" ", "", r$model[1])))
}
if (identical(commandArgs(trailingOnly = TRUE)[1], "--one")) {
  one_run()
  quit(save = "no")
}

if (!length(libs)) stop("give --libs")
load_start <- load_avg()
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rows <- list()
for (rep in seq_len(reps)) {
  for (cs in cases) {
    for (keep in c("candidate", "keep")) {
      for (lib in libs) {
        out <- system2(file.path(R.home("bin"), "Rscript"), c(script, "--one", cs, keep, limit),
                       stdout = TRUE, env = paste0("R_LIBS=", lib))
        v <- strsplit(out[length(out)], " ")[[1]]
        rows[[length(rows) + 1L]] <- data.frame(case = cs, intercept = keep, lib = lib, rep = rep,
                                               seconds = as.numeric(v[1]), fits = as.numeric(v[2]),
                                               done = v[3], bic = v[4], model = v[5])
      }
    }
  }
}
res <- do.call(rbind, rows)
agg <- aggregate(seconds ~ case + intercept + lib, res, median)
fits <- aggregate(fits ~ case + intercept + lib, res, function(x) paste(unique(x), collapse = "/"))
done <- aggregate(done ~ case + intercept + lib, res, function(x) paste(unique(x), collapse = "/"))
bic <- aggregate(bic ~ case + intercept + lib, res, function(x) paste(unique(x), collapse = "/"))
tab <- Reduce(function(a, b) merge(a, b), list(agg, fits, done, bic))
tab <- tab[order(tab$case, tab$intercept, tab$lib), ]
cat("| case | intercept | library | median s | fits | optimal | best BIC |\n|---|---|---|---:|---:|---|---|\n")
for (i in seq_len(nrow(tab))) {
  with(tab[i, ], cat(sprintf("| %s | %s | %s | %.3f | %s | %s | %s |\n", case, intercept, lib,
                             seconds, fits, done, bic)))
}
cat("\nload average (1, 5, 15 min): ", load_start, " at the start, ", load_avg(), " at the end; ",
    format(Sys.time(), tz = "UTC", usetz = TRUE), "\n", sep = "")
