#' Test the Pearson dispersion of a Poisson or binomial GLM
#'
#' Tests whether the dispersion of a model -- its Pearson statistic `X2`
#' divided by its residual degrees of freedom, the dispersion that
#' [summary.glm()] reports -- is compatible with 1, as the Poisson and
#' binomial families assume. Too large a dispersion points to overdispersion,
#' too small a one to underdispersion; the test is two-sided.
#'
#' With `method = "chi-square"`, `X2` is referred to the chi-square
#' distribution with the residual degrees of freedom, and the p-value is
#' `2 * min(P(chi2 <= X2), P(chi2 >= X2))`.
#'
#' With `method = "bootstrap"` (a parametric bootstrap), `B` responses are
#' drawn from the fitted model -- Poisson counts with the fitted means, or
#' binomial successes out of each observation's trials with the fitted
#' probabilities -- and the model is refitted to each (from the fitted
#' coefficients). With `D` the observed dispersion and `D*` those of the `B'`
#' refits that succeeded, the p-value is
#' `min(1, 2 * min((1 + #{D* >= D}) / (B' + 1), (1 + #{D* <= D}) / (B' + 1)))`.
#' Refits that fail, do not converge or lose rank are left out of the p-value
#' and counted in the result (`failed`). Because the replicates come from the
#' model under test, the test holds its size where the chi-square
#' approximation does not (small counts, few trials). The draws come from R's
#' random-number stream, so [set.seed()] makes the result reproducible; the
#' p-value and the stream afterwards do not depend on `threads` or
#' `chunk_size`.
#'
#' The replicates run in chunks (`chunk_size`); a progress bar moves between
#' them, and the test can be interrupted (Ctrl-C, Esc) at any time.
#'
#' @inheritParams fit_glm
#' @param x A numeric design matrix (no intercept is added), a two-sided
#'   formula `response ~ terms`, or a fit of [fit_glm()].
#' @param ... Further arguments: `y` for the matrix form, `data` for the
#'   formula form, and the arguments below.
#' @param method `"chi-square"` or `"bootstrap"`.
#' @param B Number of bootstrap replicates, a positive whole number (used by
#'   the bootstrap only).
#' @param threads Number of threads for the bootstrap refits, a positive whole
#'   number. The result does not depend on it.
#' @param progress Show a progress bar for the bootstrap (`TRUE` or `FALSE`;
#'   on in interactive sessions).
#' @param chunk_size Replicates per call of the compiled code (`NULL`: chosen
#'   from `B`).
#'
#' @return An object of class `"htest"`: the dispersion `X2 / df` as its
#'   statistic, the residual degrees of freedom (chi-square) or the number of
#'   replicates (bootstrap) as its parameter, the p-value, and `failed`, the
#'   number of bootstrap refits left out.
#' @seealso [fit_glm()], [score_submodels()].
#' @examples
#' dispersion_test(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
#'
#' set.seed(1)
#' dispersion_test(breaks ~ wool + tension, data = warpbreaks, family = "poisson",
#'                 method = "bootstrap", B = 199)
#'
#' # grouped binomial data, and a fit tested after the fact
#' fit <- fit_glm(cbind(ncases, ncontrols) ~ agegp + alcgp, data = esoph,
#'                family = "binomial")
#' dispersion_test(fit)
#' @export
dispersion_test <- function(x, ...) {
  UseMethod("dispersion_test")
}

#' @rdname dispersion_test
#' @export
dispersion_test.default <- function(x, y, family, weights = NULL, offset = NULL,
                                    method = "chi-square", B = 999L, threads = 1L,
                                    progress = interactive(), chunk_size = NULL,
                                    maxit = 25L, epsilon = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family)
  settings <- check_run_settings(method, B, threads, progress, chunk_size)
  control <- check_control(maxit, epsilon)
  if (missing(y)) stop_arg("`y` is missing: give the response, one value per row of `x`.")
  data_name <- paste0("design matrix ", deparse1(substitute(x)), " and response ",
                      deparse1(substitute(y)))
  parts <- matrix_parts(x, y, family, weights, offset)
  dispersion_test_problem(problem_of(parts, family, control), settings, data_name)
}

