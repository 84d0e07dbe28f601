# Small helpers shared by the whole R layer.

# `a`, or `b` when `a` is NULL.
`%||%` <- function(a, b) if (is.null(a)) b else a

# An error for the user: the message only, without the internal call.
stop_arg <- function(...) {
  stop(paste0(...), call. = FALSE)
}

# A short description of a value for error messages: the value itself when
# it is a single string or number, otherwise its class and length.
describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.character(x) && length(x) == 1L) return(paste0("\"", x, "\""))
  if (is.atomic(x) && length(x) == 1L) return(format(x))
  paste0("an object of class \"", class(x)[1L], "\" and length ", length(x))
}

# Names in back quotes, joined by commas: `a`, `b`.
quote_names <- function(x) {
  paste0("`", x, "`", collapse = ", ")
}

# The families the compiled core fits (src/family.h), read once from the
# library: one row per family with its R name, the function that makes its
# family object, its links (a list column), dispersion ("one", "estimated"
# or "theta"), theta ("none", "given" or "estimated"), whether it has a
# likelihood, the parameters logLik() counts beside the coefficients, whether
# its responses are binomial ("grouped"), whether its likelihood is of whole
# counts only ("whole_counts") and whether the submodel functions take it.
family_table <- local({
  table <- NULL
  function() {
    if (is.null(table)) {
      t <- family_table_cpp()
      t$links <- strsplit(t$links, ",", fixed = TRUE)
      table <<- t
    }
    table
  }
})

# The family of row `row` of the family table with link `link` and theta
# `theta` (NA unless given): the row's columns, the link and theta, and
# whether its dispersion is a free parameter estimated from the Pearson
# statistic (`free_dispersion`; not the negative binomial's, whose theta
# fixes it) and whether it estimates theta (`theta_estimated`).
family_entry <- local({
  # the entries without theta, made once for each row and link (a small fit
  # asks for its family's several times)
  made <- list()
  function(row, link, theta = NA_real_) {
    if (is.na(theta) && row <= length(made)) {
      fam <- made[[row]][[link]]
      if (!is.null(fam)) return(fam)
    }
    fam <- family_rows()[[row]]
    fam$link <- link
    fam$theta <- as.double(theta)
    if (is.na(theta)) {
      if (row > length(made) || is.null(made[[row]])) made[[row]] <<- list()
      made[[row]][[link]] <<- fam
    }
    fam
  }
})

# The rows of the family table as lists (with `free_dispersion` and
# `theta_estimated`), made once.
family_rows <- local({
  rows <- NULL
  function() {
    if (is.null(rows)) {
      table <- family_table()
      rows <<- lapply(seq_along(table$family), function(row) {
        fam <- lapply(table, function(col) col[[row]])
        fam$free_dispersion <- fam$dispersion == "estimated" && fam$theta == "none"
        fam$theta_estimated <- fam$theta == "estimated"
        fam
      })
    }
    rows
  }
})

# R's family object of a family (see family_entry()) with theta `theta`,
# made by the function the family table names (stats::poisson(),
# MASS::negative.binomial(), ...).  Those without theta are made once per
# family and link (making one builds its link's closures, a noticeable share
# of a small fit).
family_object <- local({
  made <- list()
  function(fam, theta = fam$theta) {
    if (is.na(theta)) {
      obj <- made[[fam$family]][[fam$link]]
      if (!is.null(obj)) return(obj)
    }
    if (!requireNamespace(fam$r_package, quietly = TRUE)) {
      stop_arg("the ", fam$family, " family needs package ", fam$r_package,
               "; install it first.")
    }
    make <- get(fam$r_function, envir = asNamespace(fam$r_package), mode = "function")
    obj <- do.call(make, c(if (!is.na(theta)) list(theta = theta), list(link = fam$link)))
    if (is.na(theta)) {
      if (is.null(made[[fam$family]])) made[[fam$family]] <<- list()
      made[[fam$family]][[fam$link]] <<- obj
    }
    obj
  }
})
