#' Test the Pearson dispersion of a GLM against 1
#'
#' Tests whether the dispersion of a model -- its Pearson statistic `X2`
#' divided by its residual degrees of freedom, the dispersion that
#' [summary.glm()] reports for a quasi family -- is compatible with 1, as the
#' model's family assumes. Too large a dispersion points to overdispersion
#' (the responses vary more than the family allows), too small a one to
#' underdispersion; the test is two-sided.
#'
#' **Families.** The families whose distribution fixes the variance given
#' the mean: binomial and Poisson (any link they take), and the negative
#' binomial, variance `mu + mu^2 / theta`, with theta given
#' (`MASS::negative.binomial(theta)`) or estimated as [MASS::glm.nb()]
#' estimates it (`"negbin"`); `X2` is then glm.nb()'s, taken at the theta
#' of the last iteratively reweighted fit, as [stats::residuals()] of a
#' glm.nb() fit takes it. The quasi families, gaussian, Gamma and
#' inverse.gaussian have a free dispersion, which the fit estimates: there
#' is nothing to test against 1, and they are an error that says what to do
#' instead (for counts or proportions: test the Poisson or binomial model).
#'
#' With `method = "chi-square"` (binomial and Poisson only), `X2` is referred
#' to the chi-square distribution with the residual degrees of freedom, and
#' the p-value is `2 * min(P(chi2 <= X2), P(chi2 >= X2))`. The negative
#' binomial takes only the bootstrap: with theta estimated, `X2 / df` is
#' pulled towards 1 and the chi-square test would hardly ever reject; with
#' theta given, the heavier tails make `X2` spread more than the chi-square
#' distribution and the test would reject too often.
#'
#' With `method = "bootstrap"` (a parametric bootstrap), `B` responses are
#' drawn from the fitted model -- Poisson counts with the fitted means,
#' binomial successes out of each observation's trials with the fitted
#' probabilities, or negative binomial counts with the fitted means and
#' theta (for `"negbin"` the estimate) -- and the model is refitted to each
#' (from the fitted coefficients; for `"negbin"` with theta estimated anew,
#' as glm.nb() estimates it). With `D` the observed dispersion and `D*`
#' those of the `B'` refits that succeeded, the p-value is
#' `min(1, 2 * min((1 + #{D* >= D}) / (B' + 1), (1 + #{D* <= D}) / (B' + 1)))`.
#' Refits that fail, do not converge or lose rank are left out of the p-value
#' and counted in the result (`failed`); a `"negbin"` refit whose theta
#' estimate does not settle (it grows without bound when a replicate shows
#' no overdispersion) counts, its `X2` taken at its last theta. Because the
#' replicates come from the model under test, the test holds its size where
#' the chi-square approximation does not (small counts, few trials).
#'
#' **After a rejection** (p below 0.05), printing the test says what to try
#' next, with the calls: for too large a dispersion of a Poisson model a
#' negative binomial one (`family = "negbin"`, tested with the bootstrap),
#' and for a Poisson or binomial model the quasi family with terms chosen by
#' QAIC ([score_submodels()] or [best_submodels()] with
#' `family = quasipoisson()` or `quasibinomial()` and `criterion = "QAIC"`);
#' for too small a dispersion, that the model's standard errors are
#' conservative, and the quasi fit that scales them. For binomial 0/1
#' responses of one trial each, whose dispersion cannot show extra variation,
#' it points to the mean model and to single observations instead. The text
#' is in the result's `advice`.
#'
#' **Reproducibility.** The replicates come in blocks of 1000 (the last one
#' shorter). Before any draw, the test draws one seed per block from R's
#' random-number stream, `seeds <- sample.int(.Machine$integer.max,
#' ceiling(B / 1000))`. Replicate `r` of block `k` draws its response from
#' a generator of its own,
#' Blackman and Vigna's xoshiro256starstar, seeded through SplitMix64 from
#' `seeds[k]` and `r`, so each replicate is drawn on the
#' thread that refits it. Poisson responses come from inversion for means
#' below 10 and Hormann's PTRS transformed rejection above; binomial ones
#' from inversion where `n p < 10` and Hormann's BTRS above (with `p` or
#' `1 - p`, whichever is at most 1/2); negative binomial ones as a Poisson
#' draw whose mean is a gamma draw of shape theta and scale `mu / theta`
#' (Marsaglia and Tsang's gamma method for shapes of at least 1, for smaller
#' shapes a draw of shape + 1 times `U^(1 / shape)`; its normal deviates by
#' Marsaglia's polar method). R's own generator is used only for the
#' seeds, and [RNGkind()] affects only them. Afterwards R's
#' stream is where drawing the seeds left it, also after an error or an
#' interrupt. So [set.seed()] makes the result reproducible, and the p-value
#' and the stream afterwards do not depend on `backend`, the future plan,
#' the number of workers, `chunk_size` or `threads`. The chi-square test
#' draws nothing and leaves the stream alone.
#'
#' **Long runs.** With `backend = "threads"` the replicates run in this R
#' session in chunks of `chunk_size`; a progress bar moves between them, and
#' the test can be interrupted (Ctrl-C, Esc) at any time. With `backend =
#' "future"` whole blocks go out as futures under the plan set with
#' [future::plan()], `chunk_size` replicates per future rounded up to whole
#' blocks, each refitted on its worker with `threads` threads; the progress
#' bar moves as they come back, and a failed chunk, a dead worker or an
#' interrupt ends the test with an error naming the chunk. (See
#' [score_submodels()] for the workers and the plans.) The chi-square test
#' always runs in this session.
#'
#' **Degenerate responses.** When every response is 0 (Poisson or negative
#' binomial counts, binomial proportions) or every binomial response is 1
#' (among the observations of non-zero weight), the fitted means tend to the
#' boundary and the Pearson statistic to 0, whatever the dispersion (and a
#' negative binomial's theta has no estimate): the test stops with an error
#' instead of reporting underdispersion.
#'
#' @param family The family, as [fit_glm()] takes it: `"poisson"`,
#'   `"binomial"`, `"negbin"` (negative binomial, theta estimated), or a
#'   family object: [poisson()] or [binomial()] with any of their links,
#'   `MASS::negative.binomial(theta)`. The families with a free dispersion
#'   (quasi families, gaussian, Gamma, inverse.gaussian) are an error that
#'   says what to test instead.
#' @inheritParams fit_glm
#' @param x A numeric design matrix (no intercept is added), a two-sided
#'   formula `response ~ terms`, or a fit of [fit_glm()].
#' @param ... Further arguments: `y` for the matrix form, `data` for the
#'   formula form, and the arguments below.
#' @param method `"chi-square"` or `"bootstrap"`.
#' @param B Number of bootstrap replicates, a positive whole number (used by
#'   the bootstrap only).
#' @param threads Number of threads for the bootstrap refits (with
#'   `backend = "future"`: on each worker), a positive whole number. The
#'   result does not depend on it.
#' @param progress Show a progress bar for the bootstrap (`TRUE` or `FALSE`;
#'   on in interactive sessions).
#' @param chunk_size Replicates per call of the compiled code with
#'   `backend = "threads"`, per future (rounded up to whole blocks of 1000)
#'   with `backend = "future"`; `NULL` chooses. The result does not depend
#'   on it.
#' @param backend `"threads"` (in this R session) or `"future"` (blocks of
#'   replicates as futures under the plan set with [future::plan()]; needs
#'   the future package). The result does not depend on it.
#'
#' @return An object of class `c("velbrinox_dispersion_test", "htest")`: the
#'   dispersion `X2 / df` as its statistic, the residual degrees of freedom
#'   (chi-square) or the number of replicates (bootstrap) as its parameter,
#'   the p-value, `failed`, the number of bootstrap refits left out, and
#'   `advice`, the lines printed after a rejection (`NULL` without one). Its
#'   `method` names the family and, for the negative binomial, theta.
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
#'
#' # a negative binomial model, theta estimated in the fit and in every refit
#' \donttest{
#' set.seed(2)
#' dispersion_test(breaks ~ wool + tension, data = warpbreaks, family = "negbin",
#'                 method = "bootstrap", B = 199)
#' }
#' @export
dispersion_test <- function(x, ...) {
  UseMethod("dispersion_test")
}

