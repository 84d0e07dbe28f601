#' Fit a GLM of any common family and link
#'
#' Fits a generalised linear model by iteratively reweighted least squares in
#' compiled code, with prior weights, offsets and the conventions of
#' [stats::glm()] (and, for the negative binomial with theta estimated, of
#' [MASS::glm.nb()]): the same coefficients, covariance matrix, deviances,
#' dispersion, log-likelihood, AIC and BIC, the same warnings, and the
#' methods [coef()], [vcov()], [logLik()], [AIC()], [BIC()], [nobs()],
#' [deviance()], [fitted()], [residuals()], [predict()] and [summary()].
#'
#' **Families.** The distribution, the link and the dispersion are separate:
#' binomial (links logit, probit, cloglog, cauchit, log), Poisson (log,
#' identity, sqrt), gaussian (identity, log, inverse), Gamma (inverse,
#' identity, log), inverse gaussian (1/mu^2, inverse, identity, log) and
#' negative binomial (log, sqrt, identity). The dispersion is 1 for the
#' binomial and Poisson families; it is estimated, as [stats::summary.glm()]
#' estimates it (Pearson's statistic over the residual degrees of freedom),
#' for the gaussian, Gamma, inverse gaussian, quasi-Poisson and
#' quasi-binomial families and for [MASS::negative.binomial()] with a given
#' theta (as [stats::glm()] treats that family), and it scales [vcov()] and
#' the standard errors, which then have t tests. `"negbin"` estimates theta
#' as [MASS::glm.nb()] does: theta by maximum likelihood at the fitted means
#' and the fit at that theta, in turn, until the log-likelihood and theta
#' settle; the fit then has `theta`, `SE.theta` and `twologlik`, its
#' dispersion is 1 and [logLik()] counts theta as a parameter. The quasi
#' families have no likelihood: their [logLik()], [AIC()] and [BIC()] are
#' `NA`, as for [stats::glm()].
#'
#' **Formula form.** `fit_glm(response ~ terms, data, family, ...)` builds the
#' model frame as [stats::glm()] does: `subset`, `weights` and `offset` are
#' evaluated in `data` (then in the environment of the formula), rows with
#' missing values are handled by `na.action`, and the design comes from
#' [stats::model.matrix()] (so it has an intercept unless the formula says
#' `- 1` or `+ 0`). The formula may be given as a string, and `.` stands for
#' all the other columns of `data`. Offsets given as `offset()` terms in the
#' formula and as the `offset` argument are added together.
#'
#' **Matrix form.** `fit_glm(x, y, family, ...)` takes a numeric design
#' matrix, used as it is: no intercept column is added, so include a column
#' of ones yourself. The null deviance is that of the intercept-only model
#' when `x` has a column of ones, and of the offset-only model otherwise.
#'
#' **Responses.** For the Poisson family, counts (0 or more); counts that
#' are not whole numbers give glm()'s warning, once per call, and a
#' log-likelihood of `-Inf` (as [dpois()] gives it), so that AIC and BIC are
#' `Inf`. For the negative binomial and quasi-Poisson families, counts; for
#' Gamma and inverse gaussian, positive numbers; for gaussian, any numbers.
#' For the binomial families:
#' 0/1 outcomes, a logical vector, a factor (its first level is failure, all
#' others success), proportions with the numbers of trials as `weights`, or
#' a two-column matrix `cbind(successes, failures)`. As in [stats::glm()], the
#' log-likelihood of a two-column response includes the binomial
#' coefficients, and fractional numbers of successes give a warning.
#'
#' **Weights.** Prior weights must be 0 or more, and not all 0 (an error:
#' nothing is left to fit, where glm() fails too); observations of weight 0
#' take no part in the fit and are not counted by [nobs()] (they keep their
#' fitted values). For a two-column response the weights multiply the
#' numbers of trials.
#'
#' **Convergence.** The fit stops when the relative change of the deviance,
#' `|dev - dev_old| / (|dev| + 0.1)`, falls below `epsilon`, or after `maxit`
#' iterations, when it warns that the algorithm did not converge and has
#' `converged = FALSE`. Fitted probabilities of numerically 0 or 1 (for
#' example under separation) give glm's warning as well. From mean counts
#' (or numbers of trials) of about 1e9 on, the rounding of glm's deviance
#' reaches `epsilon` times the deviance: near the maximum it changes only by
#' rounding, and [stats::glm()] often runs to `maxit`. There the deviance is
#' also formed without that rounding, and the fit has converged when this
#' one changes by less than `epsilon` (relative) or by no more than rounding
#' the fitted means to double precision can change it: `converged = TRUE`
#' means the maximum is found to the precision the means are stored in, and
#' the reported deviance is the one without rounding. The log-likelihood
#' uses the saddle-point form of the densities and is accurate at any count.
#'
#' **Aliased columns.** A design whose columns are linearly dependent (a
#' duplicated column, a level of a factor that no observation has in the
#' matrix form, an empty cell of an interaction) is fitted as [stats::glm()]
#' fits it: each column that depends on earlier ones gets an `NA`
#' coefficient, and [print()] and [summary()] name these columns.
#'
#' @param x A two-sided formula `response ~ terms` (or a string holding
#'   one), or a numeric design matrix with one row per observation.
#' @param ... Further arguments: `data` for the formula form, `y` for the
#'   matrix form, and the arguments below. Misspelt arguments are an error.
#' @param y The response of the matrix form (see Responses): a vector, a
#'   factor or a two-column matrix, one row per row of `x`.
#' @param data A data frame (or a list or an environment) holding the
#'   variables of the formula; if missing, they are taken from the
#'   environment of the formula.
#' @param family A family object, with its link: [binomial()],
#'   [poisson()], [gaussian()], [Gamma()], [inverse.gaussian()],
#'   [quasipoisson()], [quasibinomial()] or `MASS::negative.binomial(theta)`
#'   (such as `binomial(link = "probit")`), or one of the names
#'   `"binomial"`, `"poisson"`, `"gaussian"`, `"Gamma"`,
#'   `"inverse.gaussian"`, `"quasipoisson"`, `"quasibinomial"` (each with
#'   its canonical link) and `"negbin"` (negative binomial, log link, theta
#'   estimated). Other families and links are an error that lists these.
#' @param weights Prior weights, one number of 0 or more per observation.
#'   In the formula form an expression evaluated in `data`.
#' @param subset Formula form: which rows of `data` to use, an expression
#'   evaluated in `data` (a logical or index vector), as in [stats::glm()].
#' @param na.action Formula form: what to do with rows that have missing
#'   values, a function such as [stats::na.omit()] (drop them) or
#'   [stats::na.exclude()] (drop them from the fit but pad fitted values,
#'   residuals and predictions with `NA` at their places). The default is
#'   `getOption("na.action")`, as in [stats::glm()].
#' @param offset An offset, one finite number per observation, added to the
#'   linear predictor. In the formula form an expression evaluated in
#'   `data`; `offset()` terms of the formula are added to it.
#' @param start Starting values for the coefficients, one per column of the
#'   design; `NULL` starts from the response as [stats::glm()] does.
#' @param etastart,mustart Starting values of the linear predictor and of
#'   the means, one per observation (in the formula form evaluated in
#'   `data`), as [stats::glm()] takes them: `etastart` comes first, then
#'   `start`, then `mustart`. A log-binomial or an identity-link model often
#'   needs one of them.
#' @param maxit Largest number of iterations, a positive whole number (as in
#'   [stats::glm.control()]).
#' @param epsilon Convergence tolerance on the relative change of the
#'   deviance, a positive number (as in [stats::glm.control()]).
#'
#' @return An object of class `"velbrinox_fit"`, a list that holds, as a
#'   `"glm"` object does, `coefficients` (`NA` for aliased columns),
#'   `fitted.values`, `linear.predictors`, `residuals` (working residuals),
#'   `weights` (working weights), `prior.weights` (after multiplying by the
#'   numbers of trials of a two-column response), `y` (for `"binomial"` the
#'   proportions of successes), `offset`, `deviance`, `null.deviance`, `aic`,
#'   `rank`, `df.residual`, `df.null`, `iter`, `converged`, `boundary`,
#'   `family` (the [stats::family] object), and for the formula form `call`,
#'   `formula`, `terms`, `model` (the model frame), `data` (the `data` argument, or the
#'   formula's environment without one) and `na.action`. Besides:
#'   \item{aliased}{`TRUE` for each coefficient that is not estimable;}
#'   \item{cov_unscaled}{the unscaled covariance matrix of the coefficients,
#'     `NA` in aliased rows and columns;}
#'   \item{pearson_stat}{the Pearson statistic, the weighted sum of the
#'     squared Pearson residuals;}
#'   \item{pearson_risk}{the Pearson statistic divided by `nobs`;}
#'   \item{loglik, bic}{the log-likelihood and the BIC, as [logLik()] and
#'     [BIC()] give them;}
#'   \item{nobs, ncoef}{the number of observations with non-zero weight and
#'     the number of design columns.}
#' @seealso [velbrinox_fit-methods] for the methods, [score_submodels()] to
#'   score many submodels at once, [dispersion_test()] for a test of the
#'   Pearson dispersion.
#' @examples
#' fit <- fit_glm(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
#' fit
#' summary(fit)
#' BIC(fit)
#'
#' # grouped binomial data: successes and failures, or proportions with weights
#' budworm <- data.frame(ldose = rep(0:5, 2),
#'                       dead = c(1, 4, 9, 13, 18, 20, 0, 2, 6, 10, 12, 16),
#'                       sex = factor(rep(c("M", "F"), c(6, 6))))
#' fit_glm(cbind(dead, 20 - dead) ~ sex + ldose, data = budworm, family = binomial())
#' fit_glm(dead / 20 ~ sex + ldose, data = budworm, weights = rep(20, 12),
#'         family = "binomial")
#'
#' # an offset, with rows chosen by subset =
#' fit_glm(breaks ~ tension + offset(log(rep(2, 54))), data = warpbreaks,
#'         subset = wool == "A", family = "poisson")
#'
#' # the same model as fit, from a design matrix
#' X <- model.matrix(~ wool + tension, warpbreaks)
#' coef(fit_glm(X, warpbreaks$breaks, family = "poisson"))
#' @export
fit_glm <- function(x, ...) {
  UseMethod("fit_glm")
}

