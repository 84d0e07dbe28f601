#' Refit a submodel of a table on the rows and columns it was scored on
#'
#' Refits one submodel of a [score_submodels()] or [best_submodels()] table
#' with [fit_glm()]'s fitter, on exactly what the table scored: the rows of
#' the table's model frame (after `subset` and `na.action`: every submodel
#' of a table uses the same rows, also where the submodel's own variables
#' have no missing values), the submodel's design columns, the prior
#' weights and the offsets. So `logLik()`, `AIC()` and `BIC()` of the refit
#' equal the table's `bic` and `aic`.
#'
#' [stats::glm()] of `submodel_formula(x, submodel)` with the same `data`
#' gives the same fit when no row was dropped for missing values that the
#' submodel does not use, and when the submodel's columns are those of its
#' own formula: always for [score_submodels()], and for [best_submodels()]
#' on the rows whose `coding_differs` is `FALSE`.
#'
#' @param x A table of [score_submodels()] or [best_submodels()] (also after
#'   its rows were subset or reordered).
#' @param submodel The submodel to refit: its number (column `submodel` of
#'   `x`). By default the submodel with the smallest value of the table's
#'   criterion (attribute `criterion`, BIC by default), as
#'   [submodel_formula()] chooses it.
#' @return A fit of class `"velbrinox_fit"` (see [fit_glm()]); for tables of
#'   the formula form it has the submodel's `formula`, the model frame
#'   (`model`) and `na.action`, and, when its columns are those of its
#'   formula, `terms` (so that [predict()] takes `newdata`).
#' @seealso [submodel_formula()], [fit_glm()].
#' @examples
#' bw <- MASS::birthwt
#' bw$age[c(3, 10)] <- NA
#' sc <- score_submodels(low ~ age + lwt + smoke, data = bw, family = "binomial")
#' fit <- refit_submodel(sc)          # on the 187 rows the table used
#' c(BIC(fit), min(sc$bic))
#' @export
refit_submodel <- function(x, submodel = NULL) {
  check_refit_table(x)
  submodel <- chosen_submodel(x, submodel)
  r <- attr(x, "refit")
  last <- cumsum(r$n_columns)[submodel]
  cols <- r$columns[last - r$n_columns[submodel] + seq_len(r$n_columns[submodel])]
  problem <- problem_columns(r$problem, cols)
  res <- native_glm_fit(problem)
  for (w in res$warnings) warning(w, call. = FALSE)
  fit <- new_velbrinox_fit(res, problem, r$obs_names)
  fit$call <- match.call()
  if (!is.null(attr(x, "formula"))) formula_refit(fit, x, submodel, r$model_frame) else fit
}

# The parts of a table that refit_submodel() needs: the fit problem, the
# design columns of each submodel (one after the other), the observations'
# names and, for the formula form, the model frame.
# The family of a table as fit_glm() takes it, with the link and theta its
# submodels were fitted with: a family object, or "negbin" for the negative
# binomial with theta estimated (which only the name asks for).
table_family <- function(x) {
  fam <- problem_family(attr(x, "refit")$problem)
  if (fam$theta_estimated) fam$family else family_object(fam)
}

refit_data <- function(problem, cols, obs_names, model_frame = NULL) {
  list(problem = problem, columns = as.integer(unlist(cols, use.names = FALSE)),
       n_columns = lengths(cols), obs_names = obs_names, model_frame = model_frame)
}

# A refit of a formula-form table with its formula, model frame and, when
# its columns are those of the formula (same names in the same order), its
# terms for predict().
formula_refit <- function(fit, x, submodel, mf) {
  formula <- submodel_formula(x, submodel)
  fit$formula <- formula
  fit$model <- mf
  fit$na.action <- attr(mf, "na.action")
  if (is.null(mf)) return(fit)
  tt <- stats::terms(formula)
  # the design of the formula (without its offsets) on the same model frame
  plain <- stats::delete.response(stats::terms(formula_without_offsets(formula)))
  own <- tryCatch(stats::model.matrix(plain, mf), error = function(e) NULL)
  if (!is.null(own) && identical(colnames(own), names(fit$coefficients))) {
    fit$terms <- tt
    fit$xlevels <- stats::.getXlevels(tt, mf)
    fit$contrasts <- attr(own, "contrasts")
  }
  fit
}

# A formula with its offset() terms removed.
formula_without_offsets <- function(formula) {
  tt <- stats::terms(formula)
  labels <- attr(tt, "term.labels")
  out <- if (length(labels) > 0L) {
    stats::reformulate(labels, response = formula[[2L]],
                       intercept = attr(tt, "intercept") == 1L)
  } else {
    stats::as.formula(call("~", formula[[2L]], if (attr(tt, "intercept") == 1L) 1 else 0))
  }
  environment(out) <- environment(formula)
  out
}
