# Small fixtures shared by the tests of the user functions.

# Poisson: warpbreaks (54 rows, two factors); binomial: a 0/1 outcome built
# from mtcars so that no test needs a suggested package.
poisson_data <- function() warpbreaks

binomial_data <- function() {
  d <- mtcars
  d$cyl <- factor(d$cyl)
  d
}

pearson_of <- function(g) sum(stats::residuals(g, type = "pearson")^2)

chisq_two_sided <- function(x2, df) {
  2 * min(stats::pchisq(x2, df), stats::pchisq(x2, df, lower.tail = FALSE))
}

plot_to_null <- function(x, ...) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(x, ...)
}

# The budworm data (Venables and Ripley): 20 moths per dose and sex.
budworm_data <- function() {
  data.frame(ldose = rep(0:5, 2),
             numdead = c(1, 4, 9, 13, 18, 20, 0, 2, 6, 10, 12, 16),
             sex = factor(rep(c("M", "F"), c(6, 6))),
             total = 20)
}

# The value of `expr` and the messages of all the warnings it gave.
with_warnings <- function(expr) {
  said <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    said <<- c(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = said)
}
