#' Score submodels by an information criterion, Pearson risk and a dispersion p-value
#'
#' Fits every submodel of one GLM of any family [fit_glm()] takes as
#' [stats::glm()] fits it (the negative binomial with theta estimated as
#' [MASS::glm.nb()] fits it, theta estimated for each submodel) and returns,
#' for each, its log-likelihood, its BIC and AIC and the criterion chosen by
#' `criterion` (with the rank and the weight of each submodel by that
#' criterion), its Pearson risk (Pearson statistic divided by the number
#' of observations), its dispersion (Pearson statistic divided by the
#' residual degrees of freedom) and a two-sided p-value for that dispersion
#' where one means something (see P-values).
#'
#' Both forms take what [fit_glm()] takes: prior `weights`, an `offset` (the
#' argument, and `offset()` terms in the formula), and in the formula form
#' `subset`, `na.action`, grouped binomial responses `cbind(successes,
#' failures)`, factor and logical responses, `.` formulas and formulas given
#' as strings. The offset and the weights are part of every submodel, and
#' [submodel_formula()] keeps the offset.
#'
#' **Formula form.** `score_submodels(response ~ terms, data, ...)` builds the
#' full design with [stats::model.matrix()]. A submodel is a set of *terms*
#' (term labels such as `"wool"`, `"log(age)"` or `"wool:tension"`): a factor
#' term brings all of its columns. With `intercept = TRUE` (the default) the
#' intercept column is in every submodel, and the empty term set is the
#' intercept-only model. With `intercept = FALSE` the intercept becomes a
#' candidate term, `"(Intercept)"`, like the others. A formula without an
#' intercept (`- 1` or `+ 0`) has no intercept column to force. Each
#' submodel is fitted on the design that [stats::model.matrix()] builds from
#' its own formula (see [submodel_formula()]) on the same model frame, so
#' that its scores are those of [stats::glm()] of that formula: a term is
#' coded as glm() codes it there (an interaction without its main effects,
#' or a factor in a submodel without the intercept, by indicators of its
#' levels). By default (`hierarchical = TRUE`) the subsets built from the
#' formula keep an interaction only together with its marginal terms;
#' `hierarchical = FALSE` scores every subset.
#'
#' **Rows.** Every submodel is fitted to the rows of the full formula's
#' model frame: a row with a missing value in any variable of the formula
#' is dropped (by `na.action`) for every submodel, and a message gives the
#' number of rows dropped. [stats::glm()] of a submodel's formula on `data`
#' would keep the rows that miss only variables the submodel does not use;
#' [refit_submodel()] refits a submodel on the table's rows.
#'
#' **Matrix form.** `score_submodels(X, y, ...)` takes a numeric design matrix;
#' a submodel is a set of columns (names or numbers) and `keep` lists columns
#' put into every submodel (for example an intercept column of ones).
#'
#' When `submodels` is `NULL`, every subset of the candidates up to `max_size`
#' of them is scored (see [all_submodels()]). A request for more than
#' `max_submodels` subsets stops before anything is built or fitted: give a
#' smaller `max_size`, use the exact search [best_submodels()], or give an
#' explicit `max_submodels` to score them all.
#'
#' **P-values.** The dispersion test of [dispersion_test()] on each
#' submodel: `"chi-square"` refers its Pearson statistic to the chi-square
#' distribution with its residual degrees of freedom; `"bootstrap"` is the
#' parametric bootstrap, `B` responses drawn from the submodel's fit and
#' refitted. Where the dispersion is a free parameter (the gaussian, Gamma,
#' inverse gaussian, quasi-Poisson and quasi-binomial families) the Pearson
#' statistic estimates it and tests nothing: the p-values are `NA`. For the
#' negative binomial families only the bootstrap gives p-values (theta
#' estimated anew in each refit for `"negbin"`), as [dispersion_test()]
#' offers only the bootstrap for them; their chi-square p-values are `NA`.
#'
#' **Reproducibility.** Before any random draw, the bootstrap draws one seed
#' per submodel of the list from R's random-number stream,
#' `seeds <- sample.int(.Machine$integer.max, K)` for `K` submodels.
#' Replicate `r` of submodel `i` draws its response from a generator of its
#' own,
#' Blackman and Vigna's xoshiro256starstar, seeded through SplitMix64 from
#' `seeds[i]` and `r`, so each replicate is drawn on the
#' thread that refits it. Poisson responses come from inversion for means
#' below 10 and Hormann's PTRS transformed rejection above; binomial ones
#' from inversion where `n p < 10` and Hormann's BTRS above (with `p` or
#' `1 - p`, whichever is at most 1/2). R's own generator is used only for the
#' seeds, and [RNGkind()] affects only them. Afterwards R's
#' stream is where drawing the seeds left it, also after an error or an
#' interrupt. So [set.seed()] makes the results reproducible, and the table
#' and the state of R's stream afterwards depend only on the seed and the
#' inputs: not on `backend`, the future plan, the number of workers,
#' `chunk_size` or `threads`. The chi-square method draws nothing and leaves
#' the stream alone.
#'
#' **Long runs.** With `backend = "threads"` (the default) the work runs in
#' this R session: the submodels are sent to the compiled code in chunks of
#' `chunk_size` (for the bootstrap, each submodel's replicates are). Between
#' chunks a progress bar is updated (when `progress` is `TRUE`), and the run
#' can be interrupted at any time (Ctrl-C, Esc); an interrupted run returns
#' nothing.
#'
#' **Other processes and machines.** With `backend = "future"` the submodels
#' go out in chunks of `chunk_size` as futures under the plan set with
#' [future::plan()]: other R sessions on this machine (`multisession`),
#' machines reached over SSH (`cluster`), or jobs of a Slurm, SGE or PBS
#' scheduler through the future.batchtools package. Each chunk fits its
#' submodels and runs their bootstraps on its worker, with `threads` threads
#' there; the worker loads velbrinox (the same version) from its own
#' libraries, or from the library velbrinox was loaded from in this session.
#' The progress bar moves as chunks come back. A chunk that fails, a worker
#' that dies, or an interrupt ends the run with an error that names the
#' chunk: there is never a partial table. The plan's workers are then ready
#' for the next call: chunks still running finish, and the next call drops
#' their results before it uses those workers; after a worker has died, or
#' an interrupt came while a chunk was being sent or its result read, the
#' call restarts the plan's workers by setting the plan again (futures of
#' your own on them are lost; a cluster you gave to `plan()` yourself is not
#' restarted, and the error says to make it again). Each chunk carries the data (the
#' design, response, weights and offset), so a chunk should hold more work
#' than it takes to send it; see the README for figures.
#'
#' **Criteria.** With `loglik` and `k` the log-likelihood and the number of
#' parameters of the submodel's [stats::glm()] (or [MASS::glm.nb()]) fit as
#' [stats::logLik()] gives them (its `"df"`: the rank of the design, plus
#' one for the estimated scale of the gaussian, Gamma and inverse gaussian
#' families and one for an estimated theta), and `n` the number of
#' observations that [stats::BIC()] counts (the rows with a residual, those
#' of zero prior weight included):
#' * `"BIC"`: `-2 * loglik + k * log(n)`, as [stats::BIC()] gives it;
#' * `"AIC"`: `-2 * loglik + 2 * k`, as [stats::AIC()] gives it;
#' * `"AICc"`: `AIC + 2 * k * (k + 1) / (n - k - 1)`; it is not defined
#'   where `n - k - 1 <= 0`, and such submodels get `Inf` (and no rank);
#' * `"HQIC"`: `-2 * loglik + 2 * k * log(log(n))` (needs `n >= 3`);
#' * `"QAIC"`, `"QAICc"`, `"QBIC"`: the same as AIC, AICc and BIC with
#'   `-2 * loglik` divided by the variance inflation factor c-hat, and c-hat
#'   counted as one more parameter (`k + 1`), as the MuMIn package counts
#'   it: `QAIC = -2 * loglik / chat + 2 * (k + 1)`. c-hat is `chat` when
#'   given, otherwise the full model's Pearson statistic over its residual
#'   degrees of freedom (the full model being the one with every term of
#'   the formula, or every column of `x`, whatever submodels are scored).
#'
#' The quasi-Poisson and quasi-binomial families have no likelihood
#' (glm()'s AIC and BIC of them are `NA`): they take only `"QAIC"`,
#' `"QAICc"` and `"QBIC"`, with `loglik` the Poisson or binomial
#' log-likelihood of the submodel's fitted means (those of the quasi fit,
#' which are the Poisson or binomial fit's) and `k` its rank, so that
#' c-hat is the one extra parameter. Their tables have no `bic`, `aic` and
#' `bic_rank` columns.
#'
#' For the other families the table always has the columns `bic` and `aic`, and the chosen
#' criterion's column (`aicc`, `hqic`, `qaic`, `qaicc` or `qbic`) when it
#' is another; `rank` and `weight` follow the chosen criterion, and
#' `bic_rank` is the rank by BIC. The weight of a submodel is
#' `exp(-delta / 2)`, normalised to sum to 1 over the submodels, `delta`
#' being the difference of its criterion to the smallest one (Akaike
#' weights). [submodel_formula()] and [refit_submodel()] take the best
#' submodel by the chosen criterion.
#'
#' **Aliased columns, separation, convergence.** Each submodel is scored as
#' [stats::glm()] scores it. Columns aliased with earlier ones are dropped
#' as glm() drops them (column `aliased` names them) and the criteria count
#' the rank. A fit that does not converge within `maxit` iterations, or
#' whose fitted probabilities are numerically 0 or 1 (Poisson: means
#' numerically 0, as under separation; glm()'s warning), is scored as glm()
#' leaves it and flagged in column `converged` or `separated`, with one
#' warning per kind that says how many submodels are affected. So are
#' glm.nb()'s warnings for `"negbin"` that the estimate of theta reached
#' its iteration limit or was truncated at zero (the submodel is scored
#' with that estimate, as glm.nb() leaves it). Only a
#' submodel on which glm() stops with an error has `NA` scores, with glm()'s
#' message in `reason`; it ranks last, and printing says why.
#'
#' **Degenerate responses.** When every count is 0, or every binomial
#' response is 0 or every one is 1 (among the observations of non-zero
#' weight), the fitted means tend to the boundary and the Pearson statistics
#' to 0: the p-values are `NA`, with a warning. Poisson counts that are not
#' whole numbers give glm()'s warning (once per call); their log-likelihood
#' is `-Inf`, as [dpois()] gives it, so every criterion is `Inf` and the
#' ranks and weights are `NA`.
#'
#' @template family-score
#' @inheritParams fit_glm
#' @param x A two-sided formula `response ~ terms` (or such a formula as a
#'   string), or a numeric design matrix.
#' @param ... Further arguments: `data` for the formula form, `y` for the
#'   matrix form, and the arguments below.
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
#' @param B Number of bootstrap replicates per submodel, a positive whole
#'   number (used by the bootstrap only).
#' @param threads Number of threads, a positive whole number (with
#'   `backend = "future"`: on each worker). The results do not depend on it.
#' @param progress Show a progress bar (needs more than one chunk). Off by
#'   default in non-interactive sessions.
#' @param chunk_size A positive whole number: with `backend = "threads"` the
#'   number of submodels (for the bootstrap: replicates) per call of the
#'   compiled code, `NULL` for about 50 chunks; with `backend = "future"` the
#'   number of submodels per future, `NULL` for about four futures per
#'   worker of about equal work. The results do not depend on it.
#' @param backend `"threads"` (in this R session) or `"future"` (chunks of
#'   the work as futures under the plan set with [future::plan()]; needs the
#'   future package). The results do not depend on it.
#' @param max_submodels When `submodels` is `NULL`: the most submodels to
#'   build, a positive whole number or `Inf`. The default, `2^20`, allows
#'   every subset of 20 candidate terms (each subset fits one GLM, so such a
#'   run takes minutes).
#' @param criterion The criterion to rank by: `"BIC"` (the default),
#'   `"AIC"`, `"AICc"`, `"HQIC"`, `"QAIC"`, `"QAICc"` or `"QBIC"` (see
#'   Criteria).
#' @param chat For `"QAIC"`, `"QAICc"` and `"QBIC"` only: the variance
#'   inflation factor c-hat, a positive number; `NULL` (the default) takes
#'   the full model's Pearson statistic over its residual degrees of
#'   freedom.
#'
#' @return A data frame of class `"velbrinox_submodels"`, one row per
#'   submodel in the input order, with columns
#'   * `submodel`: the position of the submodel in the input list;
#'   * `model`: a label, its terms (or columns) joined by `" + "`;
#'   * `n_terms`: the number of terms (forced intercept or `keep` columns
#'     not counted);
#'   * `n_columns`: the number of design columns;
#'   * `pearson_risk`: the Pearson statistic divided by the number of
#'     observations;
#'   * `dispersion`: the Pearson statistic divided by the residual degrees of
#'     freedom;
#'   * `p_value`: the two-sided p-value of the dispersion test (`NA` where
#'     it means nothing; see P-values);
#'   * `loglik`: the log-likelihood, as [logLik()] of the submodel's fit
#'     gives it (quasi families: that of the Poisson or binomial
#'     distribution at its fitted means);
#'   * `df`: the parameters `k` the criteria count (see Criteria);
#'   * `bic`, `aic`: BIC and AIC (not for the quasi families);
#'   * `aicc`, `hqic`, `qaic`, `qaicc` or `qbic`: the chosen criterion,
#'     when it is not BIC or AIC;
#'   * `rank`: the rank by the chosen criterion, 1 for the best (smallest);
#'     `NA` where the criterion is `NA` or infinite;
#'   * `bic_rank`: the rank by BIC, likewise (not for the quasi families);
#'   * `weight`: the weight by the chosen criterion (see Criteria); 0 where
#'     the criterion is infinite, `NA` where it is `NA` (all `NA` when no
#'     criterion is finite);
#'   * `theta` (`"negbin"` only): the submodel's estimate of theta;
#'   * `aliased`: the aliased columns, dropped from the fit, joined by
#'     `", "` (`""` for none);
#'   * `separated`: `TRUE` for a fit with fitted probabilities numerically 0
#'     or 1 (Poisson: means numerically 0);
#'   * `converged`: `FALSE` for a fit that did not converge in `maxit`
#'     iterations (`"negbin"`: also when theta and the fit did not settle
#'     in `maxit` alternations, where glm.nb() warns "alternation limit
#'     reached");
#'   * `reason`: why a submodel has no scores, glm()'s error (`""` for
#'     those that have).
#'
#'   Attributes: `family`, `link`, `criterion`, `nobs` (the observations
#'   of non-zero weight, as [nobs()] of a glm() fit), `method`, and for
#'   the Q criteria `chat` (and `chat_given`, `TRUE` when it was given).
#'
#'   Printing it shows the best submodels first;
#'   [plot()][plot.velbrinox_submodels] draws BIC and Pearson risk against
#'   size, [submodel_formula()] gives the formula of a row and
#'   [refit_submodel()] its fit. Rows may be chosen and reordered (see
#'   [submodel-tables]).
#' @seealso [best_submodels()] for the best submodels among too many to
#'   score, [all_submodels()], [submodel_formula()], [refit_submodel()],
#'   [fit_glm()].
#' @examples
#' sc <- score_submodels(breaks ~ wool + tension, data = warpbreaks,
#'                       family = "poisson")
#' sc
#' submodel_formula(sc)    # the submodel with the smallest BIC
#'
#' # ranked by AICc; by QAIC with c-hat from the full model
#' score_submodels(breaks ~ wool + tension, data = warpbreaks,
#'                 family = "poisson", criterion = "AICc")
#' score_submodels(breaks ~ wool + tension, data = warpbreaks,
#'                 family = "poisson", criterion = "QAIC")
#'
#' # an offset in every submodel
#' sc <- score_submodels(Claims ~ District + Group + Age + offset(log(Holders)),
#'                       data = MASS::Insurance, family = "poisson")
#' submodel_formula(sc)
#'
#' # chosen subsets, bootstrap p-values
#' set.seed(1)
#' score_submodels(breaks ~ wool + tension, data = warpbreaks, family = "poisson",
#'                 submodels = list("wool", "tension", c("wool", "tension")),
#'                 method = "bootstrap", B = 99)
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
score_submodels.formula <- function(x, data, family, weights, subset, na.action, offset,
                                    submodels = NULL, max_size = NULL,
                                    intercept = TRUE, hierarchical = TRUE,
                                    method = "chi-square", B = 199L,
                                    threads = 1L, progress = interactive(),
                                    chunk_size = NULL, max_submodels = 2^20,
                                    backend = "threads", criterion = "BIC", chat = NULL,
                                    maxit = 25L, epsilon = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family, "submodels")
  formula <- check_formula(x)
  if (!missing(data)) check_data(data)
  settings <- c(check_run_settings(method, B, threads, progress, chunk_size, backend),
                check_criterion(criterion, chat))
  control <- check_control(maxit, epsilon)
  intercept <- check_flag(intercept, "intercept")
  hierarchical <- check_flag(hierarchical, "hierarchical")
  max_submodels <- check_max_submodels(max_submodels)
  md <- formula_parts(match.call(), formula, family, parent.frame(),
                      if (!missing(data)) data)
  note_dropped_rows(md)

  forced <- md$intercept && intercept
  candidates <- md$term_labels
  if (md$intercept && !intercept) candidates <- c("(Intercept)", candidates)
  if (is.null(submodels)) {
    requires <- if (hierarchical) marginal_terms(candidates, md$factors)
    sets <- build_subsets(max_size, length(candidates), min_size = if (forced) 0L else 1L,
                          requires, max_submodels, what = "candidate terms")
    sizes <- sets$sizes
    terms_flat <- candidates[sets$items]
    items <- sets$items
  } else {
    term_sets <- check_term_sets(check_submodels(submodels, max_size), candidates)
    sizes <- lengths(term_sets)
    terms_flat <- as.character(unlist(term_sets))
    # the terms of a set in the order of the formula, as its own formula has them
    items <- match(terms_flat, candidates)
    items <- items[order(rep.int(seq_along(sizes), sizes), items)]
  }
  # the columns of each candidate; the intercept column (assign 0) is "(Intercept)"
  col_term <- c("(Intercept)", md$term_labels)[md$assign + 1L]
  cand_cols <- columns_of_terms(col_term, candidates)
  # each term coded as in its submodel's own formula (extra columns where
  # that differs from the full design)
  coding <- submodel_codings(md, md$mf, candidates, items, sizes, forced)
  design <- coded_columns(md, md$mf, candidates, cand_cols, items, coding$keys, coding$full)
  n_cols <- lengths(design$pieces)
  counts <- if (all(n_cols == 1L)) sizes else sum_by_set(n_cols[design$piece], sizes)
  cols <- set_columns(expand_items(design$piece, design$pieces), counts,
                      forced = if (forced) which(md$assign == 0L) else integer(0))
  labels <- join_sets(terms_flat, sizes, " + ", if (forced) "(Intercept)" else "(empty)")

  # c-hat of the full formula's model, for the Q criteria
  settings <- criterion_settings(settings, problem_of(md, family, control), seq_len(ncol(md$X)))
  md$X <- design$X
  md$names <- colnames(design$X)
  out <- score_columns(problem_of(md, family, control), cols, labels, sizes, settings,
                       md$obs_names)
  attr(out, "formula") <- formula
  attr(out, "term_sets") <- split_sets(candidates[items], sizes)
  attr(out, "offset_terms") <- md$offset_terms
  attr(out, "intercept") <- forced
  attr(out, "refit")$model_frame <- md$mf
  out
}

