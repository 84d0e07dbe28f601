#' Score submodels by Pearson risk, p-value and BIC
#'
#' Fits every submodel of one Poisson or binomial GLM and returns, for each,
#' its Pearson risk (Pearson statistic divided by the number of observations
#' `n`), a two-sided p-value for its Pearson statistic and its BIC, with the
#' rank of its BIC among all submodels.
#'
#' **Formula form.** `score_submodels(response ~ terms, data, ...)` builds the
#' full design with [stats::model.matrix()]. A submodel is a set of *terms*
#' (term labels such as `"wool"`, `"log(age)"` or `"wool:tension"`): a factor
#' term brings all of its columns. With `intercept = TRUE` (the default) the
#' intercept column is in every submodel, and the empty term set is the
#' intercept-only model. With `intercept = FALSE` the intercept becomes a
#' candidate term, `"(Intercept)"`, like the others. A formula without an
#' intercept (`- 1` or `+ 0`) has no intercept column to force. The columns of
#' a submodel are those of the full design, so a factor is coded as in the
#' full model. By default (`hierarchical = TRUE`) the subsets built from the
#' formula keep an interaction only together with its marginal terms, so that
#' each submodel is the model that its own formula (see [submodel_formula()])
#' gives in [stats::glm()].
#'
#' **Matrix form.** `score_submodels(X, y, ...)` takes a numeric design matrix;
#' a submodel is a set of columns (names or numbers) and `keep` lists columns
#' put into every submodel (for example an intercept column of ones).
#'
#' When `submodels` is `NULL`, every subset of the candidates up to `max_size`
#' of them is scored (see [all_submodels()]). A request for more than
#' `max_submodels` subsets stops before anything is built or fitted: give a
#' smaller `max_size`, or an explicit `max_submodels` to score them all.
#'
#' **P-values.** `"chi-square"` refers the Pearson statistic `X2` of a
#' submodel with `k` columns to the chi-square distribution with `n - k`
#' degrees of freedom: `2 * min(P(chi2 <= X2), P(chi2 > X2))`.
#' `"bootstrap"` refits each submodel on `B` resamples of the observations and
#' uses `2 * min(q, 1 - q)`, `q` being the share of resamples with a Pearson
#' dispersion of at least 1 (see [dispersion_test()]). The resamples come from
#' R's random-number stream, one submodel after the other in list order, so
#' [set.seed()] makes the results reproducible.
#'
#' **Long runs.** The submodels are sent to the compiled code in chunks of
#' `chunk_size`. Between chunks a progress bar is updated (when `progress` is
#' `TRUE`) and the run can be interrupted. The random-number state is carried
#' from one chunk to the next, so the results do not depend on `chunk_size`:
#' they are identical to those of a single call. An interrupted run returns
#' nothing, and R's random-number stream stays advanced by the chunks that
#' were done.
#'
#' **BIC.** `-2 * loglik + k * log(n)` with `k` the number of columns of the
#' submodel (the intercept included). A submodel that cannot be fitted (no
#' more observations than columns, or a rank-deficient design) gets a Pearson
#' risk of `NaN`, a p-value of 0 and a BIC of `Inf`, and ranks last.
#'
#' @param x A two-sided formula `response ~ terms`, or a numeric design
#'   matrix.
#' @param ... Further arguments: `data` for the formula form, `y` for the
#'   matrix form, and the arguments below.
#' @param data A data frame holding the variables of the formula. It must not
#'   have missing values in them.
#' @param y The response for the matrix form, one value per row of `x`.
#' @param family `"poisson"` or `"binomial"`.
#' @param submodels `NULL`, or a list of submodels: character vectors of term
#'   labels (formula form) or of column names, or vectors of column numbers
#'   (matrix form). See [submodel_list()].
#' @param max_size When `submodels` is `NULL`: the largest number of
#'   candidate terms (or columns) in a submodel; `NULL` means all of them.
#' @param intercept Put the intercept into every submodel (`TRUE`) or treat it
#'   as a candidate term `"(Intercept)"` (`FALSE`).
#' @param hierarchical When `submodels` is `NULL`: keep only the subsets in
#'   which every interaction comes with all its marginal terms (`a:b` only
#'   with `a` and `b`). A list given in `submodels` is used as it is.
#' @param keep Matrix form: columns (names or numbers) put into every
#'   submodel; they are not counted in `n_terms`.
#' @param method `"chi-square"` or `"bootstrap"`.
#' @param B Number of bootstrap resamples per submodel, a positive whole
#'   number (used by the bootstrap only).
#' @param threads Number of worker threads, a positive whole number. The
#'   results do not depend on it.
#' @param progress Show a progress bar (needs more than one chunk). Off by
#'   default in non-interactive sessions.
#' @param chunk_size Number of submodels per call of the compiled code, a
#'   positive whole number; `NULL` picks about 100 chunks for the bootstrap
#'   and about 20 for the chi-square method.
#' @param max_submodels When `submodels` is `NULL`: the most submodels to
#'   build, a positive whole number or `Inf`. The default, `2^20`, allows
#'   every subset of 20 candidate terms (each subset fits one GLM, so such a
#'   run takes minutes).
#'
#' @return A data frame of class `"velbrinox_submodels"`, one row per
#'   submodel in the input order, with columns
#'   * `submodel`: the position of the submodel in the input list;
#'   * `model`: a label, its terms (or columns) joined by `" + "`;
#'   * `n_terms`: the number of terms (forced intercept or `keep` columns
#'     not counted);
#'   * `n_columns`: the number of design columns, which the BIC counts;
#'   * `pearson_risk`, `p_value`, `bic`: the three scores;
#'   * `bic_rank`: the rank of the BIC, 1 for the best (smallest).
#'
#'   Printing it shows the best submodels first;
#'   [plot()][plot.velbrinox_submodels] draws BIC and Pearson risk against
#'   size, and [submodel_formula()] gives the formula of a row.
#' @seealso [all_submodels()], [submodel_formula()], [fit_glm()].
#' @examples
#' sc <- score_submodels(breaks ~ wool + tension, data = warpbreaks,
#'                       family = "poisson")
#' sc
#' submodel_formula(sc)    # the submodel with the smallest BIC
#'
#' # chosen subsets, bootstrap p-values
#' set.seed(1)
#' score_submodels(breaks ~ wool + tension, data = warpbreaks, family = "poisson",
#'                 submodels = list("wool", "tension", c("wool", "tension")),
#'                 method = "bootstrap", B = 100)
#'
#' # matrix form: column 1 (the intercept) in every submodel
#' X <- model.matrix(~ wool + tension, warpbreaks)
#' score_submodels(X, warpbreaks$breaks, family = "poisson", keep = 1)
#' @export
score_submodels <- function(x, ...) {
  UseMethod("score_submodels")
}

