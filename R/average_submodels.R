#' Average over the submodels of a table
#'
#' Model averaging over the submodels of a [best_submodels()] or
#' [score_submodels()] table from a formula: each submodel is refitted with
#' [fit_glm()] and weighted by its Akaike weight under the table's
#' criterion, and the result gives averaged coefficients with unconditional
#' standard errors and confidence intervals, the importance of each term,
#' and averaged predictions.
#'
#' **Weights.** With `delta_i` the difference of model i's criterion (the
#' table's: BIC unless the search chose by AIC, or the one given as
#' `criterion`) to the smallest among the rows, `w_i = exp(-delta_i / 2)`,
#' normalised to sum to 1 over the rows. Rows without scores (rank
#' deficient or not converged) are left out; the models are kept best
#' first.
#'
#' **Refits.** The table holds the formula, the terms of each submodel and
#' the offsets, but not the data: give `data` and, through `...`, the other
#' arguments of the scoring call that shape the fit (`weights`, `subset`,
#' `na.action`), evaluated as [fit_glm()] evaluates them. Each submodel is
#' refitted from [submodel_formula()], and its criterion must equal the
#' table's (to a relative 1e-6), or the call stops: that catches data or
#' weights other than the table's.
#'
#' **Coefficients.** `coef(x, full = TRUE)` is the full average,
#' `sum_i w_i b_i` with `b_i = 0` where model i lacks the coefficient;
#' `full = FALSE` the conditional average over the models that hold it, with
#' their weights renormalised. The standard errors are Burnham and
#' Anderson's unconditional ones, `sum_i w_i sqrt(var_i + (b_i - b)^2)`
#' with `b` the average (in the full average a model without the
#' coefficient adds `w_i |b|`), and `confint()` gives `b +/- z se`. A
#' coefficient that a model cannot estimate (`NA`, an aliased column) counts
#' as absent from that model.
#'
#' **Importance** of a term: the sum of the weights of the models that hold
#' it.
#'
#' **Predictions.** `predict(x, newdata, type)` is the weighted average of
#' the models' predictions on the scale of `type` (`"link"` or
#' `"response"`).
#'
#' @param x A table from [best_submodels()] or [score_submodels()] called
#'   with a formula.
#' @param data The data the table was computed from (as given to the
#'   scoring call); may be left out when that call had none.
#' @param ... Other arguments of that call that shape the fits: `weights`,
#'   `subset`, `na.action` (not `offset`: the formulas of the table hold the
#'   offsets, see [submodel_formula()]).
#' @param criterion `"BIC"` or `"AIC"`; `NULL` takes the table's.
#' @return An object of class `"velbrinox_average"`: a list with `weights`
#'   (a data frame of the models: `submodel`, `model`, `criterion`,
#'   `delta`, `weight`), `fits` (the refits), `coefficients` (a matrix of
#'   the models' coefficients, `NA` where a model lacks one), `se` (their
#'   standard errors), `importance` and `criterion`.
#' @seealso [best_submodels()], [score_submodels()], [fit_glm()].
#' @examples
#' ins <- MASS::Insurance
#' best <- best_submodels(Claims ~ District + Group + Age + offset(log(Holders)),
#'                        data = ins, family = "poisson", n_best = 5)
#' avg <- average_submodels(best, data = ins)
#' avg
#' coef(avg)
#' coef(avg, full = FALSE)
#' confint(avg)
#' avg$importance
#' predict(avg, newdata = ins[1:3, ], type = "response")
#' @export
average_submodels <- function(x, data, ..., criterion = NULL) {
  check_scores(x)
  criterion <- criterion %||% attr(x, "criterion") %||% "BIC"
  criterion <- check_choice(criterion, "criterion", c("BIC", "AIC"))
  values <- if (criterion == "BIC") x$bic else x$aic
  rows <- which(!is.na(values))
  rows <- rows[order(values[rows], rows)]
  if (length(rows) == 0L) stop_arg("no submodel of `x` has a ", criterion, " to weight it by.")
  delta <- values[rows] - min(values[rows])
  weight <- exp(-delta / 2)
  weight <- weight / sum(weight)
  # one fit_glm() call, made from this call's own arguments so that
  # `weights`, `subset` and `offset` are evaluated as in the scoring call
  call <- match.call(expand.dots = TRUE)
  call$criterion <- NULL
  call$x <- NULL
  call[[1L]] <- fit_glm
  call$family <- table_family(x)
  env <- parent.frame()
  fits <- lapply(seq_along(rows), function(k) {
    i <- x$submodel[rows[k]]
    refit <- call
    refit$x <- submodel_formula(x, i)
    names(refit)[names(refit) == "x"] <- ""
    fit <- eval(refit, env)
    own <- if (criterion == "BIC") stats::BIC(fit) else stats::AIC(fit)
    if (abs(own - values[rows[k]]) > 1e-6 * max(1, abs(own))) {
      stop_arg("the refit of submodel ", i, " has ", criterion, " ", format(own),
               ", not the table's ", format(values[rows[k]]), ": give `average_submodels()` ",
               "the data, weights, subset and na.action of the call that made the table.")
    }
    fit
  })
  models <- data.frame(submodel = x$submodel[rows], model = x$model[rows],
                       criterion = values[rows], delta = delta, weight = weight,
                       stringsAsFactors = FALSE)
  new_average(models, fits, attr(x, "term_sets")[x$submodel[rows]], criterion)
}