#' @rdname fit_glm
#' @export
fit_glm.default <- function(x, y, family, weights = NULL, offset = NULL, start = NULL,
                            etastart = NULL, mustart = NULL, maxit = 25L, epsilon = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family, "fit")
  if (missing(y)) stop_arg("`y` is missing: give the response, one value per row of `x`.")
  parts <- matrix_parts(x, y, family, weights, offset)
  start <- check_start(start, parts$names)
  control <- check_control(maxit, epsilon)
  fit <- glm_fit_checked(parts, start, family, control, parts$obs_names,
                         check_offset(etastart, nrow(parts$X), "`etastart`"),
                         check_offset(mustart, nrow(parts$X), "`mustart`"))
  call <- match.call()
  call[[1L]] <- quote(fit_glm)
  names(call)[names(call) == "x"] <- ""
  fit$call <- call
  fit
}

#' @rdname fit_glm
#' @export
fit_glm.formula <- function(x, data, family, weights, subset, na.action, offset,
                            start = NULL, etastart, mustart, maxit = 25L, epsilon = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family, "fit")
  formula <- check_formula(x)
  if (!missing(data)) check_data(data)
  control <- check_control(maxit, epsilon)
  call <- match.call()
  mf <- formula_model_frame(call, formula, if (!missing(data)) data, parent.frame())
  parts <- model_parts(mf, family)
  start <- check_start(start, parts$names)
  n <- nrow(mf)
  fit <- glm_fit_checked(parts, start, family, control, parts$obs_names,
                         check_offset(stats::model.extract(mf, "etastart"), n, "`etastart`"),
                         check_offset(stats::model.extract(mf, "mustart"), n, "`mustart`"))
  call[[1L]] <- quote(fit_glm)
  call$x <- formula
  names(call)[names(call) == "x"] <- ""
  fit$call <- call
  fit$formula <- formula
  fit$terms <- parts$terms
  fit$model <- mf
  # as glm(): the data, or the formula's environment where none was given
  # (tools such as insight read variables from it)
  fit$data <- if (missing(data)) environment(formula) else data
  fit$na.action <- parts$na.action
  fit$xlevels <- stats::.getXlevels(parts$terms, mf)
  fit$contrasts <- parts$contrasts
  fit
}