#' @rdname score_submodels
#' @export
score_submodels.default <- function(x, y, family, weights = NULL, offset = NULL,
                                    submodels = NULL, max_size = NULL,
                                    keep = NULL, method = "chi-square", B = 199L,
                                    threads = 1L, progress = interactive(),
                                    chunk_size = NULL, max_submodels = 2^20,
                                    backend = "threads", criterion = "BIC", chat = NULL,
                                    maxit = 25L, epsilon = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family, "submodels")
  settings <- c(check_run_settings(method, B, threads, progress, chunk_size, backend),
                check_criterion(criterion, chat))
  control <- check_control(maxit, epsilon)
  max_submodels <- check_max_submodels(max_submodels)
  if (missing(y)) stop_arg("`y` is missing: give the response, one value per row of `x`.")
  parts <- matrix_parts(x, y, family, weights, offset)
  names_X <- parts$names
  p <- length(names_X)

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

  problem <- problem_of(parts, family, control)
  settings <- criterion_settings(settings, problem, seq_len(p))
  out <- score_columns(problem, cols, labels, sizes, settings, parts$obs_names)
  attr(out, "keep") <- names_X[keep_cols]
  out
}

#' @rdname score_submodels
#' @export
score_submodels.character <- function(x, ...) {
  with_formula_string(match.call(), x, score_submodels, parent.frame())
}

