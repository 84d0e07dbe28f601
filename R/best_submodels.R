#' Best submodels by an information criterion, found exactly by branch and bound
#'
#' Finds the `n_best` submodels of a GLM of any family that [fit_glm()]
#' fits (with any of its links) with the
#' smallest BIC (or AIC, AICc, HQIC, QAIC, QAICc, QBIC) among all subsets
#' of its candidate terms, without
#' fitting them all: a branch-and-bound search fits a few of them and proves
#' that no other can be better. The result is the one that scoring every
#' submodel (as [score_submodels()] does) would rank first, at a small part
#' of the cost once there are more than about 15 candidate terms.
#'
#' **Inputs** are those of [fit_glm()]: in the formula form `subset`,
#' `weights` and `offset` are evaluated in `data`, rows with missing values
#' are handled by `na.action`, offsets given as `offset()` terms and as the
#' argument are added, and the response may be 0/1, proportions with
#' weights, a factor or `cbind(successes, failures)`. A candidate is a
#' *term* of the formula: a factor or an interaction brings all its columns
#' at once, and the criterion counts them. With `intercept = TRUE` (the
#' default) the intercept is in every submodel; with `intercept = FALSE` it
#' is a candidate term `"(Intercept)"`. `keep` names terms that are in every
#' submodel (not counted in `n_terms` or `max_size`); with
#' `hierarchical = TRUE` (the default) a submodel holds an interaction only
#' with all its marginal terms (`a:b` only with `a` and `b`), and the terms
#' marginal to a kept interaction are kept too. The matrix form takes a
#' design matrix whose columns are the candidates (include a column of ones
#' and name it in `keep` for an intercept in every model).
#'
#' **Coding.** The search works on the columns of the full design: a term
#' brings the same columns into every submodel, so that a submodel's
#' columns span a subspace of those of any larger model, which the bounds
#' of the search rest on. With the hierarchy and the intercept in every
#' submodel, these are the columns that [stats::model.matrix()] builds from
#' the submodel's own formula (see [submodel_formula()]), and each row is
#' the model that [stats::glm()] fits from its formula. Otherwise its own
#' formula may code a term differently (an interaction without its main
#' effects, or a factor in a submodel without the intercept, by indicators
#' of its levels), and glm() of the formula fits another model: column
#' `coding_differs` marks these rows, and [refit_submodel()] refits the
#' model of the table. [score_submodels()] with `hierarchical = FALSE`
#' scores every subset on the design of its own formula.
#'
#' **Rows.** Every submodel is fitted to the rows of the full formula's
#' model frame (rows with missing values in any of its variables are
#' dropped by `na.action` for every submodel, with a message that gives
#' their number); [refit_submodel()] refits a row on them.
#'
#' **Criterion.** Those of [score_submodels()] (see its Criteria): BIC
#' `-2 * logLik + k * log(n)`, AIC `-2 * logLik + 2 * k`, AICc
#' `AIC + 2 * k * (k + 1) / (n - k - 1)` (`Inf` where `n - k - 1 <= 0`:
#' such models are never among the best), HQIC
#' `-2 * logLik + 2 * k * log(log(n))`, and QAIC, QAICc and QBIC with
#' `-2 * logLik` divided by c-hat and `k + 1` parameters (c-hat: `chat`, or
#' the full model's Pearson statistic over its residual degrees of
#' freedom, the full model holding every candidate term). Here `k` is the
#' number of parameters that [stats::logLik()] of the [stats::glm()] fit
#' counts (the number of estimable coefficients, its rank, and one more for
#' the scale of the gaussian, Gamma and inverse gaussian families and for
#' the theta that `family = "negbin"` estimates in each submodel as
#' [MASS::glm.nb()] does) and `n` the
#' number of observations that [stats::BIC()] counts (the rows with a
#' residual, those of zero weight included). The search is exact for each
#' of them, since each penalty grows with the rank. The quasi families
#' have no likelihood: they are searched by QAIC, QAICc or QBIC only, which
#' take the Poisson or binomial log-likelihood (their fits are the same). The models found are
#' refitted at the end as [stats::glm()] fits them: aliased columns are
#' dropped (column `aliased`), fits that do not converge or reach fitted
#' probabilities of 0 or 1 (separation) are scored as glm() leaves them,
#' flagged in `converged` and `separated` with one warning per kind. So the
#' table's `bic` and `aic` are those of `glm(submodel_formula(result, i),
#' ...)` on the same rows (where `coding_differs` is `FALSE`), and so are
#' the other criteria computed from its `logLik()`. A degenerate
#' response (every count 0, every binomial response 0 or every one 1) gets
#' no p-values (`NA`, with a warning).
#'
#' **The search.** A node of the search tree is a set of terms that every
#' model below it has and a set of terms that it may have. The largest
#' model below it bounds every log-likelihood below it (a submodel's columns
#' span a subspace of its columns), and the smallest one bounds the penalty,
#' so a subtree whose bound is worse than the `n_best`-th best model found
#' so far is dropped unfitted. A bound is only used when it is certain: the
#' log-likelihood of a fit is used (with a margin for the convergence
#' tolerance) only when the fit converged without fitted means at the
#' boundary (as under separation); otherwise the bound of the enclosing
#' larger model is kept, down to the saturated model's log-likelihood.
#' Models whose fit did not converge cleanly, or whose rank is in doubt, are
#' scored by the same iteration as [stats::glm()] from its own start. Fits
#' start from the coefficients of a neighbouring model, and the search
#' splits on the term whose removal costs the larger model most. A stepwise
#' pass -- what [stats::step()] does with the same criterion, adding or
#' dropping one term at a time (within `max_size` and the hierarchy), from
#' the model without candidate terms and then from the full model -- joins
#' the search once it has run for 0.05 seconds (most searches have finished
#' by then) and takes turns with it (the search has three times the pass's
#' time) until it ends: its models prune the search, and a search stopped
#' after the pass has taken its first steps has a model at least as good as
#' the one the pass has reached.
#' A fitted log-likelihood bounds those below it only when the
#' log-likelihood is what the fit maximises: whole counts (Poisson), whole
#' numbers of trials and of successes (binomial; prior weights count
#' trials). With binomial prior weights that are not whole numbers the
#' search has only the saturated model's bound and may fit nearly every
#' submodel, as [score_submodels()] does: keep such searches to about 20
#' candidate terms. For the families with a dispersion (gaussian, Gamma,
#' inverse gaussian) the bound is the log-likelihood with the dispersion at
#' its maximum for the larger model's least deviance; for `"negbin"` the
#' larger model's fit over its coefficients and theta together. Poisson and
#' binomial models under their canonical links are fitted by Newton steps of
#' the search's own; the other families and links by Fisher scoring from
#' the coefficients of a neighbouring model, with the model's own
#' information where the working weights do not depend on the means (the
#' gaussian identity, Gamma log and Poisson sqrt links) and otherwise with
#' the neighbour's, updated for the term added or dropped; where those steps
#' do not converge quickly, and for `"negbin"`, by the same iteration as
#' [stats::glm()] (as [MASS::glm.nb()]) from the neighbour's coefficients.
#' Where the log-likelihood need not
#' be concave in the coefficients (the cauchit link, Gamma with the inverse
#' or identity link, inverse gaussian, gaussian with a link other than
#' identity, the negative binomial with a link other than log) a converged
#' fit of the larger model is taken as its maximum, and each model's
#' criterion comes from a fit from glm()'s own start; so it does under links
#' whose means are restricted (the binomial log link, the Poisson identity
#' and sqrt links, the inverse and identity links of the positive families),
#' where glm() may stop on an invalid step that a neighbour's start avoids:
#' such a model has no criterion, as in [score_submodels()].
#'
#' **Threads.** With `threads > 1` open parts of the search tree are spread
#' over threads. The models found and their criteria do not depend on the
#' number of threads; the number of fits (attribute `n_fits`) does, because
#' a thread may find a good model earlier or later and so prune more or
#' less (and so, on one thread too, does the timing of the stepwise pass's
#' turns).
#'
#' **Within delta.** With `delta`, the search returns every submodel whose
#' criterion is at most `delta` above the best one's (with `delta = 2`, the
#' models that Burnham and Anderson call substantially supported), found
#' and proven complete as the `n_best` best are: it prunes the subtrees
#' whose bound is more than `delta` above the best criterion found so far,
#' and drops the models kept that fall out as the best one improves. With
#' `delta` and no `n_best` there is no limit on the number of rows (a large
#' `delta` may keep many models); given both, `n_best` caps the rows at the
#' `n_best` best within `delta`, with a warning when the cap is reached. A
#' search stopped early (interrupt, `time_limit`, `max_fits`) returns the
#' models within `delta` of the best one it found. The criteria compared are
#' the search's own; the table's are those of the refits, equal up to the
#' fitting tolerance, so a model within a hair of the edge may fall either
#' side of it.
#'
#' **Long runs.** The search works in slices of about 0.2 seconds; between
#' them a progress bar shows the share of all subsets that has been settled
#' (when `progress` is `TRUE`), and the search can be interrupted (Ctrl-C or
#' Esc). An interrupted search returns the best models found so far with
#' attribute `optimal` set to `FALSE` and a warning; so does a search that
#' reaches `time_limit` seconds or `max_fits` fits (checked after each
#' search node and each step of the stepwise pass), with a warning naming
#' the limit. Such a result carries a proven bound (attribute `bound`): no
#' submodel has a criterion below it, so the best one found is at most
#' `criterion - bound` worse than the best of all (the gap, which
#' [print()][print.velbrinox_best_submodels] shows). The bound is the
#' least bound of the parts of the search tree still open, and the best
#' criterion once the search has finished. The search is depth first, so
#' the bound of the shallowest open part often stays where it is for a long
#' time while better models are found. Before a search that is likely to be
#' long -- 20 candidate terms or more, with 10 interactions or more or at
#' least half as many columns as rows -- a message says so, unless
#' `time_limit` is given. Interactions (many terms, fitted probabilities
#' near 0 or 1 in the larger models) and nearly as many columns as
#' observations weaken the bounds, and the search may then fit a large part
#' of the subsets: the 36 terms of `low ~ (age + lwt + race + smoke + ptl +
#' ht + ui + ftv)^2` on `MASS::birthwt` do not finish in minutes, but the
#' model of [stats::step()] is found within a few dozen fits.
#'
#' **Other processes and machines.** With `backend = "future"` the search
#' tree is expanded in this session down to five levels of splits, and each
#' subtree left there (at most 32, the same whatever the plan and the number
#' of workers) goes out as a future under the plan set with
#' [future::plan()], searched on its worker with `threads` threads. Each
#' subtree carries the best models found so far, whose criteria prune it;
#' it returns every model of its own that ranks among the `n_best` best of
#' all it has seen, and these join the best models here as the futures come
#' back, so that later subtrees carry a tighter bound. The result is the
#' table one search gives (only `n_fits` differs). The progress bar counts
#' subtrees. A worker's failure ends the search with an error naming the
#' subtree; an interrupt returns the best models found so far, as above,
#' with a warning naming the subtree that was running. The stepwise pass
#' runs in this session before the subtrees go out, from the model without
#' candidate terms only. Each subtree goes out with the time and the fits
#' left of `time_limit` and `max_fits` when it is sent, and stops on them
#' as a search does (subtrees sent after the time limit stop at once); fits
#' of subtrees that run at the same time count against the same remainder,
#' so the total may exceed `max_fits`. The bound is the least of the bounds
#' the subtrees report (or had when they were sent) and the best criterion.
#' (See [score_submodels()] for the workers and the plans.)
#'
#' @param x A two-sided formula `response ~ terms` (or a string holding
#'   one), or a numeric design matrix.
#' @param ... Further arguments: `data` for the formula form, `y` for the
#'   matrix form, and the arguments below. Misspelt arguments are an error.
#' @param family Any family that [fit_glm()] takes: a family object such as
#'   [binomial()]`(link = "probit")`, [Gamma()]`(link = "log")`,
#'   [quasipoisson()] or `MASS::negative.binomial(theta)`, the function that
#'   makes one, or its name (`"negbin"`: a negative binomial with theta
#'   estimated in each submodel).
#' @inheritParams fit_glm
#' @param criterion `"BIC"` (the default), `"AIC"`, `"AICc"`, `"HQIC"`,
#'   `"QAIC"`, `"QAICc"` or `"QBIC"` (see Criterion).
#' @param chat For `"QAIC"`, `"QAICc"` and `"QBIC"` only: the variance
#'   inflation factor c-hat, a positive number; `NULL` (the default) takes
#'   the full model's Pearson statistic over its residual degrees of
#'   freedom.
#' @param n_best The number of best submodels to return, a positive whole
#'   number. With `delta`, the most submodels to return (see Within delta);
#'   left out, no limit.
#' @param delta `NULL` (the default), or a nonnegative number: return every
#'   submodel whose criterion is at most `delta` above the best one's (see
#'   Within delta).
#' @param max_size The largest number of candidate terms (columns in the
#'   matrix form) in a submodel; `NULL` for no limit.
#' @param intercept Put the intercept into every submodel (`TRUE`) or treat
#'   it as a candidate term `"(Intercept)"` (`FALSE`).
#' @param keep Terms (formula form: term labels) or columns (matrix form:
#'   names or numbers) in every submodel.
#' @param hierarchical Formula form: a submodel holds an interaction only
#'   together with all its marginal terms.
#' @param threads Number of threads (with `backend = "future"`: on each
#'   worker), a positive whole number. The result does not depend on it (the
#'   number of fits does).
#' @param progress Show a progress bar. Off by default in non-interactive
#'   sessions.
#' @param backend `"threads"` (in this R session) or `"future"` (subtrees of
#'   the search as futures under the plan set with [future::plan()]; needs
#'   the future package). The result does not depend on it (the number of
#'   fits does).
#' @param time_limit Stop the search after this many seconds (a positive
#'   number; `Inf` for no limit) and return the best submodels found, with
#'   a warning, `optimal = FALSE` and a bound.
#' @param max_fits Stop the search once it has fitted this many models (a
#'   positive whole number; `Inf` for no limit), as `time_limit` does.
#'
#' @return A data frame of class `"velbrinox_best_submodels"` (and
#'   `"velbrinox_submodels"`), one row per model found, best first (models
#'   with equal criteria, such as those with aliased columns, by fewer
#'   terms, then by their terms' positions in the formula; where more
#'   models tie with the `n_best`-th than there are rows left, the first of
#'   them in that order, on every run), with columns
#'   \item{submodel}{its position, 1 for the best;}
#'   \item{model}{a label: its terms joined by `" + "`;}
#'   \item{n_terms}{the number of candidate terms (intercept and `keep` not
#'     counted);}
#'   \item{n_columns}{the number of design columns;}
#'   \item{pearson_risk}{the Pearson statistic divided by the number of
#'     observations;}
#'   \item{p_value}{the two-sided chi-square p-value of the Pearson statistic
#'     on the residual degrees of freedom, `2 * min(P(chi2 <= X2), P(chi2 >
#'     X2))`;}
#'   \item{dispersion, loglik, df}{as in [score_submodels()]: the Pearson
#'     statistic over the residual degrees of freedom, the log-likelihood
#'     and the number of parameters the criteria count;}
#'   \item{bic, aic}{the BIC and the AIC;}
#'   \item{aicc, hqic, qaic, qaicc, qbic}{the criterion searched by, when it
#'     is not BIC or AIC;}
#'   \item{rank, bic_rank}{the rank among the rows by the criterion and by
#'     BIC;}
#'   \item{weight}{the model's weight among the rows by the criterion,
#'     `exp(-delta / 2)` normalised to sum to 1, `delta` being the
#'     difference of its criterion to the best one;}
#'   \item{aliased, separated, converged, reason}{as in [score_submodels()]:
#'     the aliased columns, dropped from the fit; whether fitted
#'     probabilities are numerically 0 or 1 (Poisson: means 0); whether the
#'     fit converged; glm()'s error where it stops on the refit (`""`
#'     otherwise);}
#'   \item{coding_differs}{formula form: `TRUE` where the submodel's own
#'     formula codes a term otherwise than the full design (see Coding).}
#'   Attributes: `family`, `link`, `criterion` (and for the Q criteria
#'   `chat` and `chat_given`), `nobs` (the number of observations of
#'   non-zero weight, as [nobs()] of a glm() fit), `n_fits` (the number of
#'   models fitted, on all processes),
#'   `optimal` (`TRUE` when the search finished, so that the rows are proven
#'   to be the best; `FALSE` when it was interrupted or stopped by a limit),
#'   `stopped` (`NULL`, or what stopped it: `"interrupt"`, `"time_limit"`,
#'   `"max_fits"`), `bound` (no submodel has a criterion below it; the best
#'   criterion when `optimal`), `n_candidates`, `delta` (when given), and
#'   for the formula form `formula`, `term_sets` and `intercept`, which
#'   [submodel_formula()] reads (offsets are kept in the formulas it gives).
#'   [print()][print.velbrinox_best_submodels] shows the rows,
#'   [plot()][plot.velbrinox_submodels] draws BIC and Pearson risk against
#'   size.
#'   [refit_submodel()] refits a row. Its first rows stay a table of the
#'   best submodels under `[` and [head()] (see [submodel-tables]).
#' @seealso [score_submodels()] to score every submodel (or a list of
#'   them) with bootstrap p-values; [submodel_formula()];
#'   [refit_submodel()]; [fit_glm()].
#' @examples
#' best <- best_submodels(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv,
#'                        data = MASS::birthwt, family = "binomial", n_best = 5)
#' best
#' submodel_formula(best, 1)
#'
#' # a hard search (36 terms, 28 of them interactions), stopped after 2 s:
#' # the best models found by then, the bound and the gap
#' \donttest{
#' best_submodels(low ~ (age + lwt + race + smoke + ptl + ht + ui + ftv)^2,
#'                data = MASS::birthwt, family = "binomial", time_limit = 2)
#' }
#'
#' # AICc; QAIC with c-hat from the full model
#' best_submodels(low ~ age + lwt + race + smoke + ptl + ht + ui + ftv,
#'                data = MASS::birthwt, family = "binomial", criterion = "AICc",
#'                n_best = 3)
#' best_submodels(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine,
#'                family = "poisson", criterion = "QAIC", n_best = 3)
#'
#' # a negative binomial with theta estimated in each submodel; Gamma, log link
#' best_submodels(Days ~ Eth + Sex + Age + Lrn, data = MASS::quine,
#'                family = "negbin", n_best = 3)
#' best_submodels(time ~ lot + log(u), data = data.frame(
#'                  u = rep(c(5, 10, 15, 20, 30, 40, 60, 80, 100), 2),
#'                  lot = factor(rep(1:2, each = 9)),
#'                  time = c(118, 58, 42, 35, 27, 25, 21, 19, 18, 69, 35, 26, 21, 18, 16, 13, 12, 12)),
#'                family = Gamma(link = "log"), criterion = "AIC", n_best = 3)
#'
#' # an offset, AIC, and a term in every model
#' best_submodels(Claims ~ District + Group + Age + offset(log(Holders)),
#'                data = MASS::Insurance, family = poisson(), criterion = "AIC",
#'                keep = "Age", n_best = 3)
#' @export
best_submodels <- function(x, ...) {
  UseMethod("best_submodels")
}

