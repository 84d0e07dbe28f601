# From a formula and its data to what a fit needs, evaluated as glm()
# evaluates them: model.frame() with `data`, `subset`, `weights`,
# `na.action` and `offset` looked up in `data` first and then in the
# formula's environment, the response as binomial()$initialize reads it,
# the offsets of the argument and of offset() terms summed, the design from
# model.matrix() and the term information that submodels are built from.

# The model.frame() call of a formula-form user function, made from the
# function's own match.call() so that `subset`, `weights` and `offset` are
# evaluated in `data` (non-standard evaluation, as in glm()).  The formula's
# argument is `x` (the generic's first argument); `formula` is its value,
# `data` the value of `data` (NULL when it was not given).  Unused factor
# levels are dropped by eval_model_frame(), after the call.
model_frame_call <- function(call, formula, data = NULL) {
  m <- match(c("x", "data", "subset", "weights", "na.action", "etastart", "mustart", "offset"),
             names(call), 0L)
  mf <- call[c(1L, m)]
  names(mf)[names(mf) == "x"] <- "formula"
  mf$formula <- formula
  if (is.null(mf$na.action) && default_na_omit(data)) mf$na.action <- omit_missing_rows
  mf[[1L]] <- quote(stats::model.frame)
  mf
}

# Whether model.frame() without `na.action` would take stats::na.omit():
# the option "na.action" names it and `data` has no na.action of its own
# (as model.frame() reads one: not a numeric one, such as the record of the
# rows that na.omit() dropped).
default_na_omit <- function(data) {
  own <- attr(data, "na.action")
  if (!is.null(own) && mode(own) != "numeric") return(FALSE)
  opt <- getOption("na.action")
  identical(opt, "na.omit") || identical(opt, stats::na.omit)
}

# stats::na.omit() of a model frame, answered at once when no column has a
# missing value and every column is of a kind that na.omit() would hand
# back unchanged then (a vector without attributes, a plain factor, a matrix
# without row names).
omit_missing_rows <- function(object, ...) {
  for (x in object) {
    at <- attributes(x)
    plain <- is.null(at) ||
      (is.factor(x) && all(names(at) %in% c("levels", "class")) &&
         (identical(at$class, "factor") || identical(at$class, c("ordered", "factor")))) ||
      (is.matrix(x) && all(names(at) %in% c("dim", "dimnames")) && is.null(rownames(x)))
    if (!plain || anyNA(x)) return(stats::na.omit(object, ...))
  }
  object
}

# Evaluates a model.frame() call in the caller's frame, with a message that
# names a variable found neither in `data` nor around the formula; then
# drops the levels that no row has from each factor, as model.frame() does
# with drop.unused.levels = TRUE.
eval_model_frame <- function(mf_call, env) {
  mf <- tryCatch(eval(mf_call, env), error = function(e) {
    msg <- conditionMessage(e)
    hit <- regmatches(msg, regexec("object '(.*)' not found", msg))[[1L]]
    if (length(hit) == 2L) {
      stop_arg("variable(s) ", quote_names(hit[2L]), " are not columns of `data` and ",
               "not objects visible from the formula's environment; check the spelling.")
    }
    stop_arg("cannot build the model frame: ", msg)
  })
  if (nrow(mf) == 0L) {
    stop_arg("no observations are left to fit (after `subset` and the removal of ",
             "rows with missing values).")
  }
  drop_unused_levels(mf)
}

# model.frame()'s drop.unused.levels = TRUE on a model frame, reading the
# columns with .subset2() (`[[` of a data frame costs more than the rest of
# a small frame): the same frame, the same warnings.
drop_unused_levels <- function(mf) {
  for (nm in names(mf)) {
    x <- .subset2(mf, nm)
    if (is.factor(x) && length(unique(x[!is.na(x)])) < length(levels(x))) {
      ctr <- attr(x, "contrasts")
      mf[[nm]] <- x[, drop = TRUE]
      if (!identical(attr(mf[[nm]], "contrasts"), ctr)) {
        warning(gettextf("contrasts dropped from factor %s due to missing levels", nm,
                         domain = "R-stats"), domain = NA, call. = FALSE)
      }
    }
  }
  mf
}

# The pieces of a GLM fit from a model frame: design, response (checked,
# see check_glm_response()), prior weights, summed offset and term
# information.
model_parts <- function(mf, family) {
  mt <- attr(mf, "terms")
  n <- nrow(mf)
  Y <- stats::model.response(mf, "any")
  if (length(dim(Y)) == 1L) {
    nm <- rownames(Y)
    dim(Y) <- NULL
    if (!is.null(nm)) names(Y) <- nm
  }
  X <- if (stats::is.empty.model(mt)) matrix(0, n, 0L)
       else numeric_model_matrix(mt, mf) %||% stats::model.matrix(mt, mf)
  assign <- attr(X, "assign") %||% integer(0)
  contrasts <- attr(X, "contrasts")
  X <- check_design(X, "the model matrix of the formula")
  attr(X, "assign") <- NULL
  attr(X, "contrasts") <- NULL
  if (is.null(colnames(X))) colnames(X) <- character(0)
  weights <- check_weights(as.vector(stats::model.weights(mf)), n)
  offset <- check_offset(as.vector(stats::model.offset(mf)), n, "the offset")
  response <- mt[[2L]]
  y <- check_glm_response(Y, n, family, weights,
                          ylab = paste0("the response `", deparse1(response), "`"),
                          what = "the model frame")
  list(X = X, names = colnames(X), y = y, weights = weights, offset = offset, terms = mt,
       assign = assign, contrasts = contrasts,
       term_labels = attr(mt, "term.labels"), factors = attr(mt, "factors"),
       intercept = attr(mt, "intercept") == 1L, response = response,
       na.action = attr(mf, "na.action"))
}

