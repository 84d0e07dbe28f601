# Tables of submodels (score_submodels(), best_submodels()) under the
# ordinary data-frame operations.

#' Subsets and plain copies of submodel tables
#'
#' `[` (and so [subset()] and [head()]) keeps a table of [score_submodels()]
#' or [best_submodels()] a table as long as all its columns are kept: rows
#' may be chosen or reordered, and [print()], [submodel_formula()] and
#' [refit_submodel()] still work on them (by the numbers in column
#' `submodel`). A table of [best_submodels()] stays one when the rows kept
#' are its first rows in order; other row sets are shown as scored
#' submodels, since they are no longer the best ones. Dropping a column
#' gives a plain data frame. `as.data.frame()` gives the table as a plain
#' data frame, without its attributes.
#'
#' @param x A table of [score_submodels()] or [best_submodels()].
#' @param i,j,drop As for data frames.
#' @param row.names,optional,... As in [as.data.frame()].
#' @return A table of the same kind, a plain data frame, or (for a single
#'   column with `drop = TRUE`) a vector.
#' @examples
#' sc <- score_submodels(breaks ~ wool + tension, data = warpbreaks,
#'                       family = "poisson")
#' sc[order(sc$aic), ]                 # still a table, printed best first
#' sc[, c("model", "bic")]             # a plain data frame
#' head(as.data.frame(sc), 2)
#' @name submodel-tables
NULL

#' @rdname submodel-tables
#' @export
`[.velbrinox_submodels` <- function(x, i, j, drop) {
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  if (!all(names(x) %in% names(out))) return(as.data.frame(out))
  kept <- setdiff(names(attributes(x)), c("names", "row.names", "class"))
  for (a in kept) attr(out, a) <- attr(x, a)
  best <- inherits(x, "velbrinox_best_submodels")
  prefix <- identical(as.integer(out$submodel), seq_len(nrow(out))) &&
    identical(as.integer(x$submodel), seq_len(nrow(x)))
  class(out) <- if (best && !prefix) c("velbrinox_submodels", "data.frame") else class(x)
  out
}

#' @rdname submodel-tables
#' @export
as.data.frame.velbrinox_submodels <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- lapply(names(x), function(nm) x[[nm]])
  names(out) <- names(x)
  rn <- row.names %||% .row_names_info(x, 0L)
  structure(out, row.names = rn, class = "data.frame")
}