new_average <- function(models, fits, term_sets, criterion) {
  coefs <- lapply(fits, stats::coef)
  # a coefficient that is not estimable in a model (NA) is absent from it
  names_all <- unique(unlist(lapply(coefs, function(b) names(b)[!is.na(b)])))
  B <- matrix(NA_real_, length(fits), length(names_all), dimnames = list(models$model, names_all))
  S <- B
  for (i in seq_along(fits)) {
    b <- coefs[[i]]
    b <- b[!is.na(b)]
    B[i, names(b)] <- b
    S[i, names(b)] <- sqrt(diag(stats::vcov(fits[[i]])))[names(b)]
  }
  terms_all <- unique(unlist(term_sets))
  importance <- vapply(terms_all, function(t) {
    sum(models$weight[vapply(term_sets, function(s) t %in% s, NA)])
  }, numeric(1))
  structure(list(weights = models, fits = fits, coefficients = B, se = S,
                 importance = sort(importance, decreasing = TRUE), criterion = criterion),
            class = "velbrinox_average")
}

# The averaged coefficients and their unconditional standard errors: full
# (absent coefficients count as 0) or conditional on the models that hold
# each coefficient.
average_table <- function(object, full) {
  w <- object$weights$weight
  B <- object$coefficients
  S <- object$se
  held <- !is.na(B)
  if (full) {
    B[!held] <- 0
    S[!held] <- 0
    W <- matrix(w, nrow(B), ncol(B))
  } else {
    W <- w * held
    W <- sweep(W, 2L, colSums(W), "/")
  }
  est <- colSums(W * B, na.rm = TRUE)
  dev <- sweep(B, 2L, est)
  se <- colSums(W * sqrt(S^2 + dev^2), na.rm = TRUE)
  z <- est / se
  cbind(Estimate = est, "Std. Error" = se, "z value" = z,
        "Pr(>|z|)" = 2 * stats::pnorm(-abs(z)))
}

#' Methods for model averages
#'
#' `coef()`, `confint()`, `predict()`, `print()`, `summary()` and broom's
#' `tidy()` of a model average made by [average_submodels()] (see there for
#' the formulas).
#'
#' @param object,x The result of [average_submodels()] (or, for `print()`,
#'   its summary).
#' @param full `TRUE` for the full average (a model without a coefficient
#'   counts it as 0), `FALSE` for the average over the models that hold it.
#' @param parm,level `confint()`: coefficients (names or numbers; all by
#'   default) and the confidence level.
#' @param newdata `predict()`: a data frame with the variables of the
#'   models; `NULL` predicts for the data of the fits.
#' @param type `predict()`: `"link"` or `"response"`, the scale that is
#'   averaged.
#' @param conf.int,conf.level `tidy()`: add the confidence intervals of
#'   `confint()`.
#' @param digits Significant digits to print.
#' @param ... Unused.
#' @return `coef()` a named vector; `confint()` a matrix with a row per
#'   coefficient; `predict()` a vector; `summary()` an object of class
#'   `"summary.velbrinox_average"` holding the `full` and `conditional`
#'   coefficient tables (estimate, unconditional standard error, z value and
#'   p-value), the models and the importance; `tidy()` a data frame (a
#'   tibble when tibble is installed) with columns `term`, `estimate`,
#'   `std.error`, `statistic`, `p.value` and optionally `conf.low`,
#'   `conf.high`.
#' @examples
#' best <- best_submodels(low ~ age + lwt + race + smoke + ht + ui,
#'                        data = MASS::birthwt, family = "binomial", n_best = 8)
#' avg <- average_submodels(best, data = MASS::birthwt)
#' summary(avg)
#' confint(avg, full = FALSE)
#' head(predict(avg, type = "response"))
#' @name velbrinox_average-methods
NULL

#' @rdname velbrinox_average-methods
#' @export
coef.velbrinox_average <- function(object, full = TRUE, ...) {
  check_no_dots(...)
  average_table(object, check_flag(full, "full"))[, "Estimate"]
}