#' @rdname fit_glm
#' @export
fit_glm.character <- function(x, ...) {
  with_formula_string(match.call(), x, fit_glm, parent.frame())
}

# Runs the native fitter on a checked design and response and builds the
# user's result.
glm_fit_checked <- function(parts, start, family, control, obs_names, etastart = NULL,
                            mustart = NULL) {
  problem <- problem_of(parts, family, control, start, mustart = mustart, etastart = etastart)
  res <- native_glm_fit(problem)
  for (w in res$warnings) warning(w, call. = FALSE)
  new_velbrinox_fit(res, problem, obs_names, family)
}

# The dispersion of a fit, decided here only, as summary.glm() decides it:
# 1 for the families whose dispersion is fixed (and the negative binomial
# with theta estimated, as summary.negbin()), otherwise Pearson's X2 at the
# last iteration over the residual degrees of freedom (NaN without any).
# `x2` is working_pearson_cpp()'s: sum(working weights * working
# residuals^2) as R's sum() forms it, over the rows of positive weight where
# the sum over all rows is not a number.
fit_dispersion <- function(fam, x2, df_residual) {
  if (fam$dispersion != "estimated") return(1)
  if (df_residual <= 0) return(NaN)
  x2 / df_residual
}

new_velbrinox_fit <- function(res, problem, obs_names, fam = problem_family(problem)) {
  # (without names, nothing to set: setting NULL names would copy the vector)
  per_obs <- if (is.null(obs_names)) as.vector else function(v) {
    v <- as.vector(v)
    names(v) <- obs_names
    v
  }
  coef_names <- problem$names %||% colnames(problem$X)
  coef <- as.vector(res$coefficients)
  names(coef) <- coef_names
  aliased <- as.vector(res$aliased)
  names(aliased) <- coef_names
  cov <- res$cov_unscaled
  dimnames(cov) <- list(coef_names, coef_names)
  working_residuals <- per_obs(res$working_residuals)
  rank <- as.integer(res$rank)
  # NA for the quasi families, which have no likelihood (as glm())
  loglik <- if (fam$likelihood) as.double(res$loglik) else NA_real_
  # parameters of the likelihood: the coefficients and the scale or theta
  # estimated with them (logLik() of glm() and glm.nb()); of storage type
  # double where glm's counts a scale (rank + 1), integer where glm.nb's
  # counts theta (rank + 1L), as theirs
  df_loglik <- rank + if (fam$dispersion == "estimated") as.double(fam$extra_df) else fam$extra_df
  working <- working_pearson_cpp(res$working_weights, res$working_residuals)
  # as logLik.glm: observations with a working residual (not NA)
  n_loglik <- working$n_resid
  theta <- res$theta %||% fam$theta
  fit <- list(
    coefficients = coef, aliased = aliased, rank = rank, cov_unscaled = cov,
    fitted.values = per_obs(res$fitted_values),
    linear.predictors = per_obs(res$linear_predictors),
    residuals = working_residuals,
    weights = per_obs(res$working_weights),
    prior.weights = per_obs(problem$weights),
    y = per_obs(problem$y),
    offset = problem$offset,
    deviance = res$deviance, null.deviance = res$null_deviance,
    aic = -2 * loglik + 2 * df_loglik,
    iter = as.integer(res$iter), converged = res$converged, boundary = res$boundary,
    df.residual = res$df_residual, df.null = res$df_null,
    family = family_object(fam, theta),
    dispersion = fit_dispersion(fam, working$x2, res$df_residual),
    dispersion_estimated = fam$dispersion == "estimated",
    control = list(maxit = problem$maxit, epsilon = problem$epsilon),
    pearson_stat = res$pearson, pearson_risk = res$pearson / res$nobs,
    loglik = loglik, df_loglik = df_loglik, bic = -2 * loglik + df_loglik * log(n_loglik),
    nobs = res$nobs, n_loglik = n_loglik, ncoef = ncol(problem$X), problem = problem,
    method = "glm.fit")
  # a fit with an estimated theta is also of glm.nb()'s class, so that
  # MASS's methods for it (extractAIC(), simulate(), ...) answer on it
  class(fit) <- c("velbrinox_fit", if (!is.null(res$theta)) "negbin", "glm", "lm")
  if (!is.null(res$theta)) {
    # as glm.nb()'s fit
    fit$theta <- res$theta
    fit$SE.theta <- res$SE_theta
    fit$twologlik <- 2 * loglik
  }
  fit
}

