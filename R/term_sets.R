# The submodels to score: all subsets of the candidates up to a size, only
# the hierarchical ones of a formula, or the user's own list.

#' Build lists of submodels
#'
#' A submodel is a set of candidate terms (the term labels of a formula, such
#' as `"wool"` or `"wool:tension"`) or of design-matrix columns (names or
#' column numbers). These helpers build the lists that [score_submodels()]
#' takes as `submodels`.
#'
#' `all_submodels()` lists every subset of `candidates` with between
#' `min_size` and `max_size` elements: smaller subsets first, and within one
#' size in the order of [utils::combn()]. With `m` candidates there are
#' `2^m` subsets in all, so keep `max_size` small for many candidates.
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
  check_candidates(candidates)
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
  check_submodel_entries(subs)
  unname(subs)
}

# The submodel list: the user's own (checked against the candidates), or
# all subsets of the candidates up to max_size.
choose_submodels <- function(submodels, max_size, candidates, min_size, what) {
  if (!is.null(submodels)) {
    subs <- check_submodels(submodels, max_size)
    if (what == "term") check_term_sets(subs, candidates)
    return(subs)
  }
  m <- length(candidates)
  max_size <- if (is.null(max_size)) m else check_size(max_size, "max_size", 0L, m)
  all_submodels(candidates, max_size = max_size, min_size = min(min_size, max_size))
}

# TRUE when every term of the set comes with all the terms marginal to it
# (those whose variables are a subset of its own), as in `a + b + a:b`.
is_hierarchical <- function(s, factors) {
  if (length(s) == 0L || is.null(factors) || length(factors) == 0L) return(TRUE)
  s <- setdiff(s, "(Intercept)")
  vars_of <- function(t) rownames(factors)[factors[, t] > 0]
  all_terms <- colnames(factors)
  for (t in s) {
    vt <- vars_of(t)
    marginal <- Filter(function(u) u != t && all(vars_of(u) %in% vt), all_terms)
    if (!all(marginal %in% s)) return(FALSE)
  }
  TRUE
}
