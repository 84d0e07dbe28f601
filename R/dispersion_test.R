#' Test the Pearson dispersion of a Poisson or binomial GLM
#'
#' Tests whether the Pearson dispersion of a fitted model (its Pearson
#' statistic divided by the number of observations `n`) is compatible with 1,
#' as the Poisson and binomial families assume.
#'
#' With `method = "chi-square"` the Pearson statistic `X2` is referred to the
#' chi-square distribution with `n - p` degrees of freedom and the two-sided
#' p-value is `2 * min(P(chi2 <= X2), P(chi2 > X2))`.
#'
#' With `method = "bootstrap"` the model is refitted on `B` resamples of the
#' observations (rows drawn with replacement); with `q` the share of resamples
#' whose dispersion is at least 1, the p-value is `2 * min(q, 1 - q)`. Resamples
#' whose fit fails count in `B` but not in `q`. The resamples are drawn from R's
#' random-number stream, so [set.seed()] makes the result reproducible; the
#' test draws `n * B` uniform numbers.
#'
#' @inheritParams fit_glm
#' @param x A numeric design matrix (no intercept is added), or a two-sided
#'   formula `response ~ terms`.
#' @param ... Further arguments: `y` for the matrix form, `data` for the
#'   formula form, and the arguments below.
#' @param y The response for the matrix form: a numeric vector with one value
#'   per row of `x`; counts for `"poisson"`, values in \[0, 1\] for
#'   `"binomial"`.
#' @param data A data frame holding the variables of the formula. It must not
#'   have missing values in them.
#' @param method `"chi-square"` or `"bootstrap"`.
#' @param B Number of bootstrap resamples, a positive whole number (used by
#'   the bootstrap only).
#' @param threads Number of worker threads for the bootstrap, a positive whole
#'   number. The result does not depend on it.
#'
#' @return An object of class `"htest"` with the Pearson dispersion as its
#'   statistic, the p-value, and the degrees of freedom (chi-square) or the
#'   number of resamples (bootstrap) as its parameter. A model that cannot be
#'   fitted gives a `NaN` statistic and the p-value 0.
#' @seealso [fit_glm()], [score_submodels()].
#' @examples
#' dispersion_test(breaks ~ wool + tension, data = warpbreaks, family = "poisson")
#'
#' set.seed(1)
#' dispersion_test(breaks ~ wool + tension, data = warpbreaks, family = "poisson",
#'                 method = "bootstrap", B = 200)
#' @export
dispersion_test <- function(x, ...) {
  UseMethod("dispersion_test")
}

#' @rdname dispersion_test
#' @export
dispersion_test.default <- function(x, y, family, method = "chi-square", B = 200L,
                                    threads = 1L, ...) {
  check_no_dots(...)
  family <- check_family(family)
  X <- check_design(x)
  data_name <- paste0("design matrix ", deparse1(substitute(x)), " and response ",
                      deparse1(substitute(y)))
  y <- check_response(y, nrow(X), family)
  method <- check_method(method)
  B <- check_count(B, "B")
  threads <- check_count(threads, "threads")
  dispersion_test_checked(X, y, family, method, B, threads, data_name)
}

#' @rdname dispersion_test
#' @export
dispersion_test.formula <- function(x, data, family, method = "chi-square", B = 200L,
                                    threads = 1L, ...) {
  check_no_dots(...)
  family <- check_family(family)
  method <- check_method(method)
  B <- check_count(B, "B")
  threads <- check_count(threads, "threads")
  md <- model_data(x, data, family)
  dispersion_test_checked(md$X, md$y, family, method, B, threads, deparse1(x))
}

dispersion_test_checked <- function(X, y, family, method, B, threads, data_name) {
  n <- nrow(X)
  p <- ncol(X)
  # One submodel holding every column gives the Pearson risk and, under
  # "chi-square", the p-value of the full model.
  res <- native_eval_submodels(X, y, family, list(seq_len(p)), "chi-square", B, threads)
  risk <- res$pearson_risk[1L, 1L]
  if (method == "chi-square") {
    pval <- res$pval[1L, 1L]
    parameter <- c(df = as.double(n - p))
    label <- "Chi-square test of the Pearson dispersion"
  } else {
    pval <- native_boot_pval(X, y, family, B, threads)
    parameter <- c(B = B)
    label <- "Bootstrap test of the Pearson dispersion"
  }
  structure(list(statistic = c(dispersion = risk), parameter = parameter,
                 p.value = pval, null.value = c(dispersion = 1),
                 alternative = "two.sided",
                 method = paste0(label, " (", family, " GLM)"),
                 data.name = data_name),
            class = "htest")
}
