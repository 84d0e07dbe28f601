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

# The families the compiled core fits (name, canonical link, whether the
# dispersion is fixed at 1), read once from the library.
family_table <- local({
  table <- NULL
  function() {
    if (is.null(table)) table <<- family_table_cpp()
    table
  }
})

# R's family object of a supported family, e.g. stats::poisson(), built
# once per family (building one makes its link's closures, a noticeable
# share of a small fit).
family_object <- local({
  made <- list()
  function(name) {
    made[[name]] %||% (made[[name]] <<- get(name, envir = asNamespace("stats"),
                                            mode = "function")())
  }
})