#' @rdname dispersion_test
#' @export
dispersion_test.formula <- function(x, data, family, weights, subset, na.action, offset,
                                    method = "chi-square", B = 999L, threads = 1L,
                                    progress = interactive(), chunk_size = NULL,
                                    maxit = 25L, epsilon = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family)
  formula <- check_formula(x)
  if (!missing(data)) check_data(data)
  settings <- check_run_settings(method, B, threads, progress, chunk_size)
  control <- check_control(maxit, epsilon)
  parts <- formula_parts(match.call(), formula, family, parent.frame())
  dispersion_test_problem(problem_of(parts, family, control), settings, deparse1(formula))
}

#' @rdname dispersion_test
#' @export
dispersion_test.velbrinox_fit <- function(x, method = "chi-square", B = 999L, threads = 1L,
                                          progress = interactive(), chunk_size = NULL, ...) {
  check_no_dots(...)
  settings <- check_run_settings(method, B, threads, progress, chunk_size)
  data_name <- if (!is.null(x$formula)) deparse1(x$formula) else deparse1(substitute(x))
  dispersion_test_problem(x$problem, settings, data_name)
}

#' @rdname dispersion_test
#' @export
dispersion_test.character <- function(x, ...) {
  with_formula_string(match.call(), x, dispersion_test, parent.frame())
}

# The test of the model of a fit problem.
dispersion_test_problem <- function(problem, settings, data_name) {
  fit <- native_glm_fit(problem)
  for (w in fit$warnings) warning(w, call. = FALSE)
  x2 <- fit$pearson
  df <- fit$df_residual
  if (df < 1L) {
    stop_arg("the model has no residual degrees of freedom (", fit$nobs,
             " observations, rank ", fit$rank, "), so its dispersion cannot be tested.")
  }
  dispersion <- x2 / df
  failed <- 0L
  if (settings$method == "chi-square") {
    pval <- chisq_two_sided(x2, df)
    parameter <- c(df = as.double(df))
    label <- "Chi-square test of the Pearson dispersion"
  } else {
    boot <- boot_dispersion(problem, seq_len(ncol(problem$X)), fit, settings)
    pval <- boot$p.value
    failed <- boot$failed
    parameter <- c(B = settings$B)
    label <- "Parametric bootstrap test of the Pearson dispersion"
  }
  structure(list(statistic = c(dispersion = dispersion), parameter = parameter,
                 p.value = pval, null.value = c(dispersion = 1),
                 alternative = "two.sided",
                 method = paste0(label, " (", problem$family, " GLM)"),
                 data.name = data_name, failed = failed),
            class = "htest")
}

# Two-sided chi-square p-value of Pearson statistics x2 on df degrees of
# freedom (NA where df < 1).
chisq_two_sided <- function(x2, df) {
  ok <- !is.na(x2) & !is.na(df) & df >= 1
  p <- rep(NA_real_, length(x2))
  p[ok] <- 2 * pmin(stats::pchisq(x2[ok], df[ok]),
                    stats::pchisq(x2[ok], df[ok], lower.tail = FALSE))
  p
}

# The parametric bootstrap p-value of the dispersion of `fit`, the native fit
# of the model on columns `cols` of problem$X: replicates in chunks, counted
# against the observed dispersion.
boot_dispersion <- function(problem, cols, fit, settings, label = "Bootstrap replicates") {
  d <- fit$pearson / fit$df_residual
  active <- !as.vector(fit$aliased)
  B <- settings$B
  size <- settings$chunk_size %||% default_replicate_chunk(B, settings$threads)
  counts <- run_chunked(B, size, label, settings$progress, function(first, count) {
    ds <- native_dispersion_boot(problem, cols[active], fit$coefficients[active],
                                 fit$fitted_values, count, settings$threads)
    ok <- !is.nan(ds)
    c(ge = sum(ds[ok] >= d), le = sum(ds[ok] <= d), failed = sum(!ok))
  })
  tot <- Reduce(`+`, counts, c(ge = 0, le = 0, failed = 0))
  used <- B - tot[["failed"]]
  p <- if (used > 0) {
    min(1, 2 * min((1 + tot[["ge"]]) / (used + 1), (1 + tot[["le"]]) / (used + 1)))
  } else {
    NA_real_
  }
  list(p.value = p, failed = as.integer(tot[["failed"]]))
}