# Fits the submodels (column sets `cols` of the problem's design) chunk by
# chunk and assembles the table of their scores.
score_columns <- function(problem, cols, labels, n_terms, settings, obs_names) {
  K <- length(cols)
  boot <- settings$method == "bootstrap"
  # one seed per submodel, drawn before any random work (R/random_units.R)
  seeds <- if (boot) draw_unit_seeds(K)
  if (settings$backend == "future") {
    scored <- score_on_futures(problem, cols, settings, seeds)
    fits <- scored$fits
  } else {
    size <- settings$chunk_size %||% default_chunk_size(K, settings$threads)
    pieces <- run_chunked(K, size, "Scoring submodels", settings$progress,
                          function(first, count) {
      native_submodel_fits(problem, cols[first + seq_len(count) - 1L], settings$threads)
    })
    fits <- combine_fits(pieces)
  }
  p_value <- if (boot) {
    if (settings$backend == "future") scored$p_value
    else boot_pvalues(problem, cols, boot_use(fits, problem), settings, seeds)
  }
  submodel_table(fits, problem, cols, labels, n_terms, settings, obs_names, p_value)
}

# The table of submodels (column sets `cols` of the fit problem `problem`)
# from their native fits `fits` (combine_fits()), labels and numbers of
# terms: one row per submodel in the order `ord` of `cols` (numbered 1, 2,
# ... in that order), with their p-values `p_value` (NULL: the chi-square
# ones) where they mean something (pvalue_rows()), and the attributes that
# print(), submodel_formula() and refit_submodel() read.  Warns of the fits
# glm() would warn of.  `sc` are the fits' scores (fit_scores()), when the
# caller has them already.
submodel_table <- function(fits, problem, cols, labels, n_terms, settings, obs_names,
                           p_value = NULL, ord = seq_along(cols), sc = fit_scores(fits, problem)) {
  K <- length(ord)
  degenerate <- degenerate_response(problem)
  use <- pvalue_rows(problem, settings, K, degenerate)
  p_value <- if (!any(use)) rep(NA_real_, length(sc$df))
             else replace(p_value %||% chisq_two_sided(sc$pearson, sc$df), !use, NA_real_)
  per_model <- setdiff(names(sc), "nobs")
  sc[per_model] <- lapply(sc[per_model], `[`, ord)
  cols <- cols[ord]
  # built as a list: data.frame() and `$<-` cost more than a search's refits
  out <- c(list(submodel = seq_len(K), model = labels[ord],
                n_terms = as.integer(n_terms)[ord], n_columns = lengths(cols),
                pearson_risk = sc$pearson / sc$nobs,
                dispersion = ifelse(!is.na(sc$df) & sc$df >= 1, sc$pearson / sc$df, NA_real_),
                p_value = p_value[ord], loglik = sc$loglik,
                df = criterion_df(sc$rank, problem$family)),
           criterion_columns(sc, settings$criterion, problem, settings$chat),
           if (problem_family(problem)$theta_estimated) list(theta = sc$theta),
           list(aliased = sc$aliased, separated = sc$separated, converged = sc$converged,
                reason = sc$reason))
  attr(out, "row.names") <- .set_row_names(K)
  class(out) <- c("velbrinox_submodels", "data.frame")
  out <- with_criterion(out, problem, settings)
  method <- settings$method %||% "chi-square"
  attr(out, "method") <- method
  attr(out, "B") <- if (method == "bootstrap") settings$B
  attr(out, "nobs") <- sc$nobs
  attr(out, "refit") <- refit_data(problem, cols, obs_names)
  warn_submodel_fits(out, problem, fits, degenerate)
  out
}