#' @rdname score_submodels
#' @export
score_submodels.formula <- function(x, data, family, submodels = NULL, max_size = NULL,
                                    intercept = TRUE, hierarchical = TRUE,
                                    method = "chi-square", B = 200L,
                                    threads = 1L, progress = interactive(),
                                    chunk_size = NULL, max_submodels = 2^20, ...) {
  check_no_dots(...)
  family <- check_family(family)
  settings <- check_run_settings(method, B, threads, progress, chunk_size)
  intercept <- check_flag(intercept, "intercept")
  hierarchical <- check_flag(hierarchical, "hierarchical")
  max_submodels <- check_max_submodels(max_submodels)
  md <- model_data(x, data, family)

  forced <- md$intercept && intercept
  candidates <- md$term_labels
  if (md$intercept && !intercept) candidates <- c("(Intercept)", candidates)
  if (is.null(submodels)) {
    requires <- if (hierarchical) marginal_terms(candidates, md$factors)
    sets <- build_subsets(max_size, length(candidates), min_size = if (forced) 0L else 1L,
                          requires, max_submodels, what = "candidate terms")
    sizes <- sets$sizes
    terms_flat <- candidates[sets$items]
    term_sets <- split_sets(terms_flat, sizes)
    items <- sets$items
  } else {
    term_sets <- check_term_sets(check_submodels(submodels, max_size), candidates)
    sizes <- lengths(term_sets)
    terms_flat <- as.character(unlist(term_sets))
    # the columns of a set come in the order of the design
    items <- match(terms_flat, candidates)
    items <- items[order(rep.int(seq_along(sizes), sizes), items)]
  }
  # the columns of each candidate; the intercept column (assign 0) is "(Intercept)"
  col_term <- c("(Intercept)", md$term_labels)[md$assign + 1L]
  cand_cols <- split(seq_along(col_term), factor(col_term, levels = candidates))
  n_cols <- lengths(cand_cols)
  counts <- if (all(n_cols == 1L)) sizes else sum_by_set(n_cols[items], sizes)
  cols <- set_columns(expand_items(items, cand_cols), counts,
                      forced = if (forced) which(md$assign == 0L) else integer(0))
  labels <- join_sets(terms_flat, sizes, " + ", if (forced) "(Intercept)" else "(empty)")

  out <- score_columns(md$X, md$y, family, cols, labels, sizes, settings)
  attr(out, "formula") <- x
  attr(out, "term_sets") <- term_sets
  attr(out, "intercept") <- forced
  out
}

