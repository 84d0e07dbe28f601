# Argument checks shared by the user functions.  Each one stops with a
# message that names the argument and says what would be accepted, so that
# nothing malformed ever reaches the compiled code (which takes any family
# word other than "poisson" as binomial and any method other than
# "chi-square" as the bootstrap).

stop_arg <- function(...) {
  stop(paste0(...), call. = FALSE)
}

describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.character(x) && length(x) == 1L) return(paste0("\"", x, "\""))
  if (is.atomic(x) && length(x) == 1L) return(format(x))
  paste0("an object of class \"", class(x)[1L], "\" and length ", length(x))
}

check_family <- function(family) {
  if (missing(family) || is.null(family)) {
    stop_arg("`family` is missing: give \"poisson\" or \"binomial\".")
  }
  if (!is.character(family) || length(family) != 1L || is.na(family) ||
      !family %in% c("poisson", "binomial")) {
    stop_arg("`family` must be \"poisson\" or \"binomial\" (lower case), not ",
             describe_value(family), ".")
  }
  family
}

check_method <- function(method) {
  if (!is.character(method) || length(method) != 1L || is.na(method) ||
      !method %in% c("chi-square", "bootstrap")) {
    stop_arg("`method` must be \"chi-square\" or \"bootstrap\", not ",
             describe_value(method), ".")
  }
  method
}

# A positive whole number that fits into an R integer; returned as integer.
check_count <- function(x, name) {
  ok <- is.numeric(x) && length(x) == 1L &&
    !is.na(x) && is.finite(x) && x >= 1 && x <= .Machine$integer.max &&
    x == trunc(x)
  if (!ok) {
    stop_arg("`", name, "` must be a positive whole number (such as 1, 2, 100), not ",
             describe_value(x), ".")
  }
  as.integer(x)
}

check_tol <- function(tol) {
  if (!is.numeric(tol) || length(tol) != 1L || is.na(tol) || !is.finite(tol) || tol <= 0) {
    stop_arg("`tol` must be a positive finite number (such as 1e-8), not ",
             describe_value(tol), ".")
  }
  as.double(tol)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop_arg("`", name, "` must be TRUE or FALSE, not ", describe_value(x), ".")
  }
  x
}

# The design: a numeric matrix with at least one row and only finite values.
# Returned as a double matrix (integer and logical matrices are converted).
check_design <- function(X, what = "`x`") {
  if (!is.matrix(X) || !(is.numeric(X) || is.logical(X))) {
    stop_arg(what, " must be a numeric matrix (for a data frame use the formula ",
             "interface or model.matrix()), not ", describe_value(X), ".")
  }
  if (nrow(X) == 0L) stop_arg(what, " has no rows: give at least one observation.")
  if (anyNA(X)) {
    stop_arg(what, " contains missing values (NA or NaN) in column(s) ",
             paste(unique(which(is.na(X), arr.ind = TRUE)[, 2L]), collapse = ", "),
             "; remove or impute those rows first.")
  }
  if (any(!is.finite(X))) stop_arg(what, " contains infinite values; all entries must be finite.")
  storage.mode(X) <- "double"
  X
}

# The response: numeric, one value per row of X, finite, in the family's range.
check_response <- function(y, n, family, what = "`x`") {
  if (is.matrix(y) && ncol(y) == 1L) y <- drop(y)
  if (!(is.numeric(y) || is.logical(y)) || !is.null(dim(y))) {
    stop_arg("`y` must be a numeric vector, not ", describe_value(y), ".")
  }
  if (length(y) != n) {
    stop_arg("`y` has length ", length(y), " but ", what, " has ", n,
             " rows: give one response per row of ", what, ".")
  }
  if (anyNA(y)) {
    stop_arg("`y` contains missing values (NA or NaN) at position(s) ",
             paste(utils::head(which(is.na(y)), 10L), collapse = ", "),
             "; remove those observations first.")
  }
  if (any(!is.finite(y))) stop_arg("`y` contains infinite values; responses must be finite.")
  if (family == "binomial" && any(y < 0 | y > 1)) {
    stop_arg("binomial responses must lie in [0, 1] (0/1 outcomes or proportions); ",
             "`y` has values from ", format(min(y)), " to ", format(max(y)), ".")
  }
  if (family == "poisson" && any(y < 0)) {
    stop_arg("Poisson responses must be counts (0 or more); `y` has the value ",
             format(min(y)), ".")
  }
  as.double(y)
}