#' @rdname dispersion_test
#' @export
dispersion_test.default <- function(x, y, family, weights = NULL, offset = NULL,
                                    method = "chi-square", B = 999L, threads = 1L,
                                    progress = interactive(), chunk_size = NULL,
                                    backend = "threads", maxit = 25L, epsilon = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family, "fit")
  settings <- check_run_settings(method, B, threads, progress, chunk_size, backend)
  check_dispersion_family(family, settings$method)
  control <- check_control(maxit, epsilon)
  if (missing(y)) stop_arg("`y` is missing: give the response, one value per row of `x`.")
  data_name <- paste0("design matrix ", deparse1(substitute(x)), " and response ",
                      deparse1(substitute(y)))
  parts <- matrix_parts(x, y, family, weights, offset)
  dispersion_test_problem(problem_of(parts, family, control), settings, data_name,
                          match.call())
}

#' @rdname dispersion_test
#' @export
dispersion_test.formula <- function(x, data, family, weights, subset, na.action, offset,
                                    method = "chi-square", B = 999L, threads = 1L,
                                    progress = interactive(), chunk_size = NULL,
                                    backend = "threads", maxit = 25L, epsilon = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family, "fit")
  formula <- check_formula(x)
  if (!missing(data)) check_data(data)
  settings <- check_run_settings(method, B, threads, progress, chunk_size, backend)
  check_dispersion_family(family, settings$method)
  control <- check_control(maxit, epsilon)
  call <- match.call()
  parts <- formula_parts(call, formula, family, parent.frame(), if (!missing(data)) data)
  call$x <- formula
  dispersion_test_problem(problem_of(parts, family, control), settings, deparse1(formula), call)
}

