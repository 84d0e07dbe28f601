# Small helpers shared by the R files.

# `a`, or `b` when `a` is NULL.
`%||%` <- function(a, b) if (is.null(a)) b else a