# ---------------------------------------------------------------------------
# Checks of the submodel functions: score_submodels(), all_submodels(),
# submodel_list(), submodel_formula(), and the print and plot methods of
# their results.

# A whole number from lo to hi; returned as integer.
check_size <- function(x, name, lo, hi) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != trunc(x) || x < lo || x > hi) {
    stop_arg("`", name, "` must be a whole number from ", lo, " to ", hi, ", not ",
             describe_value(x), ".")
  }
  as.integer(x)
}

# The settings of a scoring run, checked, as one list.
check_run_settings <- function(method, B, threads, progress, chunk_size) {
  list(method = check_method(method), B = check_count(B, "B"),
       threads = check_count(threads, "threads"),
       progress = check_flag(progress, "progress"),
       chunk_size = if (is.null(chunk_size)) NULL else check_count(chunk_size, "chunk_size"))
}

check_candidates <- function(candidates) {
  if (!(is.character(candidates) || is.numeric(candidates)) || anyNA(candidates) ||
      anyDuplicated(candidates)) {
    stop_arg("`candidates` must be a character vector of term labels or a vector of ",
             "column numbers, without missing values or repeats.")
  }
  invisible(candidates)
}

# Each element of a list of submodels: labels or whole column numbers,
# without missing values or repeats.
check_submodel_entries <- function(subs) {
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
  invisible(subs)
}

# The `submodels` argument of score_submodels(): a list of submodels, not
# given together with `max_size`. Returns the checked list.
check_submodels <- function(submodels, max_size) {
  if (!is.null(max_size)) {
    stop_arg("give either `submodels` or `max_size`, not both: `max_size` only ",
             "limits the subsets built when `submodels` is NULL.")
  }
  if (!is.list(submodels)) {
    stop_arg("`submodels` must be a list of submodels, for example ",
             "list(\"a\", c(\"a\", \"b\")); see submodel_list().")
  }
  submodel_list(submodels)
}

# Term sets of the formula form: every element a candidate term label.
check_term_sets <- function(subs, candidates) {
  for (i in seq_along(subs)) {
    bad <- if (is.character(subs[[i]])) setdiff(subs[[i]], candidates) else subs[[i]]
    if (length(bad) > 0L) {
      stop_arg("submodel ", i, " has ", describe_value(bad[1L]),
               ", which is not a candidate term; the candidates are ",
               paste0("\"", candidates, "\"", collapse = ", "), ".")
    }
  }
  invisible(subs)
}

# Column names or numbers of the matrix form, as column numbers.
check_columns <- function(s, names_X, what) {
  if (is.character(s)) {
    idx <- match(s, names_X)
    if (anyNA(idx)) {
      stop_arg(what, " names column \"", s[is.na(idx)][1L], "\", which `x` does not have.")
    }
    return(idx)
  }
  bad <- s[s < 1 | s > length(names_X)]
  if (length(bad) > 0L) {
    stop_arg(what, " has column number ", bad[1L], "; `x` has columns 1 to ",
             length(names_X), ".")
  }
  as.integer(s)
}

# The `scores` argument of submodel_formula().
check_scores <- function(scores) {
  if (!inherits(scores, "velbrinox_submodels") || is.null(attr(scores, "term_sets")) ||
      is.null(attr(scores, "formula"))) {
    stop_arg("`scores` must be the unchanged result of score_submodels() called with a formula.")
  }
  if (length(attr(scores, "term_sets")) == 0L) stop_arg("`scores` has no submodels.")
  invisible(scores)
}