#' @rdname dispersion_test
#' @export
dispersion_test.velbrinox_fit <- function(x, method = "chi-square", B = 999L, threads = 1L,
                                          progress = interactive(), chunk_size = NULL,
                                          backend = "threads", ...) {
  check_no_dots(...)
  settings <- check_run_settings(method, B, threads, progress, chunk_size, backend)
  check_dispersion_family(problem_family(x$problem), settings$method)
  data_name <- if (!is.null(x$formula)) deparse1(x$formula) else deparse1(substitute(x))
  dispersion_test_problem(x$problem, settings, data_name, x$call)
}

#' @rdname dispersion_test
#' @export
dispersion_test.character <- function(x, ...) {
  with_formula_string(match.call(), x, dispersion_test, parent.frame())
}

# The families dispersion_test() takes (the family table's dispersion_test,
# with every link) and its methods for each (dispersion_methods): a family
# with a free dispersion is refused with what to do instead, a method the
# family does not take with the one it does.  `fam` is a family_entry().
check_dispersion_family <- function(fam, method) {
  methods <- strsplit(fam$dispersion_methods, ",", fixed = TRUE)[[1L]]
  if (!fam$dispersion_test) {
    instead <- fam$likelihood_family
    stop_arg("the ", fam$family, " family has a free dispersion, which the fit estimates ",
             "(the dispersion that summary() of the fit reports, X2 / df.residual), so there is ",
             "no value to test it against. ",
             if (!is.na(instead)) {
               paste0("To test whether the responses vary more or less than the ", instead,
                      " family allows, test that model: family = \"", instead, "\".")
             } else {
               paste0("Read the estimate from summary(fit_glm(...))$dispersion, or compare ",
                      "families by their likelihood (AIC, BIC).")
             })
  }
  if (!method %in% methods) {
    stop_arg("the ", method, " test is not offered for the ", fam$family, " family: its ",
             "Pearson statistic is far from chi-square-distributed (with theta estimated, ",
             "X2 / df is pulled towards 1 and the test hardly ever rejects; with theta given, ",
             "X2 spreads more than the chi-square). Use method = \"",
             paste(methods, collapse = "\" or \""), "\".")
  }
  invisible(fam)
}

# The test of the model of a fit problem; `call` is the user's call (or the
# fit's), the model that the advice after a rejection names.
dispersion_test_problem <- function(problem, settings, data_name, call = NULL) {
  why <- degenerate_response(problem)
  y <- problem$y[problem$weights > 0]
  # every family the test takes has counts or proportions: all of them 0 is
  # degenerate (for the negative binomial too, whose theta has no estimate)
  if (is.null(why) && length(y) > 0L && all(y == 0)) why <- "every response is 0"
  if (!is.null(why)) {
    stop_arg("the response is degenerate (", why, "): the fitted means tend to the boundary ",
             "and the Pearson statistic to 0, so the dispersion cannot be tested.")
  }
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
    seeds <- draw_unit_seeds(ceiling(settings$B / replicate_block))
    boot <- boot_setup(problem, seq_len(ncol(problem$X)), fit, settings$B, replicate_block,
                       seeds)
    tot <- if (settings$backend == "future") {
      boot_counts_future(boot, settings)
    } else {
      boot_counts(boot, 1, settings$B, settings)
    }
    res <- boot_result(tot, settings$B)
    pval <- res$p.value
    failed <- res$failed
    parameter <- c(B = settings$B)
    label <- "Parametric bootstrap test of the Pearson dispersion"
  }
  theta <- fit$theta %||% problem$theta
  model <- paste0(problem$family, " GLM",
                  if (!is.null(theta) && !is.na(theta)) paste0(", theta = ", format(signif(theta, 4))))
  structure(list(statistic = c(dispersion = dispersion), parameter = parameter,
                 p.value = pval, null.value = c(dispersion = 1),
                 alternative = "two.sided",
                 method = paste0(label, " (", model, ")"),
                 data.name = data_name, failed = failed,
                 advice = dispersion_advice(problem_family(problem), dispersion, pval, call,
                                            binary_response(problem))),
            class = c("velbrinox_dispersion_test", "htest"))
}

