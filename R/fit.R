#' Fit one Poisson or binomial GLM
#'
#' Fits a Poisson (log link) or binomial (logit link) generalised linear model
#' by iteratively reweighted least squares in compiled code and returns the
#' fitted means, whether the fit could be computed, and its fit statistics.
#'
#' Give either a design matrix and a response (`fit_glm(X, y, ...)`) or a
#' formula and a data frame (`fit_glm(y ~ x1 + x2, data, ...)`). The matrix is
#' used exactly as given: no intercept column is added, so include a column of
#' ones yourself. The formula is expanded with [stats::model.matrix()], so it
#' has an intercept unless it says `- 1` or `+ 0`.
#'
#' A fit that cannot be computed (no more observations than columns, or a
#' rank-deficient design) is not an error: it has `converged = FALSE` and `NaN`
#' fitted means and statistics. A fit that reaches `maxit` iterations without
#' meeting the tolerance keeps its last fitted means and reports
#' `converged = TRUE`.
#'
#' @param x A numeric design matrix (`n` rows, one per observation), or a
#'   two-sided formula `response ~ terms`.
#' @param ... Further arguments: `y` for the matrix form, `data` for the
#'   formula form, and the arguments below.
#' @param y The response: a numeric vector with one value per row of `x`;
#'   counts for `"poisson"`, values in \[0, 1\] for `"binomial"`.
#' @param data A data frame holding the variables of the formula.
#' @param family `"poisson"` or `"binomial"`.
#' @param maxit Largest number of IRLS iterations, a positive whole number.
#' @param tol Convergence tolerance on the relative change of the
#'   coefficients, a positive number.
#'
#' @return An object of class `"velbrinox_fit"`, a list with
#'   \item{fitted.values}{the fitted means, one per observation (`NaN` when
#'     the fit failed);}
#'   \item{converged}{`TRUE` when the fitter produced fitted means;}
#'   \item{pearson_stat}{the Pearson statistic of `y` against the fitted
#'     means;}
#'   \item{pearson_risk}{the Pearson statistic divided by `n` (not `n - p`);}
#'   \item{loglik}{the log-likelihood;}
#'   \item{bic}{`-2 * loglik + p * log(n)`, `p` the number of columns;}
#'   \item{nobs, ncoef, family}{`n`, `p` and the family name.}
#' @seealso [score_submodels()] to score many submodels at once,
#'   [dispersion_test()] for a test of the Pearson dispersion.
#' @examples
#' fit <- fit_glm(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
#' fit
#' head(fitted(fit))
#'
#' # the same model from a design matrix
#' X <- model.matrix(~ wool + tension, warpbreaks)
#' fit_glm(X, warpbreaks$breaks, family = "poisson")$bic
#' @export
fit_glm <- function(x, ...) {
  UseMethod("fit_glm")
}

#' @rdname fit_glm
#' @export
fit_glm.default <- function(x, y, family, maxit = 25L, tol = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family)
  X <- check_design(x)
  y <- check_response(y, nrow(X), family)
  maxit <- check_count(maxit, "maxit")
  tol <- check_tol(tol)
  glm_fit_checked(X, y, family, maxit, tol, rownames(X))
}

#' @rdname fit_glm
#' @export
fit_glm.formula <- function(x, data, family, maxit = 25L, tol = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family)
  md <- model_data(x, data, family)
  maxit <- check_count(maxit, "maxit")
  tol <- check_tol(tol)
  fit <- glm_fit_checked(md$X, md$y, family, maxit, tol, rownames(md$X))
  fit$formula <- x
  fit
}

check_no_dots <- function(...) {
  if (...length() > 0L) {
    nm <- names(list(...))
    stop_arg("unknown argument(s) ",
             if (is.null(nm)) "given without a name" else paste0("`", nm[nzchar(nm)], "`", collapse = ", "),
             "; see the help page for the arguments this function takes.")
  }
}

glm_fit_checked <- function(X, y, family, maxit, tol, obs_names) {
  res <- fast_glm_fit(X, y, family, maxit, tol)
  mu <- as.vector(res$fitted_values)
  names(mu) <- obs_names
  n <- nrow(X)
  p <- ncol(X)
  if (res$converged) {
    pearson <- pearson_stat_cpp(y, mu, family)
    loglik <- glm_loglik_cpp(y, mu, family)
    bic <- fast_glm_bic(y, mu, family, p, n)
  } else {
    pearson <- loglik <- bic <- NaN
  }
  structure(list(fitted.values = mu, converged = res$converged,
                 pearson_stat = pearson, pearson_risk = pearson / n,
                 loglik = loglik, bic = bic, nobs = n, ncoef = p, family = family),
            class = "velbrinox_fit")
}

#' @export
print.velbrinox_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("velbrinox ", x$family, " fit: ", x$nobs, " observations, ", x$ncoef, " columns",
      if (!is.null(x$formula)) paste0(" (", paste(deparse(x$formula), collapse = " "), ")"),
      "\n", sep = "")
  if (!x$converged) {
    cat("The fit could not be computed (too few observations or a rank-deficient design).\n")
    return(invisible(x))
  }
  cat("Pearson statistic:", format(x$pearson_stat, digits = digits),
      "  Pearson risk:", format(x$pearson_risk, digits = digits), "\n")
  cat("Log-likelihood:", format(x$loglik, digits = digits),
      "  BIC:", format(x$bic, digits = digits), "\n")
  invisible(x)
}

#' @export
fitted.velbrinox_fit <- function(object, ...) {
  object$fitted.values
}