#' Methods for fits of `fit_glm()`
#'
#' A fit of [fit_glm()] answers the generic functions of package stats as a
#' [stats::glm()] fit of its family does (a [MASS::glm.nb()] fit for
#' `family = "negbin"`): [coef()], [vcov()], [logLik()] (and so
#' [AIC()] and [BIC()]), [nobs()], [deviance()], [df.residual()], [fitted()],
#' [residuals()], [weights()], [predict()], [summary()], [family()],
#' [formula()], [model.frame()] and [terms()] (the last three for fits from a
#' formula). With `na.action = na.exclude`, fitted values, residuals and
#' predictions are padded with `NA` for the excluded rows.
#'
#' `vcov()` has `NA` rows and columns for aliased coefficients, as
#' `vcov(<glm>, complete = TRUE)`; it is scaled by the fit's dispersion
#' (`fit$dispersion`: 1, or estimated as [stats::summary.glm()] estimates it,
#' see [fit_glm()]). `logLik()` has the attributes `df` (the rank of the
#' design, plus one for the scale of the gaussian, Gamma and inverse gaussian
#' families and for an estimated theta) and `nobs`, as `logLik(<glm>)`; it is
#' `NA` for the quasi families. The coefficient table of `summary()` equals
#' that of [stats::summary.glm()]: estimate, standard error, z value (t
#' value when the dispersion is estimated) and two-sided p-value of each
#' estimable coefficient.
#'
#' `predict()` with `newdata` evaluates the model's variables and offsets
#' (`offset()` terms and the `offset` argument of the fit) in `newdata`, as
#' [stats::predict.glm()] does. For a fit from a design matrix, `newdata` is
#' a design matrix with the same columns and offsets are given as `offset`.
#' `predict(type = "terms")` (fits from a formula) gives what
#' [stats::predict.glm()] gives: a matrix of each term's part of the linear
#' predictor, centred at the columns' means in the data of the fit when the
#' model has an intercept (attribute `"constant"`: the linear predictor at
#' those means, without offsets), with `se.fit` their standard errors.
#'
#' @param object,x,formula A fit of [fit_glm()] (or, for `print()`, its summary).
#' @param complete `vcov()`: include aliased coefficients (as `NA` rows and
#'   columns).
#' @param type `residuals()`: `"deviance"`, `"pearson"`, `"working"` or
#'   `"response"`. `predict()`: `"link"` (the linear predictor),
#'   `"response"` (the fitted means) or `"terms"` (each term's part of the
#'   linear predictor). `weights()`: `"prior"` or `"working"`.
#' @param terms `predict(type = "terms")`: the terms to return (labels),
#'   `NULL` for all.
#' @param newdata `predict()`: a data frame with the variables of the model
#'   (fits from a formula) or a design matrix (fits from a matrix); `NULL`
#'   gives the predictions for the data of the fit.
#' @param na.action `predict()`: what to do with missing values in
#'   `newdata`; the default [stats::na.pass()] predicts `NA` for them.
#' @param offset `predict()` for a fit from a design matrix: the offsets of
#'   the rows of `newdata` (by default 0).
#' @param digits Number of significant digits to print.
#' @param signif.stars Mark the p-values with stars, as
#'   [stats::printCoefmat()] does.
#' @param ... Unused; unknown arguments are an error.
#' @return `vcov()` a matrix, `logLik()` an object of class `"logLik"`,
#'   `nobs()` the number of observations with non-zero weight, `fitted()`,
#'   `residuals()`, `weights()` and `predict()` named vectors, `summary()` an
#'   object of class `"summary.velbrinox_fit"` whose `coefficients` is the
#'   coefficient table; the print methods return their argument invisibly.
#' @examples
#' fit <- fit_glm(cbind(ncases, ncontrols) ~ agegp + alcgp, data = esoph,
#'                family = "binomial")
#' coef(summary(fit))
#' c(AIC = AIC(fit), BIC = BIC(fit), nobs = nobs(fit))
#' head(residuals(fit, type = "pearson"))
#' predict(fit, newdata = esoph[1:3, ], type = "response")
#' @name velbrinox_fit-methods
NULL