#' @rdname best_submodels
#' @export
best_submodels.formula <- function(x, data, family, weights, subset, na.action, offset,
                                   criterion = "BIC", n_best = 10L, delta = NULL,
                                   max_size = NULL,
                                   intercept = TRUE, keep = NULL, hierarchical = TRUE,
                                   threads = 1L, progress = interactive(),
                                   backend = "threads", time_limit = Inf, max_fits = Inf,
                                   chat = NULL, maxit = 25L, epsilon = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family, "search")
  formula <- check_formula(x)
  if (!missing(data)) check_data(data)
  settings <- check_search_settings(criterion, n_best, threads, progress, backend,
                                    time_limit, max_fits, chat, delta, !missing(n_best))
  control <- check_control(maxit, epsilon)
  intercept <- check_flag(intercept, "intercept")
  hierarchical <- check_flag(hierarchical, "hierarchical")
  call <- match.call()
  mf <- formula_model_frame(call, formula, if (!missing(data)) data, parent.frame())
  parts <- without_count_warning(model_parts(mf, family))
  check_search_response(parts$y, family)
  note_dropped_rows(parts)

  labels <- parts$term_labels
  forced_intercept <- parts$intercept && intercept
  candidates <- labels
  if (parts$intercept && !intercept) candidates <- c("(Intercept)", labels)
  keep <- check_keep_terms(keep, candidates)
  marginals <- term_marginals(parts$factors, candidates)
  if (hierarchical) keep <- union(keep, unlist(marginals[keep], use.names = FALSE))
  free <- setdiff(candidates, keep)
  col_term <- c("(Intercept)", labels)[parts$assign + 1L]
  term_cols <- unname(columns_of_terms(col_term, free))
  forced_cols <- which(col_term %in% keep | (forced_intercept & parts$assign == 0L))
  needs <- rep(list(integer(0)), length(free))
  if (hierarchical) {
    for (k in which(lengths(marginals[free]) > 0L)) {
      needs[[k]] <- match(intersect(marginals[[free[k]]], free), free)
    }
  }
  max_size <- check_max_size(max_size, length(free))

  found <- run_search(parts$X, parts$y, parts$weights, parts$offset, family, control,
                      term_cols, needs, forced_cols, max_size, settings,
                      intercept = parts$intercept,
                      interactions = sum(lengths(marginals[free]) > 0L),
                      hierarchical = hierarchical)
  term_sets <- lapply(found$terms, function(s) c(keep, free[s]))
  labels_out <- vapply(found$terms, function(s) {
    if (length(s) > 0L) paste(free[s], collapse = " + ")
    else if (length(keep) > 0L) paste(keep, collapse = " + ")
    else if (forced_intercept) "(Intercept)" else "(empty)"
  }, character(1))
  # the rows whose columns are not those of their own formula's design
  items <- lapply(term_sets, function(ts) sort(match(ts, candidates)))
  coding <- submodel_codings(parts, mf, candidates, unlist(items), lengths(items),
                             forced_intercept)
  differs <- coding$keys != coding$full[unlist(items)]
  coding_differs <- tabulate(rep.int(seq_along(items), lengths(items))[differs],
                             length(items)) > 0L
  out <- search_table(found, labels_out, term_cols, forced_cols, found$settings, parts$obs_names,
                      term_sets = term_sets, coding_differs = coding_differs)
  attr(out, "refit")$model_frame <- mf
  # offsets of the formula and of the argument, as offset() terms, so that
  # submodel_formula() gives the model that was fitted
  offsets <- offset_terms(parts$terms, call)
  attr(out, "formula") <- formula
  attr(out, "offset_terms") <- offsets
  attr(out, "intercept") <- forced_intercept
  attr(out, "keep") <- keep
  out
}

