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
