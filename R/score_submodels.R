#' Score submodels by BIC, AIC, Pearson risk and a dispersion p-value
#'
#' Fits every submodel of one Poisson or binomial GLM as [stats::glm()] fits
#' it and returns, for each, its BIC and AIC (with the rank of its BIC among
#' all submodels), its Pearson risk (Pearson statistic divided by the number
#' of observations), its dispersion (Pearson statistic divided by the
#' residual degrees of freedom) and a two-sided p-value for that dispersion.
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
#' smaller `max_size`, use the exact search [best_submodels()], or give an
#' explicit `max_submodels` to score them all.
#'
#' **P-values.** The dispersion test of [dispersion_test()] on each
#' submodel: `"chi-square"` refers its Pearson statistic to the chi-square
#' distribution with its residual degrees of freedom; `"bootstrap"` is the
#' parametric bootstrap, `B` responses drawn from the submodel's fit and
#' refitted.
#'
#' **Reproducibility.** Before any random draw, the bootstrap draws one seed
#' per submodel of the list from R's random-number stream,
#' `seeds <- sample.int(.Machine$integer.max, K)` for `K` submodels, and the
#' replicates of submodel `i` start from `set.seed(seeds[i])` (with the
#' session's [RNGkind()]) on whichever process runs them. Afterwards R's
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
#' **BIC and AIC.** `-2 * loglik + k * log(n)` and `-2 * loglik + 2 * k`, with
#' `k` the rank of the submodel's design, as [stats::BIC()] and [stats::AIC()]
#' give them for the [stats::glm()] fit of the submodel.
#'
#' **Submodels without scores.** A submodel whose design is rank deficient (a
#' column aliased with others, or no more observations than columns), whose
#' fit does not converge within `maxit` iterations, or that glm() could not
#' fit at all gets `NA` scores and a `reason`; it ranks last, and printing
#' says why.
#'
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
#'   * `p_value`: the two-sided p-value of the dispersion test;
#'   * `bic`, `aic`: the criteria;
#'   * `bic_rank`: the rank of the BIC, 1 for the best (smallest);
#'   * `reason`: why a submodel has no scores (`""` for those that have).
#'
#'   Printing it shows the best submodels first;
#'   [plot()][plot.velbrinox_submodels] draws BIC and Pearson risk against
#'   size, and [submodel_formula()] gives the formula of a row.
#' @seealso [best_submodels()] for the best submodels among too many to
#'   score, [all_submodels()], [submodel_formula()], [fit_glm()].
#' @examples
#' sc <- score_submodels(breaks ~ wool + tension, data = warpbreaks,
#'                       family = "poisson")
#' sc
#' submodel_formula(sc)    # the submodel with the smallest BIC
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
                                    backend = "threads", maxit = 25L, epsilon = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family)
  formula <- check_formula(x)
  if (!missing(data)) check_data(data)
  settings <- check_run_settings(method, B, threads, progress, chunk_size, backend)
  control <- check_control(maxit, epsilon)
  intercept <- check_flag(intercept, "intercept")
  hierarchical <- check_flag(hierarchical, "hierarchical")
  max_submodels <- check_max_submodels(max_submodels)
  md <- formula_parts(match.call(), formula, family, parent.frame())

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

  out <- score_columns(problem_of(md, family, control), cols, labels, sizes, settings)
  attr(out, "formula") <- formula
  attr(out, "term_sets") <- term_sets
  attr(out, "offset_terms") <- md$offset_terms
  attr(out, "intercept") <- forced
  out
}

#' @rdname score_submodels
#' @export
score_submodels.default <- function(x, y, family, weights = NULL, offset = NULL,
                                    submodels = NULL, max_size = NULL,
                                    keep = NULL, method = "chi-square", B = 199L,
                                    threads = 1L, progress = interactive(),
                                    chunk_size = NULL, max_submodels = 2^20,
                                    backend = "threads", maxit = 25L, epsilon = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family)
  settings <- check_run_settings(method, B, threads, progress, chunk_size, backend)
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

  out <- score_columns(problem_of(parts, family, control), cols, labels, sizes, settings)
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
score_columns <- function(problem, cols, labels, n_terms, settings) {
  K <- length(cols)
  boot <- settings$method == "bootstrap"
  # one seed per submodel, drawn before any random work (R/random_units.R)
  seeds <- if (boot) draw_unit_seeds(K)
  kinds <- rng_kinds()
  if (settings$backend == "future") {
    scored <- score_on_futures(problem, cols, settings, seeds, kinds)
    fits <- scored$fits
  } else {
    size <- settings$chunk_size %||% default_chunk_size(K, settings$threads)
    pieces <- run_chunked(K, size, "Scoring submodels", settings$progress,
                          function(first, count) {
      native_submodel_fits(problem, cols[first + seq_len(count) - 1L], settings$threads)
    })
    fits <- combine_fits(pieces)
  }
  n <- nrow(problem$X)
  nobs <- sum(problem$weights != 0)
  reason <- failure_reasons(fits, cols, problem$names %||% colnames(problem$X), nobs,
                            problem$maxit)
  ok <- !nzchar(reason)
  loglik <- ifelse(ok, fits$loglik, NA_real_)
  rank <- fits$rank
  pearson <- ifelse(ok, fits$pearson, NA_real_)
  df <- ifelse(ok, fits$df_residual, NA_integer_)
  p_value <- if (!boot) {
    chisq_two_sided(pearson, df)
  } else if (settings$backend == "future") {
    scored$p_value
  } else {
    boot_pvalues(problem, cols, boot_use(fits, cols, problem), settings, seeds, kinds)
  }
  out <- data.frame(submodel = seq_len(K), model = labels,
                    n_terms = as.integer(n_terms), n_columns = lengths(cols),
                    pearson_risk = pearson / nobs,
                    dispersion = ifelse(!is.na(df) & df >= 1, pearson / df, NA_real_),
                    p_value = p_value,
                    bic = -2 * loglik + rank * log(n), aic = -2 * loglik + 2 * rank,
                    stringsAsFactors = FALSE)
  out$bic_rank <- as.integer(rank(out$bic, ties.method = "min", na.last = "keep"))
  out$reason <- reason
  attr(out, "family") <- problem$family
  attr(out, "method") <- settings$method
  attr(out, "B") <- if (settings$method == "bootstrap") settings$B
  attr(out, "nobs") <- nobs
  class(out) <- c("velbrinox_submodels", "data.frame")
  out
}