#' @rdname velbrinox_fit-methods
#' @export
print.velbrinox_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("velbrinox ", x$family$family, " GLM (", x$family$link, " link): ", x$nobs,
      " observation", if (x$nobs != 1L) "s", ", ", x$ncoef, " coefficient",
      if (x$ncoef != 1L) "s", "\n", sep = "")
  if (!is.null(x$call)) {
    cat("\nCall:  ", paste(deparse(x$call), sep = "\n", collapse = "\n"), "\n", sep = "")
  }
  if (length(x$coefficients) > 0L) {
    cat("\nCoefficients:\n")
    print.default(format(x$coefficients, digits = digits), print.gap = 2L, quote = FALSE)
  } else {
    cat("\nNo coefficients\n")
  }
  print_aliased(x$aliased)
  cat("\nDegrees of Freedom: ", x$df.null, " Total (i.e. Null);  ", x$df.residual,
      " Residual\n", sep = "")
  mess <- stats::naprint(x$na.action)
  if (nzchar(mess)) cat("  (", mess, ")\n", sep = "")
  cat("Null Deviance:     ", format(signif(x$null.deviance, digits)),
      "\nResidual Deviance: ", format(signif(x$deviance, digits)),
      "\tAIC: ", format(signif(x$aic, digits)),
      "\nPearson statistic: ", format(signif(x$pearson_stat, digits)),
      "\tBIC: ", format(signif(x$bic, digits)), "\n", sep = "")
  print_convergence(x)
  invisible(x)
}