#' @rdname best_submodels
#' @export
best_submodels.default <- function(x, y, family, weights = NULL, offset = NULL,
                                   criterion = "BIC", n_best = 10L, delta = NULL,
                                   max_size = NULL,
                                   keep = NULL, threads = 1L, progress = interactive(),
                                   backend = "threads", time_limit = Inf, max_fits = Inf,
                                   chat = NULL, maxit = 25L, epsilon = 1e-8, ...) {
  check_no_dots(...)
  family <- check_family(family, "search")
  settings <- check_search_settings(criterion, n_best, threads, progress, backend,
                                    time_limit, max_fits, chat, delta, !missing(n_best))
  control <- check_control(maxit, epsilon)
  if (missing(y)) stop_arg("`y` is missing: give the response, one value per row of `x`.")
  parts <- without_count_warning(matrix_parts(x, y, family, weights, offset))
  names_X <- parts$names
  check_search_response(parts$y, family)
  keep_cols <- check_keep(keep, names_X)
  free <- setdiff(seq_len(ncol(parts$X)), keep_cols)
  max_size <- check_max_size(max_size, length(free))
  found <- run_search(parts$X, parts$y, parts$weights, parts$offset, family, control,
                      as.list(free), rep(list(integer(0)), length(free)), keep_cols, max_size,
                      settings, intercept = parts$intercept)
  labels_out <- vapply(found$terms, function(s) {
    if (length(s) > 0L) paste(names_X[free[s]], collapse = " + ")
    else if (length(keep_cols) > 0L) paste(names_X[keep_cols], collapse = " + ")
    else "(empty)"
  }, character(1))
  out <- search_table(found, labels_out, as.list(free), keep_cols, found$settings,
                      parts$obs_names)
  attr(out, "keep") <- names_X[keep_cols]
  out
}

