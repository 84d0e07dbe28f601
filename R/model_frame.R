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

# The model frame of a formula-form call (`call`, `formula` and `data` as
# model_frame_call() takes them), evaluated in `env` as model.frame() with
# drop.unused.levels = TRUE evaluates it.  A call with `data` and none of
# `subset`, `weights`, `offset`, `etastart` or `mustart`, whose `na.action`
# is one that leaves a frame without missing values as it is (see
# standard_na_action()) and whose variables are all plain numeric columns
# of `data`, gets its frame from plain_model_frame(), the others from
# model.frame() (with the terms computed here, so that they are computed
# once).
formula_model_frame <- function(call, formula, data, env) {
  mf_call <- model_frame_call(call, formula, data)
  plain_call <- is.data.frame(data) && !is.null(mf_call$na.action) &&
    all(names(mf_call)[-1L] %in% c("formula", "data", "na.action")) &&
    standard_na_action(mf_call$na.action, env)
  if (plain_call) {
    # (an error here is model.frame()'s to give)
    mt <- tryCatch(stats::terms(formula, data = data), error = function(e) NULL)
    if (!is.null(mt)) {
      mf <- plain_model_frame(mt, data)
      if (!is.null(mf)) return(mf)
      mf_call$formula <- mt
    }
  }
  eval_model_frame(mf_call, env)
}

# Whether the na.action of a model.frame() call (as model_frame_call() puts
# it) is one of stats::na.omit(), na.exclude(), na.fail() and na.pass(),
# which leave a frame without missing values as it is: the default that
# model_frame_call() sets, one of these functions itself, or the name of
# one of them, given as a string or as a name (or stats::name) whose value
# in `env` is that function.  A user's own function may do anything with
# the frame: FALSE.
standard_na_action <- function(action, env) {
  if (identical(action, omit_missing_rows)) return(TRUE)
  standard <- c("na.omit", "na.exclude", "na.fail", "na.pass")
  is_standard <- function(f) {
    any(vapply(standard, function(nm) identical(f, getExportedValue("stats", nm)), NA))
  }
  if (is.function(action)) return(is_standard(action))
  if (is.character(action)) return(length(action) == 1L && action %in% standard)
  if (is.name(action)) {
    return(as.character(action) %in% standard &&
             is_standard(get0(as.character(action), envir = env)))
  }
  # stats::na.omit and the like
  is.call(action) && length(action) == 3L && identical(action[[1L]], as.name("::")) &&
    identical(action[[2L]], as.name("stats")) && as.character(action[[3L]]) %in% standard
}

# model.frame() of the terms `mt` on the data frame `data` when every
# variable of the terms is a column of `data` named by a plain (printable
# ASCII) name and holding a double or integer vector without attributes or
# missing values: the same frame (its "terms" with "predvars" and
# "dataClasses", its row names; na.omit() and drop.unused.levels have
# nothing to do on it), without model.frame()'s deparse() and
# makepredictcall() of each variable.  NULL for other terms and data.
plain_model_frame <- function(mt, data) {
  vars <- as.list(attr(mt, "variables"))[-1L]
  if (length(vars) == 0L || !all(vapply(vars, is.symbol, NA))) return(NULL)
  # deparse() gives a symbol of printable ASCII characters as it is
  nm <- vapply(vars, as.character, "")
  if (!all(grepl("^[ -~]+$", nm, useBytes = TRUE))) return(NULL)
  at <- match(nm, names(data))
  if (anyNA(at) || anyDuplicated(names(data))) return(NULL)
  x <- .subset(data, at)
  nr <- length(x[[1L]])
  plain <- vapply(x, function(v) {
    (is.double(v) || is.integer(v)) && is.null(attributes(v)) && length(v) == nr && !anyNA(v)
  }, NA)
  if (nr == 0L || !all(plain)) return(NULL)
  names(x) <- nm
  # makepredictcall() leaves a plain numeric variable's call as it is
  attr(mt, "predvars") <- attr(mt, "variables")
  attr(mt, "dataClasses") <- stats::setNames(rep.int("numeric", length(nm)), nm)
  attr(x, "terms") <- mt
  # model.frame()'s row names: those of `data`, unless their number is not
  # the number of rows (the compact form c(NA, -n))
  rn <- .row_names_info(data, 0L)
  attr(x, "row.names") <- if (length(rn) == nr) rn else c(NA_integer_, nr)
  class(x) <- "data.frame"
  x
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
# see check_glm_response()), prior weights, summed offset, term information
# and the names of the observations (the frame's row names, made once).
model_parts <- function(mf, family) {
  mt <- attr(mf, "terms")
  n <- nrow(mf)
  obs_names <- row.names(mf)
  # model.response()'s response without the row names it would put on it:
  # check_glm_response() drops them, and naming costs a string per row
  Y <- if (attr(mt, "response") > 0L) .subset2(mf, 1L)
  if (length(dim(Y)) == 1L || (is.matrix(Y) && ncol(Y) == 1L)) dim(Y) <- NULL
  X <- if (stats::is.empty.model(mt)) matrix(0, n, 0L) else numeric_model_matrix(mt, mf, obs_names)
  # every term a single plain numeric variable: no factor codings to follow
  numeric_terms <- !is.null(X)
  if (is.null(X)) X <- stats::model.matrix(mt, mf)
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
       assign = assign, contrasts = contrasts, numeric_terms = numeric_terms,
       term_labels = attr(mt, "term.labels"), factors = attr(mt, "factors"),
       intercept = attr(mt, "intercept") == 1L, response = response,
       na.action = attr(mf, "na.action"), obs_names = obs_names)
}

# model.matrix() of a model frame whose terms are all single numeric
# variables (no factors, interactions, matrix or classed columns), built
# directly: the same matrix, column names and "assign" attribute, at a small
# part of the cost.  NULL when the model frame is not of that kind.
# `obs_names` are the frame's row names, the matrix's row names.
numeric_model_matrix <- function(mt, mf, obs_names = row.names(mf)) {
  fac <- attr(mt, "factors")
  labels <- attr(mt, "term.labels")
  p <- length(labels)
  if (p == 0L || !is.matrix(fac) || ncol(fac) != p || any(fac != 0L & fac != 1L) ||
      any(colSums(fac) != 1L)) {
    return(NULL)
  }
  cols <- .subset(mf, row(fac)[fac == 1L])
  if (!all(vapply(cols, is_plain_number, NA))) return(NULL)
  intercept <- attr(mt, "intercept") == 1L
  # the columns joined in one copy
  X <- bind_columns_cpp(cols, intercept, nrow(mf))
  dimnames(X) <- list(obs_names, c(if (intercept) "(Intercept)", labels))
  attr(X, "assign") <- c(if (intercept) 0L, seq_len(p))
  X
}

# Whether a column of a model frame is a number per row, without a class or
# dimensions.  (A function of its own rather than a closure inside
# numeric_model_matrix(): a closure would hold on to that function's frame,
# and with it to the design it returns, which the caller would then copy
# when it removes the design's attributes.)
is_plain_number <- function(v) (is.double(v) || is.integer(v)) && !is.object(v) && is.null(dim(v))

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
  mf <- formula_model_frame(call, formula, data, env)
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

