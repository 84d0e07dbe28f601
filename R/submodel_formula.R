#' The formula of a scored submodel
#'
#' Gives the model formula of one row of a [score_submodels()] result from
#' the formula form, ready for [fit_glm()] or [stats::glm()].
#'
#' The formula lists the submodel's terms in the order of the full formula,
#' its offsets, and keeps or drops the intercept as the submodel does.
#' [score_submodels()] scores each submodel on the design of this formula,
#' so [stats::glm()] of it on the same rows gives the table's scores; so
#' does a row of [best_submodels()] whose `coding_differs` is `FALSE`. When
#' rows with missing values were dropped for the table, [refit_submodel()]
#' refits on the table's rows.
#'
#' @param scores The result of [score_submodels()] or [best_submodels()]
#'   called with a formula.
#' @param submodel The submodel to take: its number in the input order
#'   (column `submodel` of `scores`). By default the submodel with the
#'   smallest value of the table's criterion (BIC unless `criterion` chose
#'   another; the first such one in the input order on a tie).
#' @return A formula.
#' @examples
#' sc <- score_submodels(breaks ~ wool + tension, data = warpbreaks,
#'                       family = "poisson")
#' f <- submodel_formula(sc)
#' f
#' fit_glm(f, data = warpbreaks, family = "poisson")$bic
#' @export
submodel_formula <- function(scores, submodel = NULL) {
  check_scores(scores)
  term_sets <- attr(scores, "term_sets")
  formula <- attr(scores, "formula")
  submodel <- chosen_submodel(scores, submodel)
  # the offsets (offset() terms and the `offset` argument) are in every submodel
  terms <- c(term_sets[[submodel]], attr(scores, "offset_terms"))
  has_intercept <- isTRUE(attr(scores, "intercept")) || "(Intercept)" %in% terms
  terms <- setdiff(terms, "(Intercept)")
  out <- if (length(terms) > 0L) {
    stats::reformulate(terms, response = formula[[2L]], intercept = has_intercept)
  } else {
    stats::as.formula(call("~", formula[[2L]], if (has_intercept) 1 else 0))
  }
  environment(out) <- environment(formula)
  out
}

# The number of a submodel of a table: `submodel` checked against the
# table's submodels, or by default the best by the table's criterion
# (attribute "criterion", BIC by default), the first in input order on a tie.
chosen_submodel <- function(scores, submodel) {
  numbers <- scores$submodel
  if (length(numbers) == 0L) stop_arg("the table has no submodels.")
  if (!is.null(submodel)) {
    submodel <- check_size(submodel, "submodel", 1L, max(numbers))
    if (!submodel %in% numbers) {
      stop_arg("`submodel` is ", submodel, ", which is not a row of the table (column ",
               "`submodel` holds the numbers of its submodels).")
    }
    return(submodel)
  }
  crit <- scores[[criterion_column(scores)]] %||% scores$bic
  crit <- replace(crit, is.na(crit), Inf)
  min(numbers[crit == min(crit)])
}