#' @rdname best_submodels
#' @export
best_submodels.character <- function(x, ...) {
  with_formula_string(match.call(), x, best_submodels, parent.frame())
}

# The search stops on counts that are not whole numbers
# (check_search_response()), so glm()'s warning about them is not given first.
without_count_warning <- function(expr) {
  withCallingHandlers(expr, velbrinox_noninteger_counts = function(w) {
    invokeRestart("muffleWarning")
  })
}

# For each candidate term, the candidate terms marginal to it: those whose
# variables are a subset of its own (`a` and `b` for `a:b`).
term_marginals <- function(factors, candidates) {
  out <- stats::setNames(rep(list(character(0)), length(candidates)), candidates)
  # (main effects alone: nothing is marginal to anything)
  if (is.null(factors) || length(factors) == 0L || all(colSums(factors != 0L) <= 1L)) return(out)
  terms <- intersect(colnames(factors), candidates)
  inc <- factors[, terms, drop = FALSE] > 0
  order <- colSums(inc)
  for (t in terms[order[terms] > 1L]) {
    # terms whose variables all appear in t's
    inside <- colSums(inc[!inc[, t], , drop = FALSE]) == 0
    out[[t]] <- setdiff(terms[inside], t)
  }
  out
}

# Runs the compiled search slice by slice until it is done, interrupted or
# stopped by a limit; returns the models found (term numbers within the
# candidates, criteria), the number of fits, whether the search finished
# (`optimal`), what stopped it (`stopped`: NULL, "interrupt", "time_limit"
# or "max_fits") and its lower bound on the best criterion (`bound`).
run_search <- function(X, y, weights, offset, family, control, term_cols, needs,
                       forced_cols, max_size, settings, intercept, interactions = 0L,
                       hierarchical = TRUE) {
  resp <- glm_response(y, family, weights)
  # glm()'s starting means, for the refits of the models found (the search
  # starts its own fits)
  problem <- new_fit_problem(X, resp$y, resp$weights, offset, NULL, family, control,
                             intercept, n = resp$n, mustart = resp$mustart)
  all_cols <- sort(unique(c(forced_cols, unlist(term_cols))))
  settings <- criterion_settings(settings, problem, all_cols)
  job <- list(problem = problem, term_cols = lapply(term_cols, as.integer),
              needs = lapply(needs, as.integer), forced_cols = as.integer(forced_cols),
              criterion = search_criterion(settings$criterion, nrow(X), family$family, ncol(X),
                                           settings$chat %||% 1),
              n_best = settings$n_best, delta = settings$delta, max_size = max_size)
  n_cols <- length(all_cols)
  search_hint(length(term_cols), interactions, n_cols, nrow(X), settings, hierarchical)
  state <- search_new(job)
  if (settings$backend == "future") {
    found <- run_search_futures(state, job, settings)
  } else {
    show <- settings$progress
    if (show) {
      bar <- cli::cli_progress_bar("Searching submodels", total = 100, clear = TRUE,
                                   .envir = environment())
    }
    stopped <- tryCatch(
      search_slices(state, settings$threads, settings$time_limit, settings$max_fits,
                    on_slice = function(st) {
                      if (show) cli::cli_progress_update(id = bar, set = floor(100 * st$settled))
                    }),
      interrupt = function(e) "interrupt")
    best <- native_search_best(state)
    found <- list(best = best, n_fits = best$n_fits, bound = best$bound, stopped = stopped)
    if (!is.null(stopped)) search_stopped_warning(stopped, settings, found)
  }
  if (settings$n_best_capped && length(found$best$terms) >= settings$n_best) {
    warning(sprintf(paste0("best_submodels(): the %d best submodels are within delta = %s of ",
                           "the best one, and more may be: these are the first n_best = %d; ",
                           "leave `n_best` out for all of them."),
                    settings$n_best, format(settings$delta), settings$n_best), call. = FALSE)
  }
  list(terms = found$best$terms, n_fits = found$n_fits, optimal = is.null(found$stopped),
       stopped = found$stopped, bound = found$bound, problem = problem,
       n_candidates = length(term_cols), settings = settings)
}