# Which of K rows get a dispersion p-value: those of dispersion_test()'s
# families and methods (the family table's dispersion_methods): none for a
# family whose dispersion is a free parameter (estimated, as for the quasi,
# gaussian, Gamma and inverse gaussian families: the Pearson statistic
# estimates it and tests nothing), none of the chi-square test for the
# negative binomial (whose Pearson statistic is far from chi-square), none
# for a degenerate response (degenerate_response(), `degenerate`).
pvalue_rows <- function(problem, settings, K, degenerate = degenerate_response(problem)) {
  fam <- problem_family(problem)
  methods <- strsplit(fam$dispersion_methods, ",", fixed = TRUE)[[1L]]
  ok <- (settings$method %||% "chi-square") %in% methods && is.null(degenerate)
  rep(ok, K)
}

# The scores of fitted submodels (the native results `fits` on the fit
# problem `problem`) as glm() gives them for the fit of each: aliased
# columns are dropped and the criteria count the rank; fits that did not
# converge or whose means reach the boundary are scored as they are.  Only
# a fit on which glm() stops with an error has NA scores and a `reason`.
fit_scores <- function(fits, problem) {
  failed <- nzchar(fits$failure)
  n <- nrow(problem$X)
  theta <- as.double(fits$theta)
  theta[is.nan(theta)] <- NA_real_
  names_X <- problem$names %||% colnames(problem$X)
  na_if_failed <- if (any(failed)) function(v) replace(v, failed, NA) else identity
  loglik <- na_if_failed(as.double(fits$loglik))
  rank <- na_if_failed(as.integer(fits$rank))
  list(nobs = sum(problem$weights != 0), rank = rank,
       loglik = loglik, pearson = na_if_failed(as.double(fits$pearson)),
       df = as.integer(fits$df_residual),
       # as BIC() and AIC() of a glm() fit: n counts the rows with a residual
       bic = criterion_values("BIC", loglik, rank, n, problem$family),
       aic = criterion_values("AIC", loglik, rank, n, problem$family),
       aliased = vapply(fits$aliased, function(a) paste(names_X[a], collapse = ", "),
                        character(1)),
       theta = na_if_failed(theta),
       separated = !failed & fits$separated,
       converged = na_if_failed(as.logical(fits$converged)),
       reason = fits$failure)
}

