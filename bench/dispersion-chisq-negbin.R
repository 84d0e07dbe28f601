# Why dispersion_test() offers no chi-square test for the negative binomial:
# how often the Pearson statistic of a negative binomial fit, referred to the
# chi-square distribution on its residual degrees of freedom (two-sided, as
# the Poisson and binomial chi-square test), rejects at 5% on negative
# binomial data (theta = 2), with theta estimated (MASS::glm.nb()) and given
# (glm(family = MASS::negative.binomial(2))).  Uses MASS only.
#
#   Rscript bench/dispersion-chisq-negbin.R
suppressMessages(library(MASS))
set.seed(1)
# one data set of n rows (an intercept, a normal and a binary covariate)
# and the two-sided chi-square p-value of its fit's Pearson statistic
sim <- function(n, theta, given) {
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  mu <- exp(0.5 + 0.4 * x1 - 0.3 * x2)
  y <- rnegbin(n, mu, theta)
  m <- if (given) {
    glm(y ~ x1 + x2, family = negative.binomial(theta))
  } else {
    suppressWarnings(glm.nb(y ~ x1 + x2))
  }
  x2s <- sum(residuals(m, "pearson")^2)
  df <- m$df.residual
  2 * min(pchisq(x2s, df), pchisq(x2s, df, lower.tail = FALSE))
}
for (given in c(TRUE, FALSE)) for (n in c(30, 100)) {
  p <- replicate(400, sim(n, 2, given))
  cat("theta", if (given) "given" else "estimated", "n", n, "rejection rate", mean(p < 0.05), "\n")
}