# Runs a search slice by slice (of at most `slice` seconds, between which R
# can take an interrupt and on_slice(st) shows progress) until it is done
# (NULL) or a limit stops it ("time_limit", "max_fits").
search_slices <- function(state, threads, time_limit, max_fits, slice = 0.2,
                          on_slice = function(st) NULL) {
  start <- proc.time()[["elapsed"]]
  repeat {
    left <- time_limit - (proc.time()[["elapsed"]] - start)
    if (left <= 0) return("time_limit")
    st <- native_search_run(state, min(slice, left), threads, max_fits)
    # R raises an interrupt that came during the slice at its next check,
    # which Sys.sleep() makes at once (the loop's own comes only every
    # thousand iterations)
    Sys.sleep(0)
    on_slice(st)
    if (isTRUE(st$done)) return(NULL)
    if (st$n_fits >= max_fits) return("max_fits")
  }
}

# The warning of a search that did not finish: what stopped it, and how far
# the best model found may be from the best one.
search_stopped_warning <- function(stopped, settings, found, where = NULL) {
  why <- switch(stopped,
                interrupt = "the search was interrupted",
                time_limit = sprintf("the search stopped at its time limit (time_limit = %s s)",
                                     format(settings$time_limit)),
                max_fits = sprintf("the search stopped at its limit of fits (max_fits = %s)",
                                   format(settings$max_fits, scientific = FALSE)))
  best <- found$best$crit
  gap <- if (length(best) > 0L && is.finite(found$bound)) {
    sprintf("; no submodel has a %s below %.2f (attribute \"bound\"), %.2f below the best found",
            settings$criterion, found$bound, best[1L] - found$bound)
  } else ""
  warning(why, if (!is.null(where)) paste0(" (while ", where, " was running)"),
          ": these are the best submodels found so far, not proven to be the best ",
          "(attribute \"optimal\" is FALSE)", gap, ".", call. = FALSE)
}