#' @export
print.velbrinox_dispersion_test <- function(x, ...) {
  NextMethod()
  if (length(x$advice) > 0L) cat(x$advice, sep = "\n")
  invisible(x)
}

# What to try after a test that rejects at the 5% level (NULL otherwise),
# as lines of text with the calls to run: for too large a dispersion a
# family with more variance (the family table's overdispersed_family,
# tested with the bootstrap) and the quasi family, which estimates the
# dispersion, with terms chosen by QAIC; for too small a one what it means
# for the model's standard errors.  `fam` is the family_entry() tested,
# `call` the user's call; `binary`: 0/1 responses of one trial each, whose
# dispersion says nothing of the variance.
dispersion_advice <- function(fam, dispersion, p, call, binary = FALSE) {
  if (is.na(p) || p >= 0.05) return(NULL)
  if (binary) {
    return(c(sprintf(paste0("The dispersion (%s) is far from 1, but with one trial per ",
                            "observation (0/1 responses) it cannot show extra variation."),
                     format(signif(dispersion, 3))),
             paste0("Look at the mean model and single observations instead (missing terms, ",
                    "interactions, the link, outlying responses)."),
             paste0("Overdispersion can be tested on responses grouped by covariate pattern, ",
                    "as cbind(successes, failures).")))
  }
  table <- family_table()
  quasi <- fam$quasi_family
  quasi_call <- if (!is.na(quasi)) {
    as.call(c(list(as.name(quasi)),
              if (fam$link != table$default_link[match(quasi, table$family)]) list(link = fam$link)))
  }
  over <- fam$overdispersed_family
  if (!is.na(over) && fam$link != table$default_link[match(over, table$family)]) over <- NA
  p_text <- format.pval(p, digits = 3)
  head <- sprintf("The responses vary %s than the %s model allows (dispersion %s, p %s).",
                  if (dispersion > 1) "more" else "less", fam$family,
                  format(signif(dispersion, 3)),
                  if (startsWith(p_text, "<")) sub("^<", "< ", p_text) else paste("=", p_text))
  if (dispersion > 1) {
    c(head, "Next, try:",
      if (!is.na(over)) {
        c(paste0("- a model with more variance, family = \"", over, "\", tested with the bootstrap:"),
          paste0("    ", advice_call(call, "dispersion_test", over, list(method = "bootstrap"))))
      },
      if (!is.null(quasi_call)) {
        c(paste0("- the same means with the dispersion estimated, family = ",
                 deparse1(quasi_call), ", its terms chosen by QAIC:"),
          paste0("    ", advice_call(call, "score_submodels", quasi_call,
                                     list(criterion = "QAIC"))),
          "  (or best_submodels() with the same arguments)")
      },
      if (is.na(over) && is.null(quasi_call)) {
        paste0("- its variance function does not describe the spread: look for missing terms, ",
               "outliers or excess zeros.")
      })
  } else {
    c(head,
      "Its standard errors and tests are then conservative (too large).",
      if (!is.na(over)) {
        paste0("A model with more variance (family = \"", over, "\") cannot help.")
      },
      if (!is.null(quasi_call)) {
        c(paste0("family = ", deparse1(quasi_call), " estimates the dispersion and scales the ",
                 "standard errors by its square root:"),
          paste0("    ", advice_call(call, "fit_glm", quasi_call, list())))
      },
      paste0("Responses more regular than independent ones (capped, evenly spread) or a model ",
             "with nearly as many coefficients as observations give such dispersions."))
  }
}

# Whether the responses are binomial 0/1 outcomes of one trial each (among
# the observations of non-zero weight).
binary_response <- function(problem) {
  use <- problem$weights > 0
  family_table()$grouped[match(problem$family, family_table()$family)] &&
    all(problem$trials[use] == 1) && all(problem$y[use] %in% c(0, 1))
}