#' @rdname score_submodels
#' @export
score_submodels.default <- function(x, y, family, submodels = NULL, max_size = NULL,
                                    keep = NULL, method = "chi-square", B = 200L,
                                    threads = 1L, progress = interactive(),
                                    chunk_size = NULL, max_submodels = 2^20, ...) {
  check_no_dots(...)
  family <- check_family(family)
  settings <- check_run_settings(method, B, threads, progress, chunk_size)
  max_submodels <- check_max_submodels(max_submodels)
  X <- check_design(x)
  y <- check_response(y, nrow(X), family)
  p <- ncol(X)
  names_X <- if (is.null(colnames(X))) paste0("x", seq_len(p)) else colnames(X)

  keep_cols <- check_keep(keep, names_X)
  if (is.null(submodels)) {
    candidates <- setdiff(seq_len(p), keep_cols)
    sets <- build_subsets(max_size, length(candidates),
                          min_size = if (length(keep_cols) > 0L) 0L else 1L,
                          requires = NULL, max_submodels, what = "candidate columns")
    own <- candidates[sets$items]
    sizes <- sets$sizes
  } else {
    col_sets <- check_submodels(submodels, max_size)
    col_sets <- lapply(seq_along(col_sets), function(i) {
      check_columns(col_sets[[i]], names_X, paste("submodel", i))
    })
    flat <- as.integer(unlist(col_sets))
    own_set <- rep.int(seq_along(col_sets), lengths(col_sets))[!flat %in% keep_cols]
    own <- flat[!flat %in% keep_cols]
    sizes <- tabulate(own_set, length(col_sets))
  }
  cols <- set_columns(own, sizes, forced = keep_cols)
  labels <- join_sets(names_X[own], sizes, " + ",
                      if (length(keep_cols) > 0L) paste(names_X[keep_cols], collapse = " + ")
                      else "(empty)")

  out <- score_columns(X, y, family, cols, labels, sizes, settings)
  attr(out, "keep") <- names_X[keep_cols]
  out
}

# Runs the compiled scorer chunk by chunk and assembles the data frame.
score_columns <- function(X, y, family, cols, labels, n_terms, settings) {
  res <- eval_in_chunks(X, y, family, cols, settings)
  out <- data.frame(submodel = seq_along(cols), model = labels,
                    n_terms = as.integer(n_terms), n_columns = lengths(cols),
                    pearson_risk = res$pearson_risk, p_value = res$pval, bic = res$bic,
                    stringsAsFactors = FALSE)
  out$bic_rank <- as.integer(rank(out$bic, ties.method = "min", na.last = "keep"))
  attr(out, "family") <- family
  attr(out, "method") <- settings$method
  attr(out, "B") <- if (settings$method == "bootstrap") settings$B
  attr(out, "nobs") <- nrow(X)
  class(out) <- c("velbrinox_submodels", "data.frame")
  out
}