print_aliased <- function(aliased) {
  if (any(aliased)) {
    k <- sum(aliased)
    cat(k, if (k == 1L) " coefficient is" else " coefficients are",
        " not defined because of singularities (aliased columns): ",
        paste(names(aliased)[aliased], collapse = ", "), "\n", sep = "")
  }
}

print_convergence <- function(x) {
  if (!x$converged) {
    cat("The fit did not converge in ", x$iter, " iteration", if (x$iter != 1L) "s",
        " (maxit = ", x$control$maxit, ").\n", sep = "")
  }
  if (isTRUE(x$boundary)) cat("The fit stopped at a boundary value.\n")
}

#' @rdname velbrinox_fit-methods
#' @export
summary.velbrinox_fit <- function(object, ...) {
  check_no_dots(...)
  keep <- !object$aliased
  est <- object$coefficients[keep]
  covmat <- object$cov_unscaled[keep, keep, drop = FALSE]
  dispersion <- object$dispersion
  se <- sqrt(diag(covmat) * dispersion)
  stat <- est / se
  df_r <- object$df.residual
  table <- if (!object$dispersion_estimated) {
    cbind(est, se, stat, 2 * stats::pnorm(-abs(stat)))
  } else if (df_r > 0) {
    cbind(est, se, stat, 2 * stats::pt(-abs(stat), df_r))
  } else {
    cbind(est, NaN, NaN, NaN)
  }
  dimnames(table) <- list(names(est), c("Estimate", "Std. Error",
                                        if (object$dispersion_estimated) c("t value", "Pr(>|t|)")
                                        else c("z value", "Pr(>|z|)")))
  fields <- c("call", "formula", "family", "deviance", "aic", "df.residual", "null.deviance",
              "df.null", "iter", "converged", "boundary", "control", "na.action",
              "pearson_stat", "loglik", "bic", "nobs", "dispersion", "theta", "SE.theta",
              "twologlik")
  out <- lapply(stats::setNames(nm = fields), function(f) object[[f]])
  out$deviance.resid <- stats::residuals(object, type = "deviance")
  out$coefficients <- table
  out$aliased <- object$aliased
  out$df <- c(object$rank, object$df.residual, length(object$aliased))
  out$cov.unscaled <- covmat
  out$cov.scaled <- covmat * dispersion
  class(out) <- "summary.velbrinox_fit"
  out
}

#' @rdname velbrinox_fit-methods
#' @export
print.summary.velbrinox_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                        signif.stars = getOption("show.signif.stars"), ...) {
  if (!is.null(x$call)) {
    cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"), "\n", sep = "")
  }
  aliased <- x$aliased
  if (length(aliased) == 0L) {
    cat("\nNo Coefficients\n")
  } else {
    nsingular <- sum(aliased)
    if (nsingular > 0L) {
      cat("\nCoefficients: (", nsingular, " not defined because of singularities)\n", sep = "")
    } else {
      cat("\nCoefficients:\n")
    }
    coefs <- matrix(NA_real_, length(aliased), 4L,
                    dimnames = list(names(aliased), colnames(x$coefficients)))
    coefs[!aliased, ] <- x$coefficients
    stats::printCoefmat(coefs, digits = digits, signif.stars = signif.stars,
                        na.print = "NA")
  }
  print_aliased(aliased)
  cat("\n(Dispersion parameter for ", x$family$family, " family taken to be ",
      format(x$dispersion), ")\n\n",
      "    Null deviance: ", format(x$null.deviance, digits = max(5L, digits + 1L)),
      "  on ", x$df.null, "  degrees of freedom\n",
      "Residual deviance: ", format(x$deviance, digits = max(5L, digits + 1L)),
      "  on ", x$df.residual, "  degrees of freedom\n", sep = "")
  mess <- stats::naprint(x$na.action)
  if (nzchar(mess)) cat("  (", mess, ")\n", sep = "")
  cat("AIC: ", format(x$aic, digits = max(4L, digits + 1L)),
      "    BIC: ", format(x$bic, digits = max(4L, digits + 1L)),
      "    Pearson statistic: ", format(x$pearson_stat, digits = max(4L, digits + 1L)),
      "\n\nNumber of Fisher Scoring iterations: ", x$iter, "\n", sep = "")
  if (!is.null(x$theta)) {
    # as summary.negbin() prints them
    cat("\n              Theta: ", format(round(x$theta, digits)),
        "\n          Std. Err.: ", format(round(x$SE.theta, digits)),
        "\n 2 x log-likelihood: ", format(round(x$twologlik, digits)), "\n", sep = "")
  }
  print_convergence(x)
  cat("\n")
  invisible(x)
}