#' @rdname velbrinox_average-methods
#' @export
confint.velbrinox_average <- function(object, parm, level = 0.95, full = TRUE, ...) {
  check_no_dots(...)
  tab <- average_table(object, check_flag(full, "full"))
  if (!missing(parm)) tab <- tab[parm, , drop = FALSE]
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level <= 0 || level >= 1) {
    stop_arg("`level` must be a number between 0 and 1.")
  }
  a <- (1 - level) / 2
  z <- stats::qnorm(1 - a)
  out <- cbind(tab[, 1L] - z * tab[, 2L], tab[, 1L] + z * tab[, 2L])
  dimnames(out) <- list(rownames(tab), paste(format(100 * c(a, 1 - a), trim = TRUE,
                                                   scientific = FALSE, digits = 3), "%"))
  out
}

#' @rdname velbrinox_average-methods
#' @export
predict.velbrinox_average <- function(object, newdata = NULL, type = c("link", "response"),
                                      ...) {
  check_no_dots(...)
  type <- check_choice(type, "type", c("link", "response"))
  # the models' warnings (such as that of a rank-deficient fit) once each
  said <- character()
  preds <- withCallingHandlers(lapply(object$fits, function(fit) {
    if (is.null(newdata)) stats::predict(fit, type = type)
    else stats::predict(fit, newdata = newdata, type = type)
  }), warning = function(w) {
    said <<- union(said, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  for (msg in said) warning(msg, call. = FALSE)
  Reduce(`+`, Map(`*`, preds, object$weights$weight))
}

#' @rdname velbrinox_average-methods
#' @export
summary.velbrinox_average <- function(object, ...) {
  check_no_dots(...)
  structure(list(full = average_table(object, TRUE), conditional = average_table(object, FALSE),
                 weights = object$weights, importance = object$importance,
                 criterion = object$criterion),
            class = "summary.velbrinox_average")
}

#' @rdname velbrinox_average-methods
#' @export
print.velbrinox_average <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  print_average_models(x, digits)
  cat("\nAveraged coefficients (full average, absent coefficients counted as 0):\n")
  print.default(format(stats::coef(x), digits = digits), print.gap = 2L, quote = FALSE)
  cat("\nImportance of the terms (sum of the weights of the models that hold them):\n")
  print.default(format(x$importance, digits = digits), print.gap = 2L, quote = FALSE)
  invisible(x)
}

#' @rdname velbrinox_average-methods
#' @export
print.summary.velbrinox_average <- function(x, digits = max(3L, getOption("digits") - 3L),
                                            ...) {
  print_average_models(x, digits)
  cat("\nFull average (absent coefficients counted as 0), unconditional standard errors:\n")
  stats::printCoefmat(x$full, digits = digits)
  cat("\nConditional average (over the models that hold each coefficient):\n")
  stats::printCoefmat(x$conditional, digits = digits)
  cat("\nImportance of the terms:\n")
  print.default(format(x$importance, digits = digits), print.gap = 2L, quote = FALSE)
  invisible(x)
}

# The heading of both prints: the models averaged and their weights.
print_average_models <- function(x, digits) {
  m <- x$weights
  cat("Average of ", nrow(m), " model", if (nrow(m) != 1L) "s", " weighted by ",
      x$criterion, " (Akaike weights exp(-delta/2))\n\n", sep = "")
  cols <- list("#" = m$submodel, format(round(m$criterion, 2), nsmall = 2),
               delta = format(round(m$delta, 2), nsmall = 2),
               weight = format(signif(m$weight, digits)))
  names(cols)[2L] <- x$criterion
  cells <- Map(function(nm, v) format(c(nm, v), justify = "right"), names(cols), cols)
  lines <- do.call(paste, c(unname(cells), list(sep = "  ")))
  cat(paste(lines, c("model", m$model), sep = "  "), sep = "\n")
}

#' @rdname velbrinox_average-methods
#' @exportS3Method generics::tidy
tidy.velbrinox_average <- function(x, conf.int = FALSE, conf.level = 0.95, full = TRUE, ...) {
  tab <- average_table(x, check_flag(full, "full"))
  out <- data.frame(term = rownames(tab), estimate = tab[, 1L], std.error = tab[, 2L],
                    statistic = tab[, 3L], p.value = tab[, 4L], stringsAsFactors = FALSE)
  if (isTRUE(conf.int)) {
    ci <- confint(x, level = conf.level, full = full)
    out$conf.low <- ci[, 1L]
    out$conf.high <- ci[, 2L]
  }
  rownames(out) <- NULL
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(out) else out
}
