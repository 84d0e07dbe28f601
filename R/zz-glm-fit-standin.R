# Temporary R implementation of the native fit entry point glm_fit_cpp(),
# computed with stats::glm.fit(); it gives the same list as the compiled one
# and goes away when that one is registered.
glm_fit_cpp <- function(problem) {
  fam <- switch(problem$family, poisson = stats::poisson(), binomial = stats::binomial(),
                stop("unknown family \"", problem$family, "\"", call. = FALSE))
  X <- problem$X
  y <- problem$y
  nobs <- nrow(X)
  p <- ncol(X)
  weights <- problem$weights
  # The caller has done what the family's initialize does (response checks,
  # cbind to proportions, weights times totals); it only sets the totals
  # that binomial()$aic reads, so that the log-likelihood uses `trials`.
  fam$initialize <- as.expression(bquote(n <- .(problem$trials)))
  mustart <- problem$mustart
  if (is.null(mustart)) {
    mustart <- if (problem$family == "poisson") y + 0.1 else (weights * y + 0.5) / (weights + 1)
  }
  control <- list(maxit = problem$maxit, epsilon = problem$epsilon)
  warnings <- character()
  collect <- function(expr) {
    withCallingHandlers(expr, warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  }
  fit <- collect(stats::glm.fit(X, y, weights = weights, start = problem$start,
                                mustart = mustart, offset = problem$offset, family = fam,
                                control = control, intercept = problem$intercept))
  null_deviance <- fit$null.deviance
  # As glm(): with an offset and an intercept, the null deviance is that of
  # the intercept-only fit with the offset.
  if (!is.null(problem$offset) && problem$intercept) {
    fit0 <- collect(stats::glm.fit(matrix(1, nobs, 1L, dimnames = list(NULL, "(Intercept)")),
                                   y, weights = weights, mustart = fit$fitted.values,
                                   offset = problem$offset, family = fam, control = control,
                                   intercept = TRUE))
    if (!fit0$converged) {
      warnings <- c(warnings, paste("fitting to calculate the null deviance did not",
                                    "converge -- increase 'maxit'?"))
    }
    null_deviance <- fit0$deviance
  }
  coef <- if (p > 0L) as.vector(fit$coefficients) else numeric(0)
  names(coef) <- colnames(X)
  rank <- as.integer(fit$rank)
  cov_unscaled <- matrix(NA_real_, p, p, dimnames = list(colnames(X), colnames(X)))
  if (rank > 0L) {
    piv <- fit$qr$pivot[seq_len(rank)]
    cov_unscaled[piv, piv] <- chol2inv(fit$qr$qr[seq_len(rank), seq_len(rank), drop = FALSE])
  }
  mu <- as.vector(fit$fitted.values)
  list(coefficients = coef,
       aliased = is.na(coef),
       rank = rank,
       cov_unscaled = cov_unscaled,
       fitted_values = mu,
       linear_predictors = as.vector(fit$linear.predictors),
       working_weights = as.vector(fit$weights),
       working_residuals = as.vector(fit$residuals),
       iter = as.integer(fit$iter),
       converged = fit$converged,
       boundary = fit$boundary,
       deviance = fit$deviance,
       null_deviance = null_deviance,
       pearson = sum(weights * (y - mu)^2 / fam$variance(mu)),
       loglik = rank - fit$aic / 2,
       nobs = as.integer(sum(weights != 0)),
       df_residual = as.integer(fit$df.residual),
       df_null = as.integer(fit$df.null),
       warnings = warnings)
}