#' @rdname velbrinox_fit-methods
#' @export
vcov.velbrinox_fit <- function(object, complete = TRUE, ...) {
  check_no_dots(...)
  complete <- check_flag(complete, "complete")
  cov <- object$cov_unscaled * object$dispersion
  if (complete) cov else cov[!object$aliased, !object$aliased, drop = FALSE]
}

#' @rdname velbrinox_fit-methods
#' @export
logLik.velbrinox_fit <- function(object, ...) {
  check_no_dots(...)
  structure(object$loglik, nobs = object$n_loglik, df = object$df_loglik, class = "logLik")
}

#' @rdname velbrinox_fit-methods
#' @export
nobs.velbrinox_fit <- function(object, ...) {
  object$nobs
}

#' @rdname velbrinox_fit-methods
#' @export
fitted.velbrinox_fit <- function(object, ...) {
  stats::napredict(object$na.action, object$fitted.values)
}

#' @rdname velbrinox_fit-methods
#' @export
residuals.velbrinox_fit <- function(object, type = c("deviance", "pearson", "working", "response"),
                                    ...) {
  check_no_dots(...)
  type <- check_choice(type, "type", c("deviance", "pearson", "working", "response"))
  y <- object$y
  mu <- object$fitted.values
  wts <- object$prior.weights
  res <- switch(type,
    deviance = if (object$df.residual > 0) {
      d <- sqrt(pmax(object$family$dev.resids(y, mu, wts), 0))
      ifelse(y > mu, d, -d)
    } else {
      rep.int(0, length(mu))
    },
    pearson = (y - mu) * sqrt(wts) / sqrt(object$family$variance(mu)),
    working = object$residuals,
    response = y - mu)
  stats::naresid(object$na.action, res)
}

#' @rdname velbrinox_fit-methods
#' @export
weights.velbrinox_fit <- function(object, type = c("prior", "working"), ...) {
  check_no_dots(...)
  type <- check_choice(type, "type", c("prior", "working"))
  res <- if (type == "prior") object$prior.weights else object$weights
  stats::naresid(object$na.action, res)
}

#' @rdname velbrinox_fit-methods
#' @export
family.velbrinox_fit <- function(object, ...) {
  object$family
}

#' @rdname velbrinox_fit-methods
#' @export
formula.velbrinox_fit <- function(x, ...) {
  if (is.null(x$terms) && !is.null(x$formula)) return(x$formula)
  form <- formula_fit_terms(x, "formula")
  out <- stats::formula(form)
  environment(out) <- environment(x$formula)
  out
}

#' @rdname velbrinox_fit-methods
#' @export
terms.velbrinox_fit <- function(x, ...) {
  formula_fit_terms(x, "terms")
}

#' @rdname velbrinox_fit-methods
#' @export
model.frame.velbrinox_fit <- function(formula, ...) {
  if (is.null(formula$model)) formula_fit_terms(formula, "model frame")
  formula$model
}

formula_fit_terms <- function(x, what) {
  if (is.null(x$terms)) {
    if (!is.null(x$formula)) {
      stop_arg("this refit is on columns that its formula does not give (coded as in the ",
               "full model), so it has no ", what, "; fit its formula to have one.")
    }
    stop_arg("this fit was made from a design matrix, so it has no ", what, "; ",
             "fit it from a formula to have one.")
  }
  x$terms
}