# Ranks of a criterion, 1 for the smallest; NA for values that are not
# finite (a failed fit, or -Inf log-likelihoods of non-integer counts), so
# that a criterion that is infinite everywhere ranks nothing.
finite_rank <- function(crit) {
  # (rank() of one value, without its argument matching)
  if (length(crit) == 1L) return(if (is.finite(crit)) 1L else NA_integer_)
  crit[!is.finite(crit)] <- NA_real_
  as.integer(rank(crit, ties.method = "min", na.last = "keep"))
}

# One warning per kind for the submodels of a table whose fits glm() would
# have warned about: fitted means at the boundary (separation), no
# convergence, glm.nb()'s notes on the estimate of theta (from the native
# results `fits`); and one for a degenerate response (what makes it so:
# `degenerate`).
warn_submodel_fits <- function(tab, problem, fits = NULL,
                               degenerate = degenerate_response(problem)) {
  K <- nrow(tab)
  of <- function(k) paste0(k, " of ", K, " submodel", if (K != 1L) "s")
  # (.subset2(): `$` of a data frame costs more than the sums)
  sep <- sum(.subset2(tab, "separated"), na.rm = TRUE)
  if (sep > 0L) {
    warning(of(sep), " ha", if (sep == 1L) "s" else "ve", " fitted ",
            if (problem_family(problem)$grouped) "probabilities numerically 0 or 1"
            else "means numerically 0",
            " (separation; column `separated`): they are scored as glm() scores them, ",
            "but their coefficients tend to infinity and their criteria are limits.",
            call. = FALSE)
  }
  nc <- sum(!.subset2(tab, "converged"), na.rm = TRUE)
  if (nc > 0L) {
    warning(of(nc), " did not converge in ", problem$maxit, " iterations (column ",
            "`converged`): they are scored at the last iteration, as glm() leaves them; ",
            "raise `maxit` for converged fits.", call. = FALSE)
  }
  # glm.nb()'s warnings of the estimate of theta
  theta_notes <- c(theta_limit = "reached its iteration limit (\"iteration limit reached\")",
                   theta_truncated = "was truncated at zero (\"estimate truncated at zero\")")
  for (kind in names(theta_notes)) {
    k <- sum(fits[[kind]] & !nzchar(fits$failure))
    if (k > 0L) {
      warning(of(k), ": the estimate of theta ", theta_notes[[kind]], ", as in glm.nb(); ",
              "they are scored with that estimate.", call. = FALSE)
    }
  }
  if (!is.null(degenerate)) {
    warning("the response is degenerate (", degenerate, "): the fitted means tend to the ",
            "boundary and the Pearson statistics to 0, so the dispersion p-values are NA.",
            call. = FALSE)
  }
}

