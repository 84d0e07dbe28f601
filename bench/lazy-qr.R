# What a fit of fit_glm() costs without the QR parts of a glm() fit (qr, R,
# effects: built only when a tool reads them) against what it cost when
# every fit built them: fit_glm(X, y) against fit_glm(X, y) followed by
# building those parts (velbrinox:::with_glm_components(), the code every
# fit ran before), with glm.fit() as a reference, timed in alternation in one
# process.
#
#   R_LIBS=LIB Rscript bench/lazy-qr.R [--family poisson] [--rounds 5]
suppressMessages(library(velbrinox))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
source(file.path(bench_dir, "workloads.R"))
family <- opt("--family", "poisson")
rounds <- as.integer(opt("--rounds", 5))
load_start <- load_avg()
ns <- asNamespace("velbrinox")
fam <- get(family, mode = "function")()
cat("| n | p | fit_glm, QR parts on access (ms) | fit_glm with QR parts built (ms) | ratio | glm.fit (ms) |\n")
cat("|---|---|---|---|---|---|\n")
for (n in c(1e3, 1e5)) {
  for (p in c(5L, 50L)) {
    d <- make_data(n, p, family, seed = 1)
    X <- d$X
    y <- d$y
    calls <- list(lazy = function() fit_glm(X, y, family = family),
                  eager = function() ns$with_glm_components(fit_glm(X, y, family = family)),
                  glm.fit = function() stats::glm.fit(X, y, family = fam))
    inner <- vapply(calls, calls_per_run, 1)
    times <- matrix(NA_real_, rounds, 3, dimnames = list(NULL, names(calls)))
    for (r in seq_len(rounds)) {
      for (j in if (r %% 2 == 1) 1:3 else 3:1) {
        times[r, j] <- time_calls(calls[[j]], inner[j]) / inner[j]
      }
    }
    med <- apply(times, 2, median) * 1e3
    cat(sprintf("| %g | %d | %.2f | %.2f | %.2f | %.2f |\n", n, p, med[["lazy"]], med[["eager"]],
                med[["eager"]] / med[["lazy"]], med[["glm.fit"]]))
  }
}
cat(sprintf("\n%s, %d rounds; load average at the start: %s; at the end: %s\n", family, rounds,
            load_start, load_avg()))