# Says, before a search that is likely to take long (many interaction terms,
# or nearly as many columns as rows), how to bound it -- unless a time limit
# bounds it already.
search_hint <- function(m, interactions, n_cols, n, settings, hierarchical) {
  if (is.finite(settings$time_limit) || m < 20L) return(invisible())
  if (interactions < 10L && n_cols < n / 2) return(invisible())
  message(sprintf(paste0(
    "best_submodels(): %d candidate terms%s, %d columns on %d rows: the exact search may ",
    "take long. `time_limit = ` (seconds) returns the best submodels found by then with a ",
    "bound on the best %s; `max_size`%s narrows the search."),
    m, if (interactions > 0L) sprintf(" (%d interactions)", interactions) else "",
    n_cols, n, settings$criterion,
    if (!hierarchical && interactions > 0L) " or `hierarchical = TRUE`" else ""))
}

# A new search of the problem `job` (or, with `path`, of one subtree).
search_new <- function(job, path = integer(0)) {
  native_search_new(job$problem, job$term_cols, job$needs, job$forced_cols, job$criterion,
                    job$n_best, job$max_size, path, job$delta %||% Inf)
}

# Levels of the search tree expanded on the calling process before the
# subtrees below go out as futures: up to 2^5 = 32 subtrees, the same ones
# whatever the plan and the number of workers.
search_split_depth <- 5L