# What makes the response of a fit problem degenerate for the dispersion,
# or NULL: every count 0, every binomial response 0 or every one 1 (among
# the observations of non-zero weight).
degenerate_response <- function(problem) {
  y <- problem$y[problem$weights > 0]
  if (length(y) == 0L) return(NULL)
  fam <- problem_family(problem)
  if (fam$grouped) {
    if (all(y == 0)) "no successes: every response is 0"
    else if (all(y == 1)) "no failures: every response is 1"
  } else if (fam$whole_counts && all(y == 0)) {
    "every count is 0"
  }
}

# The native results of the chunks, as one list of vectors (those of a
# single chunk as they are).
combine_fits <- function(pieces) {
  fields <- c("failure", "converged", "separated", "rank", "iter", "deviance", "loglik",
              "pearson", "theta", "theta_limit", "theta_truncated", "df_residual")
  one <- length(pieces) == 1L
  out <- if (one) pieces[[1L]][fields] else lapply(stats::setNames(nm = fields), function(nm) {
    unlist(lapply(pieces, `[[`, nm), use.names = FALSE)
  })
  out$failure <- as.character(out$failure)
  out$converged <- as.logical(out$converged)
  out$separated <- as.logical(out$separated)
  out$theta_limit <- as.logical(out$theta_limit)
  out$theta_truncated <- as.logical(out$theta_truncated)
  out$aliased <- (if (one) pieces[[1L]]$aliased
                  else unlist(lapply(pieces, `[[`, "aliased"), recursive = FALSE)) %||% list()
  out
}