#' @rdname velbrinox_fit-methods
#' @export
predict.velbrinox_fit <- function(object, newdata = NULL,
                                  type = c("link", "response", "terms"),
                                  na.action = stats::na.pass, offset = NULL,
                                  se.fit = FALSE, dispersion = NULL, terms = NULL, ...) {
  check_no_dots(...)
  type <- check_choice(type, "type", c("link", "response", "terms"))
  se.fit <- check_flag(se.fit, "se.fit")
  if (type == "terms") {
    if (!is.null(offset)) {
      stop_arg("`offset` is only for fits from a design matrix; `type = \"terms\"` leaves ",
               "offsets out.")
    }
    return(predict_terms(object, newdata, na.action, se.fit, dispersion, terms))
  }
  if (is.null(newdata)) {
    if (!is.null(offset)) {
      stop_arg("`offset` is for predictions on `newdata`; without `newdata` the ",
               "predictions use the offsets of the fit.")
    }
    if (se.fit) {
      return(prediction_se(object, object$problem$X[, !object$aliased, drop = FALSE],
                           object$linear.predictors, type, dispersion, object$na.action))
    }
    out <- if (type == "link") object$linear.predictors else object$fitted.values
    return(stats::napredict(object$na.action, out))
  }
  beta <- object$coefficients
  keep <- !object$aliased
  if (is.null(object$terms)) {
    X <- check_newdata(newdata, names(beta), from_formula = FALSE)
    off <- check_offset(offset, nrow(X)) %||% 0
  } else {
    if (!is.null(offset)) {
      stop_arg("`offset` is only for fits from a design matrix; a fit from a formula ",
               "takes its offsets from `newdata` (its offset() terms and `offset` argument).")
    }
    check_newdata(newdata, names(beta), from_formula = TRUE)
    X <- newdata_design(object, newdata, na.action)
    off <- attr(X, "offset")
  }
  if (any(!keep)) warning("prediction from a rank-deficient fit may be misleading", call. = FALSE)
  eta <- drop(X[, keep, drop = FALSE] %*% beta[keep]) + off
  if (se.fit) return(prediction_se(object, X[, keep, drop = FALSE], eta, type, dispersion))
  if (type == "response") eta <- object$family$linkinv(eta)
  eta
}

# predict(type = "terms"): what predict.glm() gives on the glm object the
# fit mirrors (its QR gives the pivoting and the standard errors).
predict_terms <- function(object, newdata, na.action, se.fit, dispersion, terms) {
  need_formula(object, "predict(type = \"terms\")")
  g <- as_glm(object, "predict(type = \"terms\")")
  dispersion <- dispersion %||% object$dispersion
  if (is.null(newdata)) {
    return(stats::predict.glm(g, type = "terms", se.fit = se.fit, dispersion = dispersion,
                              terms = terms, na.action = na.action))
  }
  check_newdata(newdata, names(object$coefficients), from_formula = TRUE)
  stats::predict.glm(g, newdata, type = "terms", se.fit = se.fit, dispersion = dispersion,
                     terms = terms, na.action = na.action)
}

# The design of `newdata` for a fit from a formula, with its offsets (the
# offset() terms and the `offset` argument of the fit, evaluated in
# `newdata`) as attribute "offset".
newdata_design <- function(object, newdata, na.action) {
  tt <- object$terms
  env <- environment(tt)
  Terms <- stats::delete.response(tt)
  in_newdata <- function(expr) {
    tryCatch(expr, error = function(e) {
      msg <- conditionMessage(e)
      hit <- regmatches(msg, regexec("object '(.*)' not found", msg))[[1L]]
      if (length(hit) == 2L) {
        stop_arg("`newdata` has no variable ", quote_names(hit[2L]),
                 ", which the model needs; give a data frame with the variables of the fit.")
      }
      stop_arg("cannot evaluate the model on `newdata`: ", msg)
    })
  }
  m <- in_newdata(stats::model.frame(Terms, newdata, na.action = na.action,
                                     xlev = object$xlevels))
  cl <- attr(Terms, "dataClasses")
  if (!is.null(cl)) in_newdata(stats::.checkMFClasses(cl, m))
  X <- stats::model.matrix(Terms, m, contrasts.arg = object$contrasts)
  off <- rep(0, nrow(X))
  term_offset <- stats::model.offset(m)
  if (!is.null(term_offset)) off <- off + term_offset
  if (!is.null(object$call$offset)) {
    off <- off + in_newdata(eval(object$call$offset, newdata, env))
  }
  attr(X, "offset") <- check_offset(off, nrow(X), "the offset of `newdata`")
  X
}