# The search on the future backend: the tree is expanded here down to
# search_split_depth levels, and each subtree below goes out as a future
# with the best models found so far, which bound it.  A subtree's search
# returns every model of the subtree among the n_best best of all it has
# seen, and these are offered to the best models here in turn, so the
# result is the n_best best models of the whole tree, as one search finds
# them; the bound shipped with later subtrees tightens as results come in.
run_search_futures <- function(state, job, settings) {
  start <- proc.time()[["elapsed"]]
  split <- native_search_split(state, search_split_depth, settings$time_limit)
  paths <- split$paths
  bounds <- split$bounds    # each subtree's bound, until its search reports one
  n_fits <- native_search_best(state)$n_fits
  on_worker <- worker_settings(settings)
  stopped <- NULL
  n <- length(paths)
  describe <- function(j) sprintf("subtree %d of %d", j, n)
  run_futures(n,
              task = function(j) {
                # the limits left when the subtree is sent
                left <- settings$time_limit - (proc.time()[["elapsed"]] - start)
                list(fun = "search_subtree",
                     args = list(job, paths[[j]], native_search_best(state), on_worker$threads,
                                 max(left, 0), max(settings$max_fits - n_fits, 0)))
              },
              collect = function(j, found) {
                native_search_offer(state, found)
                n_fits <<- n_fits + found$n_fits
                bounds[j] <<- found$bound
                if (is.null(stopped)) stopped <<- found$stopped
              },
              describe = describe, units = rep(1, n), label = "Searching subtrees",
              progress = settings$progress,
              on_interrupt = function(j) stopped <<- c("interrupt", describe(j)))
  best <- native_search_best(state)
  found <- list(best = best, n_fits = n_fits, bound = min(c(bounds, best$bound)),
                stopped = stopped[1])
  if (!is.null(stopped)) search_stopped_warning(stopped[1], settings, found, where = stopped[2])
  found
}

# A subtree's search on a worker: the search down `path`, bounded by the
# models `found` elsewhere, run to the end on `threads` threads or until a
# limit stops it; its best models, with what stopped it.
search_subtree <- function(job, path, found, threads, time_limit = Inf, max_fits = Inf) {
  state <- search_new(job, path)
  native_search_offer(state, found)
  stopped <- search_slices(state, threads, time_limit, max_fits, slice = 1)
  c(native_search_best(state), list(stopped = stopped))
}

# The table of the models found, refitted as glm() fits them from the
# search's fit problem, best first.  `labels`, `term_sets` and
# `coding_differs` (the last two of the formula form) are in the order of
# found$terms.
search_table <- function(found, labels, term_cols, forced_cols, settings, obs_names,
                         term_sets = NULL, coding_differs = NULL) {
  problem <- found$problem
  cols <- lapply(found$terms, function(s) sort(c(forced_cols, unlist(term_cols[s]))))
  ranked <- ranked_refits(found$terms, cols, problem, settings)
  if (length(ranked$ord) > settings$n_best) {
    # the search keeps the models tied with the n_best-th beyond it (their
    # own criteria differ in the last bits with the path that fitted them):
    # the n_best best of them as refitted here, in this fixed order
    keep <- ranked$ord[seq_len(settings$n_best)]
    found$terms <- found$terms[keep]
    cols <- cols[keep]
    labels <- labels[keep]
    term_sets <- term_sets[keep]
    coding_differs <- coding_differs[keep]
    ranked <- ranked_refits(found$terms, cols, problem, settings)
  }
  K <- length(found$terms)
  crit <- ranked$crit
  ord <- ranked$ord
  out <- submodel_table(ranked$fits, problem, cols, labels, lengths(found$terms), settings,
                        obs_names, ord = ord, sc = ranked$sc)
  if (!is.null(coding_differs)) {
    # (a column added to the list: `[[<-` of a data frame costs more)
    cl <- oldClass(out)
    out <- unclass(out)
    out$coding_differs <- coding_differs[ord]
    class(out) <- cl
  }
  attr(out, "n_fits") <- found$n_fits
  attr(out, "optimal") <- found$optimal
  # the best criterion once optimal (as refitted here, so that it does not
  # depend on where the search fitted it), else the search's bound
  best <- crit[ord][1L]
  attr(out, "bound") <- if (K == 0L) found$bound else if (isTRUE(found$optimal)) best
                        else min(found$bound, best, na.rm = TRUE)
  attr(out, "stopped") <- found$stopped
  attr(out, "n_candidates") <- found$n_candidates
  if (is.finite(settings$delta %||% Inf)) attr(out, "delta") <- settings$delta
  if (!is.null(term_sets)) attr(out, "term_sets") <- term_sets[ord]
  class(out) <- c("velbrinox_best_submodels", class(out))
  out
}

