#' Build lists of submodels
#'
#' A submodel is a set of candidate terms (the term labels of a formula, such
#' as `"wool"` or `"wool:tension"`) or of design-matrix columns (names or
#' column numbers). These helpers build the lists that [score_submodels()]
#' takes as `submodels`.
#'
#' `all_submodels()` lists every subset of `candidates` with between
#' `min_size` and `max_size` elements: smaller subsets first, and within one
#' size in the order of [utils::combn()]. With \eqn{m} candidates there are
#' \eqn{2^m} subsets in all, so keep `max_size` small for many candidates.
#'
#' `submodel_list()` checks a list written by hand: every submodel must be a
#' character vector of labels or a vector of whole numbers, without missing
#' values or repeats.
#'
#' @param candidates A character vector of term labels or column names, or a
#'   vector of column numbers, without repeats.
#' @param max_size Largest number of candidates in a submodel, a whole number
#'   from 0 to `length(candidates)`.
#' @param min_size Smallest number of candidates in a submodel, a whole number
#'   from 0 to `max_size`; 0 includes the empty submodel (with a forced
#'   intercept, the intercept-only model).
#' @param ... Submodels, each a character vector or a vector of column
#'   numbers; or one unnamed list of them.
#'
#' @return A list of submodels, each a vector of the same type as the input.
#' @seealso [score_submodels()].
#' @examples
#' all_submodels(c("age", "lwt", "smoke"), max_size = 2)
#' length(all_submodels(letters[1:5]))    # 2^5 - 1 non-empty subsets
#'
#' submodel_list(c("wool"), c("tension"), c("wool", "tension"))
#' submodel_list(list(1, c(1, 2), c(1, 3, 4)))
#' @export
all_submodels <- function(candidates, max_size = length(candidates), min_size = 1L) {
  if (!(is.character(candidates) || is.numeric(candidates)) || anyNA(candidates) ||
      anyDuplicated(candidates)) {
    stop_arg("`candidates` must be a character vector of term labels or a vector of ",
             "column numbers, without missing values or repeats.")
  }
  m <- length(candidates)
  max_size <- check_size(max_size, "max_size", 0L, m)
  min_size <- check_size(min_size, "min_size", 0L, max_size)
  out <- list()
  for (k in seq.int(min_size, length.out = max_size - min_size + 1L)) {
    if (k == 0L) {
      out <- c(out, list(candidates[0L]))
    } else {
      out <- c(out, utils::combn(m, k, function(i) candidates[i], simplify = FALSE))
    }
  }
  out
}

#' @rdname all_submodels
#' @export
submodel_list <- function(...) {
  subs <- list(...)
  if (length(subs) == 1L && is.list(subs[[1L]]) && is.null(names(subs))) subs <- subs[[1L]]
  for (i in seq_along(subs)) {
    s <- subs[[i]]
    if (!(is.character(s) || is.numeric(s)) || !is.null(dim(s))) {
      stop_arg("submodel ", i, " must be a character vector of labels or a vector of ",
               "column numbers, not ", describe_value(s), ".")
    }
    if (anyNA(s)) stop_arg("submodel ", i, " contains a missing value.")
    if (is.numeric(s) && any(s != trunc(s))) {
      stop_arg("submodel ", i, " has column numbers that are not whole numbers.")
    }
    if (anyDuplicated(s)) {
      stop_arg("submodel ", i, " names ", describe_value(s[anyDuplicated(s)]),
               " twice; list each term or column once.")
    }
  }
  unname(subs)
}

check_size <- function(x, name, lo, hi) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != trunc(x) || x < lo || x > hi) {
    stop_arg("`", name, "` must be a whole number from ", lo, " to ", hi, ", not ",
             describe_value(x), ".")
  }
  as.integer(x)
}