# The submodels that get a bootstrap p-value: those that glm() fits, with
# residual degrees of freedom, of a response that is not degenerate.
boot_use <- function(fits, problem) {
  !nzchar(fits$failure) & !is.na(fits$df_residual) & fits$df_residual >= 1 &
    pvalue_rows(problem, list(method = "bootstrap"), 1L)
}

# Bootstrap p-values of the submodels marked `use`, NA for the others:
# submodel i's B replicates are the random unit of seeds[i], so each
# p-value depends on its own seed only.
boot_pvalues <- function(problem, cols, use, settings, seeds) {
  p <- rep(NA_real_, length(cols))
  todo <- which(use)
  one <- settings
  one$progress <- FALSE
  run_chunked(length(todo), 1L, "Bootstrap of the submodels", settings$progress,
              function(first, count) {
    i <- todo[first]
    fit <- native_glm_fit(problem_columns(problem, cols[[i]]))
    boot <- boot_setup(problem, cols[[i]], fit, settings$B, settings$B, seeds[i])
    p[i] <<- boot_result(boot_counts(boot, 1, settings$B, one), settings$B)$p.value
    NULL
  })
  p
}

# A chunk of submodels on a worker of the future backend: their fits and,
# for the bootstrap, their p-values (with their seeds).
score_chunk <- function(problem, cols, settings, seeds) {
  fits <- native_submodel_fits(problem, cols, settings$threads)
  p <- if (settings$method == "bootstrap") {
    boot_pvalues(problem, cols, boot_use(combine_fits(list(fits)), problem), settings,
                 seeds)
  }
  list(fits = fits, p_value = p)
}