# The number of rows that print() shows.
check_show_count <- function(n) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 1) {
    stop_arg("`n` must be a positive number of submodels to show, or Inf.")
  }
  n
}

# The horizontal axis of plot().
check_plot_size <- function(size) {
  if (!is.character(size) || length(size) != 1L || !size %in% c("terms", "columns")) {
    stop_arg("`size` must be \"terms\" or \"columns\".")
  }
  size
}

# The sizes of all_submodels(): `max_size` from 0 to m and `min_size` from 0
# to `max_size`, as c(min_size, max_size). When `min_size` keeps its default
# of 1 but nothing of size 1 or more can be listed, the message says which
# argument that was given is the cause.
check_size_range <- function(m, max_size, min_size, min_given) {
  if (m == 0L && !min_given) {
    stop_arg("`candidates` is empty, so it has no non-empty subset to list: give at least ",
             "one term label or column number (min_size = 0 lists the empty submodel alone).")
  }
  max_size <- check_size(max_size, "max_size", 0L, m)
  if (!min_given && max_size < min_size) {
    stop_arg("`max_size` is ", max_size, ", below the smallest size listed by default ",
             "(min_size = 1): give min_size = 0 as well to list the empty submodel.")
  }
  min_size <- check_size(min_size, "min_size", 0L, max_size)
  c(min_size, max_size)
}

# The most submodels that score_submodels() or all_submodels() may build.
check_max_submodels <- function(x) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 1 ||
      (is.finite(x) && x != trunc(x))) {
    stop_arg("`max_submodels` must be a positive whole number or Inf, not ",
             describe_value(x), ".")
  }
  as.double(x)
}

# Stops a request for more than `limit` subsets of m candidates with
# min_size to max_size elements. `count` is their number, or NA when only
# the hierarchical ones were counted, and only until the limit was passed.
stop_too_many_submodels <- function(count, limit, m, min_size, max_size, what, action,
                                    hierarchical) {
  big <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)
  fits <- min_size - 1L
  for (k in seq.int(min_size, length.out = max(0L, max_size - min_size + 1L))) {
    if (sum(choose(m, min_size:k)) > limit) break
    fits <- k
  }
  subsets <- if (hierarchical) "the hierarchical subsets" else "all subsets"
  stop_arg(
    subsets, " of the ", m, " ", what, " with ",
    if (min_size > 0L) paste(min_size, "to") else "up to", " ", max_size, " of them are ",
    if (!is.na(count)) paste0(big(count), " submodels, "),
    "more than `max_submodels` = ", big(limit), ". Give a smaller `max_size`",
    if (fits >= min_size) paste0(" (", fits, " or less stays within the limit)"),
    ", or find the best submodel of each size with the exact search best_submodels(). ",
    "To ", action, " them all anyway, raise `max_submodels`",
    if (!is.na(count)) paste0(" to ", big(count)), ".")
}

# The `keep` columns of the matrix form of score_submodels(), as column numbers.
check_keep <- function(keep, names_X) {
  if (is.null(keep)) return(integer(0))
  if (!(is.character(keep) || is.numeric(keep)) || !is.null(dim(keep)) || anyNA(keep) ||
      (is.numeric(keep) && any(keep != trunc(keep)))) {
    stop_arg("`keep` must be the names or numbers of columns of `x` to put into every ",
             "submodel (for example keep = 1 for an intercept column), not ",
             describe_value(keep), ".")
  }
  if (anyDuplicated(keep)) {
    stop_arg("`keep` names column ", describe_value(keep[anyDuplicated(keep)]),
             " twice; list each column once.")
  }
  check_columns(keep, names_X, "`keep`")
}

# The table that plot() draws: at least one submodel that could be fitted.
check_plot_fits <- function(x) {
  if (!any(is.finite(x$bic))) {
    stop_arg("no submodel could be fitted, so there is nothing to plot.")
  }
  invisible(x)
}