# The native results of the chunks, as one list of vectors.
combine_fits <- function(pieces) {
  fields <- c("failure", "converged", "rank", "iter", "deviance", "loglik", "pearson",
              "df_residual")
  out <- lapply(stats::setNames(nm = fields), function(nm) {
    unlist(lapply(pieces, `[[`, nm), use.names = FALSE)
  })
  out$failure <- as.character(out$failure)
  out$converged <- as.logical(out$converged)
  out$aliased <- unlist(lapply(pieces, `[[`, "aliased"), recursive = FALSE) %||% list()
  out
}

# Why each submodel has no scores ("" where it has them): glm's own failure,
# a rank-deficient design, or no convergence.
failure_reasons <- function(fits, cols, names_X, nobs, maxit) {
  reason <- fits$failure
  aliased <- lengths(fits$aliased) > 0L
  too_wide <- lengths(cols) >= nobs
  blank <- !nzchar(reason)
  reason[blank & aliased & too_wide] <- "no more rows than columns"
  rd <- which(blank & aliased & !too_wide)
  reason[rd] <- vapply(fits$aliased[rd], function(a) {
    paste0("rank deficient: ", paste(names_X[a], collapse = ", "), " aliased")
  }, character(1))
  nc <- !nzchar(reason) & !fits$converged
  reason[nc] <- paste0("did not converge in ", maxit, " iterations")
  reason
}

# The submodels that get a bootstrap p-value: those with scores and
# residual degrees of freedom.
boot_use <- function(fits, cols, problem) {
  nobs <- sum(problem$weights != 0)
  reason <- failure_reasons(fits, cols, problem$names %||% colnames(problem$X), nobs, problem$maxit)
  !nzchar(reason) & !is.na(fits$df_residual) & fits$df_residual >= 1
}

# Bootstrap p-values of the submodels marked `use`, NA for the others:
# submodel i's B replicates start from seeds[i] (generator kinds `kinds`),
# so each p-value depends on its own seed only.  R's random-number state is
# put back afterwards.
boot_pvalues <- function(problem, cols, use, settings, seeds, kinds) {
  p <- rep(NA_real_, length(cols))
  todo <- which(use)
  one <- settings
  one$progress <- FALSE
  run_chunked(length(todo), 1L, "Bootstrap of the submodels", settings$progress,
              function(first, count) {
    i <- todo[first]
    fit <- native_glm_fit(problem_columns(problem, cols[[i]]))
    boot <- boot_setup(problem, cols[[i]], fit, settings$B, settings$B, seeds[i], kinds)
    p[i] <<- boot_result(boot_counts(boot, 1, settings$B, one), settings$B)$p.value
    NULL
  })
  p
}

# A chunk of submodels on a worker of the future backend: their fits and,
# for the bootstrap, their p-values (with their seeds).
score_chunk <- function(problem, cols, settings, seeds, kinds) {
  fits <- native_submodel_fits(problem, cols, settings$threads)
  p <- if (settings$method == "bootstrap") {
    boot_pvalues(problem, cols, boot_use(combine_fits(list(fits)), cols, problem), settings,
                 seeds, kinds)
  }
  list(fits = fits, p_value = p)
}

# The fits (and bootstrap p-values) of all submodels, in chunks of
# `chunk_size` submodels as futures; by default in a few chunks per worker
# of about equal work, a fit costing about (columns + 1)^2 per row.
score_on_futures <- function(problem, cols, settings, seeds, kinds) {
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
                     args = list(problem, cols[idx], on_worker, seeds[idx], kinds))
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
