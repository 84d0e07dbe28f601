# Comparison of a fit_glm() result with a glm() fit of the same model (or
# with another fit_glm() result): everything the two answer to, to `tol`
# relative.  `names = FALSE` compares without names, for references whose
# coefficients are named differently (glm(y ~ X[, -1]) for a design matrix).
expect_same_fit <- function(fit, ref, info = NULL, tol = 1e-7, names = TRUE) {
  strip <- function(v) {
    if (!names) {
      v <- unclass(v)
      names(v) <- NULL
      dimnames(v) <- NULL
    }
    v
  }
  same <- function(a, b, what) {
    expect_equal(strip(a), strip(b), tolerance = tol, label = what,
                 info = paste(info, what))
  }
  same(coef(fit), coef(ref), "coef")
  same(vcov(fit), vcov(ref, complete = TRUE), "vcov")
  same(coef(summary(fit)), coef(summary(ref)), "summary table")
  expect_equal(logLik(fit), logLik(ref), tolerance = tol, info = paste(info, "logLik"))
  same(AIC(fit), AIC(ref), "AIC")
  same(BIC(fit), BIC(ref), "BIC")
  expect_identical(nobs(fit), nobs(ref), info = paste(info, "nobs"))
  same(deviance(fit), deviance(ref), "deviance")
  same(fit$null.deviance, ref$null.deviance, "null deviance")
  expect_identical(as.integer(c(df.residual(fit), fit$df.null)),
                   as.integer(c(df.residual(ref), ref$df.null)), info = paste(info, "df"))
  same(fitted(fit), fitted(ref), "fitted")
  same(fit$pearson_stat, sum(residuals(ref, type = "pearson")^2, na.rm = TRUE), "Pearson")
  for (type in c("deviance", "pearson", "working", "response")) {
    same(residuals(fit, type = type), residuals(ref, type = type), paste(type, "residuals"))
  }
  for (type in c("link", "response")) {
    same(predict(fit, type = type), predict(ref, type = type), paste(type, "predictions"))
  }
  expect_identical(fit$converged, ref$converged, info = paste(info, "converged"))
}

# The messages of the warnings an expression gives, in order, and its value.
warnings_of <- function(expr) {
  msgs <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    msgs <<- c(msgs, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = msgs)
}

# Evaluates a call once with fit_glm() and once with glm() in its place,
# keeping non-standard arguments (subset, weights, offset) unevaluated.
fit_both <- function(call, env = parent.frame()) {
  ours <- call
  ours[[1L]] <- quote(velbrinox::fit_glm)
  theirs <- call
  theirs[[1L]] <- quote(stats::glm)
  list(fit = eval(ours, env), glm = eval(theirs, env))
}