# model.matrix() of a model frame whose terms are all single numeric
# variables (no factors, interactions, matrix or classed columns), built
# directly: the same matrix, column names and "assign" attribute, at a small
# part of the cost.  NULL when the model frame is not of that kind.
numeric_model_matrix <- function(mt, mf) {
  fac <- attr(mt, "factors")
  labels <- attr(mt, "term.labels")
  p <- length(labels)
  if (p == 0L || !is.matrix(fac) || ncol(fac) != p || any(fac != 0L & fac != 1L) ||
      any(colSums(fac) != 1L)) {
    return(NULL)
  }
  cols <- .subset(mf, row(fac)[fac == 1L])
  plain <- vapply(cols, function(v) (is.double(v) || is.integer(v)) && !is.object(v) &&
                    is.null(dim(v)), NA)
  if (!all(plain)) return(NULL)
  intercept <- attr(mt, "intercept") == 1L
  n <- nrow(mf)
  # the columns joined in one allocation
  X <- unlist(c(if (intercept) list(rep.int(1, n)), cols), use.names = FALSE)
  if (!is.double(X)) X <- as.double(X)
  dim(X) <- c(n, p + intercept)
  dimnames(X) <- list(row.names(mf), c(if (intercept) "(Intercept)", labels))
  attr(X, "assign") <- c(if (intercept) 0L, seq_len(p))
  X
}

# What the fitter takes from a checked response, as binomial()$initialize
# reads grouped data: for cbind(s, f) the proportion s / (s + f) (0 where
# there are no trials), the prior weights times s + f, the totals s + f and
# the starting means glm() takes for them.  Any other response goes on as it
# is, with one trial per observation (n = NULL); the fitter starts it from
# its family's own starting means.
glm_response <- function(y, family, weights) {
  check_some_weight(weights, if (is.matrix(y)) y[, 1L] + y[, 2L])
  if (is.matrix(y)) {
    n <- y[, 1L] + y[, 2L]
    prop <- y[, 1L] / n
    prop[n == 0] <- 0
    return(list(y = prop, weights = weights * n, n = n,
                mustart = (n * prop + 0.5) / (n + 1)))
  }
  list(y = y, weights = weights, n = NULL, mustart = NULL)
}

# A user function called with its formula as a string: the same call with
# the string turned into a formula, evaluated in the caller's frame.
with_formula_string <- function(call, x, generic, env) {
  call[[1L]] <- generic
  call$x <- check_formula_string(x, env)
  eval(call, env)
}

# The pieces of a formula-form call (see model_parts()), with the model
# frame and the offsets as offset() terms for the formulas of submodels.
# `call` is the user function's match.call(), `env` its caller's frame.
formula_parts <- function(call, formula, family, env, data = NULL) {
  mf <- eval_model_frame(model_frame_call(call, formula, data), env)
  parts <- model_parts(mf, family)
  parts$mf <- mf
  parts$offset_terms <- offset_terms(parts$terms, call)
  parts
}

# A message that rows with missing values were dropped by `na.action`: every
# submodel of a table is fitted to the same rows, which glm() of a
# submodel's formula on `data` would not use when the submodel's own
# variables are complete there.
note_dropped_rows <- function(parts) {
  k <- length(parts$na.action)
  if (k > 0L) {
    message(k, " row", if (k != 1L) "s", " with missing values dropped (na.action): every ",
            "submodel is fitted to the same ", nrow(parts$X), " rows. glm() of a submodel's ",
            "formula on the data may use more rows; refit_submodel() refits on these.")
  }
  invisible(k)
}

# The offsets of a formula-form call as offset() terms: those of the
# formula and the `offset` argument.
offset_terms <- function(terms, call) {
  idx <- attr(terms, "offset")
  vars <- as.list(attr(terms, "variables"))[-1L]
  c(if (!is.null(idx)) vapply(vars[idx], deparse1, character(1)),
    if (!is.null(call$offset)) paste0("offset(", deparse1(call$offset), ")"))
}

# The pieces of a GLM fit from a design matrix and a response (the matrix
# forms of the user functions), checked as model_parts() checks them.
# Columns without a name are named x1, x2, ... by position; the model has an
# intercept when a column is all ones.
matrix_parts <- function(x, y, family, weights, offset) {
  X <- check_design(x)
  p <- ncol(X)
  # the names go beside X: renaming the caller's matrix would copy it
  names_X <- colnames(X) %||% character(p)
  unnamed <- is.na(names_X) | !nzchar(names_X)
  names_X[unnamed] <- paste0("x", which(unnamed))
  n <- nrow(X)
  weights <- check_weights(weights, n)
  offset <- check_offset(offset, n)
  obs_names <- rownames(X) %||% (if (is.matrix(y)) rownames(y) else names(y))
  y <- check_glm_response(y, n, family, weights)
  list(X = X, names = names_X, y = y, weights = weights, offset = offset,
       intercept = has_ones_column_cpp(X), obs_names = obs_names)
}