# The user's call (of dispersion_test() or fit_glm(); NULL: a placeholder)
# as a call of `fun` with family `family` and the arguments `extra`, the
# arguments of the test's run left out.
advice_call <- function(call, fun, family, extra) {
  if (is.null(call)) {
    return(paste0(fun, "(<the model>, family = ", deparse1(family), ")"))
  }
  call[[1L]] <- as.name(fun)
  drop <- c("method", "B", "threads", "progress", "chunk_size", "backend", "start",
            "etastart", "mustart", "family", names(extra))
  call <- call[!names(call) %in% drop]
  names(call)[names(call) == "x"] <- ""
  call$family <- family
  for (nm in names(extra)) call[[nm]] <- extra[[nm]]
  deparse1(call)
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

# The bootstrap of the model of `fit`, the native fit of the model on
# columns `cols` of problem$X, as the replicates need it: the model's
# columns and coefficients (aliased ones left out), its means and theta
# (NA but for the negative binomial), its observed dispersion, and the
# units' seeds, one per `block` replicates (see R/random_units.R).
boot_setup <- function(problem, cols, fit, B, block, seeds) {
  active <- !as.vector(fit$aliased)
  list(problem = problem, cols = cols[active], coef = fit$coefficients[active],
       mu = fit$fitted_values, theta = fit$theta %||% problem$theta %||% NA_real_,
       d = fit$pearson / fit$df_residual, B = B, block = block, seeds = seeds)
}

# Counts of the replicates from..to of a bootstrap (from boot_setup(); `from`
# starts a block) whose dispersion is at least and at most the observed
# one, and of the failed refits.  Each block is a unit with its own seed;
# the replicates go to the compiled code in chunks (settings$chunk_size, at
# most, and never across a block), with a progress bar between them.
boot_counts <- function(boot, from, to, settings, label = "Bootstrap replicates") {
  if ((from - 1) %% boot$block != 0) stop("a run of replicates must start a block", call. = FALSE)
  size <- settings$chunk_size %||% default_replicate_chunk(to - from + 1, settings$threads)
  counts <- run_chunked(boot$B, size, label, settings$progress, function(first, count) {
    ds <- native_dispersion_boot(boot$problem, boot$cols, boot$coef, boot$mu, count,
                                 settings$threads, boot$seeds[[(first - 1) %/% boot$block + 1]],
                                 (first - 1) %% boot$block, boot$theta)
    ok <- !is.nan(ds)
    c(ge = sum(ds[ok] >= boot$d), le = sum(ds[ok] <= boot$d), failed = sum(!ok))
  }, block = boot$block, from = from, to = to)
  Reduce(`+`, counts, c(ge = 0, le = 0, failed = 0))
}

# The p-value and the number of failed refits from the counts of all B
# replicates.
boot_result <- function(tot, B) {
  used <- B - tot[["failed"]]
  p <- if (used > 0) {
    min(1, 2 * min((1 + tot[["ge"]]) / (used + 1), (1 + tot[["le"]]) / (used + 1)))
  } else {
    NA_real_
  }
  list(p.value = p, failed = as.integer(tot[["failed"]]))
}

# The counts of all replicates of a bootstrap, whole blocks at a time as
# futures: `chunk_size` replicates per future, rounded up to whole blocks.
boot_counts_future <- function(boot, settings) {
  n_blocks <- length(boot$seeds)
  per <- if (is.null(settings$chunk_size)) {
    ceiling(n_blocks / future_chunk_count(n_blocks))
  } else {
    ceiling(settings$chunk_size / boot$block)
  }
  first_block <- seq.int(1, n_blocks, by = per)
  from <- (first_block - 1) * boot$block + 1
  to <- pmin(c(from[-1L] - 1, boot$B), boot$B)
  on_worker <- worker_settings(settings)
  tot <- c(ge = 0, le = 0, failed = 0)
  run_futures(length(from),
              task = function(j) list(fun = "boot_counts",
                                      args = list(boot, from[j], to[j], on_worker)),
              collect = function(j, counts) tot <<- tot + counts,
              describe = function(j) {
                sprintf("chunk %d of %d (bootstrap replicates %.0f to %.0f)", j, length(from),
                        from[j], to[j])
              },
              units = to - from + 1, label = "Bootstrap replicates",
              progress = settings$progress)
  tot
}