# The models of the term sets `terms` (columns `cols`) refitted as glm()
# fits them, their scores and criteria, and their order, best first: exact
# ties (models whose columns span the same space) in the search's own order
# of models, fewer terms first, then the terms' positions in lexical order,
# not the order in which the search happened to meet them.
ranked_refits <- function(terms, cols, problem, settings) {
  fits <- combine_fits(list(native_submodel_fits(problem, cols, 1L)))
  sc <- fit_scores(fits, problem)
  crit <- criterion_of(sc, settings$criterion, problem, settings$chat)
  key <- if (anyDuplicated(crit)) {
    vapply(terms, function(s) paste(sprintf("%06d", sort(s)), collapse = " "), "")
  } else integer(length(terms))
  list(fits = fits, sc = sc, crit = crit,
       ord = if (length(terms) < 2L) seq_along(terms)
             else order(crit, lengths(terms), key, method = "radix"))
}

# The status line of a search's table: proven optimal, or what stopped the
# search, with its bound and the gap to the best model found.
search_status <- function(x, crit) {
  fits <- paste0(" after ", format(attr(x, "n_fits") %||% NA), " fits")
  if (isTRUE(attr(x, "optimal"))) return(paste0("Proven optimal", fits))
  why <- switch(attr(x, "stopped") %||% "interrupt",
                time_limit = "Search stopped at its time limit",
                max_fits = "Search stopped at its limit of fits",
                "Search interrupted")
  bound <- attr(x, "bound")
  best <- if (nrow(x) > 0L) x[[tolower(crit)]][1L] else NA_real_
  gap <- if (length(bound) == 1L && is.finite(bound) && is.finite(best)) {
    sprintf("; %s bound %.2f, gap %.2f", crit, bound, best - bound)
  } else ""
  paste0(why, fits, ": the best found so far, not proven optimal", gap)
}

#' Print the best submodels
#'
#' Shows the submodels found by [best_submodels()], best first, with their
#' criteria and weights, and says whether the search proved them the best.
#'
#' @param x The result of [best_submodels()].
#' @param n Number of submodels to show; `Inf` shows them all.
#' @param digits Significant digits for the Pearson risk, the p-value and
#'   the weight.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @export
print.velbrinox_best_submodels <- function(x, n = 10L, digits = 4L, ...) {
  n <- check_show_count(n)
  if (!intact_table(x, c("submodel", "model", "n_terms", "n_columns", "pearson_risk",
                         "p_value", "weight", criterion_column(x)),
                    c("family", "nobs", "criterion", "optimal", "n_fits"))) {
    return(print_plain(x, n))
  }
  K <- nrow(x)
  crit <- attr(x, "criterion") %||% "BIC"
  m <- attr(x, "n_candidates")
  cat("Best ", K, " submodel", if (K != 1L) "s", " of a ", glm_label(x), " by ",
      criterion_label(x), if (!is.null(m)) paste0(" among the 2^", m, " subsets of ", m,
                                                   " candidate terms"),
      " (n = ", attr(x, "nobs"), ")\n", sep = "")
  if (!is.null(attr(x, "delta"))) {
    cat("The submodels within ", format(attr(x, "delta")), " of the best ", crit, "\n", sep = "")
  }
  cat(search_status(x, crit), "\n", sep = "")
  if (!is.null(attr(x, "formula"))) {
    cat("Full model: ", paste(deparse(attr(x, "formula")), collapse = " "),
        if (isTRUE(attr(x, "intercept"))) "; intercept in every submodel", "\n", sep = "")
  }
  if (length(attr(x, "keep")) > 0L) {
    cat("In every submodel: ", paste(attr(x, "keep"), collapse = ", "), "\n", sep = "")
  }
  if (K == 0L) return(invisible(x))
  shown <- seq_len(min(K, n))
  tab <- data.frame(c(list("#" = x$submodel[shown], terms = x$n_terms[shown],
                           cols = x$n_columns[shown],
                           pearson_risk = format(signif(x$pearson_risk[shown], digits)),
                           p_value = format.pval(x$p_value[shown], digits = digits)),
                      criterion_cells(x, shown),
                      list(weight = format(signif(x$weight[shown], digits)))),
                    check.names = FALSE, stringsAsFactors = FALSE)
  cells <- lapply(names(tab), function(nm) {
    format(c(nm, as.character(tab[[nm]])), justify = "right")
  })
  lines <- do.call(paste, c(cells, list(sep = "  ")))
  cat(paste(lines, c("model", row_labels(x, shown)), sep = "  "), sep = "\n")
  if (K > length(shown)) {
    cat("... ", K - length(shown), " more (print(x, n = Inf) shows all)\n", sep = "")
  }
  print_fit_notes(x)
  invisible(x)
}
