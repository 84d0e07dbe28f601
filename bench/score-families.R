# score_submodels() on families beyond the canonical Poisson and binomial
# ones against a loop of glm() (MASS::glm.nb() for "negbin") over the same
# submodels' formulas, each fit followed by logLik(), as a user would score
# them; all in one R process, the two contenders timed in alternation.
#
#   R_LIBS=/path/to/lib/with/velbrinox Rscript bench/score-families.R [--reps N] [--n N]
#
# The data: n rows (default 500), eight standard normal covariates x1..x8,
# responses of each family from a model on x1..x3.  Every subset of the
# eight terms is scored (256 submodels) on one thread.  Times are medians of
# `reps` alternating runs (default 3); the ratio is the glm() loop's time
# over score_submodels()'s.
suppressPackageStartupMessages({
  library(velbrinox)
  library(MASS)
})
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))), "common.R"))
reps <- as.integer(opt("--reps", 3L))
n <- as.integer(opt("--n", 500L))

set.seed(3)
d <- data.frame(matrix(rnorm(n * 8), n, 8, dimnames = list(NULL, paste0("x", 1:8))))
eta <- 1 + 0.4 * d$x1 - 0.3 * d$x2 + 0.2 * d$x3
d$count <- rnbinom(n, size = 2, mu = exp(eta))
d$pos <- rgamma(n, shape = 2, scale = exp(0.3 * eta) / 2)
d$gau <- eta + rnorm(n)
f_full <- ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8

cases <- list(
  list(name = "negbin (theta per submodel), BIC", response = "count", family = "negbin",
       criterion = "BIC", fit = function(f) logLik(glm.nb(f, data = d))),
  list(name = "Gamma, log link, AIC", response = "pos", family = Gamma(link = "log"),
       criterion = "AIC",
       fit = function(f) logLik(glm(f, data = d, family = Gamma(link = "log")))),
  list(name = "gaussian, BIC", response = "gau", family = gaussian(), criterion = "BIC",
       fit = function(f) logLik(glm(f, data = d, family = gaussian()))),
  list(name = "quasipoisson, QAIC", response = "count", family = quasipoisson(),
       criterion = "QAIC", fit = function(f) glm(f, data = d, family = quasipoisson())$deviance)
)

median_time <- function(f) stats::median(vapply(f, function(g) g(), 0))

cat("| case | submodels | score_submodels() | glm() loop | ratio |\n|---|---|---|---|---|\n")
for (cs in cases) {
  full <- stats::update(f_full, paste(cs$response, "~ ."))
  score <- function() {
    system.time(score_submodels(full, data = d, family = cs$family, criterion = cs$criterion,
                                progress = FALSE))[["elapsed"]]
  }
  sc <- score_submodels(full, data = d, family = cs$family, criterion = cs$criterion,
                        progress = FALSE)
  forms <- lapply(sc$submodel, function(i) submodel_formula(sc, i))
  loop <- function() {
    system.time(for (f in forms) suppressWarnings(cs$fit(f)))[["elapsed"]]
  }
  t_score <- t_loop <- numeric(reps)
  for (r in seq_len(reps)) {  # alternating
    t_score[r] <- score()
    t_loop[r] <- loop()
  }
  cat(sprintf("| %s | %d | %.3f s | %.3f s | %.1f |\n", cs$name, nrow(sc), median(t_score),
              median(t_loop), median(t_loop) / median(t_score)))
}