# The fits (and bootstrap p-values) of all submodels, in chunks of
# `chunk_size` submodels as futures; by default in a few chunks per worker
# of about equal work, a fit costing about (columns + 1)^2 per row.
score_on_futures <- function(problem, cols, settings, seeds) {
  K <- length(cols)
  firsts <- if (is.null(settings$chunk_size)) {
    balanced_firsts((lengths(cols) + 1)^2, future_chunk_count(K))
  } else {
    chunk_firsts(1L, K, settings$chunk_size, K)
  }
  lasts <- c(firsts[-1L] - 1L, K)[seq_along(firsts)]
  on_worker <- worker_settings(settings)
  pieces <- vector("list", length(firsts))
  p_value <- rep(NA_real_, K)
  run_futures(length(firsts),
              task = function(j) {
                idx <- firsts[j]:lasts[j]
                list(fun = "score_chunk",
                     args = list(problem, cols[idx], on_worker, seeds[idx]))
              },
              collect = function(j, piece) {
                pieces[[j]] <<- piece$fits
                if (!is.null(piece$p_value)) p_value[firsts[j]:lasts[j]] <<- piece$p_value
              },
              describe = function(j) {
                sprintf("chunk %d of %d (submodels %d to %d)", j, length(firsts), firsts[j],
                        lasts[j])
              },
              units = lasts - firsts + 1L, label = "Scoring submodels",
              progress = settings$progress)
  list(fits = combine_fits(pieces), p_value = p_value)
}

# The fit problem of a submodel: the same problem on some of its columns.
problem_columns <- function(problem, cols) {
  problem$X <- problem$X[, cols, drop = FALSE]
  if (!is.null(problem$names)) problem$names <- problem$names[cols]
  problem$start <- NULL
  problem
}
