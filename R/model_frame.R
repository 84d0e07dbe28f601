# From a formula and its data to what a fit needs, evaluated as glm()
# evaluates them: model.frame() with `data`, `subset`, `weights`,
# `na.action` and `offset` looked up in `data` first and then in the
# formula's environment, the response as binomial()$initialize reads it,
# the offsets of the argument and of offset() terms summed, the design from
# model.matrix() and the term information that submodels are built from.

# The model.frame() call of a formula-form user function, made from the
# function's own match.call() so that `subset`, `weights` and `offset` are
# evaluated in `data` (non-standard evaluation, as in glm()).  The formula's
# argument is `x` (the generic's first argument); `formula` is its value.
model_frame_call <- function(call, formula) {
  m <- match(c("x", "data", "subset", "weights", "na.action", "offset"), names(call), 0L)
  mf <- call[c(1L, m)]
  names(mf)[names(mf) == "x"] <- "formula"
  mf$formula <- formula
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  mf
}

# Evaluates a model.frame() call in the caller's frame, with a message that
# names a variable found neither in `data` nor around the formula.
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
  X <- if (!stats::is.empty.model(mt)) stats::model.matrix(mt, mf) else matrix(0, n, 0L)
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
  list(X = X, y = y, weights = weights, offset = offset, terms = mt,
       assign = assign, contrasts = contrasts,
       term_labels = attr(mt, "term.labels"), factors = attr(mt, "factors"),
       intercept = attr(mt, "intercept") == 1L, response = response,
       xlevels = stats::.getXlevels(mt, mf), na.action = attr(mf, "na.action"))
}

# What the fitter takes from a checked response, as binomial()$initialize
# reads grouped data: for cbind(s, f) the proportion s / (s + f) (0 where
# there are no trials), the prior weights times s + f, the totals s + f and
# the starting means glm() takes for them.  Any other response goes on as it
# is, with one trial per observation; the fitter starts it from its family's
# own starting means.
glm_response <- function(y, family, weights) {
  if (is.matrix(y)) {
    n <- y[, 1L] + y[, 2L]
    prop <- y[, 1L] / n
    prop[n == 0] <- 0
    return(list(y = prop, weights = weights * n, n = n,
                mustart = (n * prop + 0.5) / (n + 1)))
  }
  list(y = y, weights = weights, n = rep(1, length(y)), mustart = NULL)
}

# The design and response of score_submodels() and dispersion_test(): one
# 0/1, proportion or count response per row, no weights, no offsets, no
# missing values.
model_data <- function(formula, data, family) {
  check_formula(formula)
  check_data(data, required = TRUE)
  vars <- all.vars(formula)
  absent <- setdiff(vars, names(data))
  if (length(absent) > 0L) {
    stop_arg("variable(s) ", quote_names(absent), " of the formula are not columns of `data`.")
  }
  mf <- stats::model.frame(formula, data = data, na.action = stats::na.pass)
  has_na <- vapply(mf, anyNA, logical(1))
  if (any(has_na)) {
    stop_arg("`data` has missing values in ", quote_names(names(mf)[has_na]),
             "; remove those rows first, for example with `na.omit(data)`.")
  }
  tt <- attr(mf, "terms")
  if (!is.null(attr(tt, "offset"))) {
    stop_arg("offset() terms are not taken here: the submodel scores and the dispersion ",
             "test fit models without offsets. Fit a model with an offset with fit_glm().")
  }
  y <- stats::model.response(mf)
  if (is.matrix(y) && ncol(y) > 1L) {
    stop_arg("the response `", deparse1(formula[[2L]]), "` has ", ncol(y), " columns; ",
             "here a response is one 0/1 outcome, proportion or count per row ",
             "(fit cbind(successes, failures) responses with fit_glm()).")
  }
  if (is.factor(y) || is.character(y)) {
    stop_arg("the response `", deparse1(formula[[2L]]), "` must be numeric (0/1 or ",
             "proportions for \"binomial\", counts for \"poisson\"), not a ",
             class(y)[1L], ".")
  }
  X <- stats::model.matrix(tt, mf)
  assign <- attr(X, "assign")
  attr(X, "assign") <- NULL
  attr(X, "contrasts") <- NULL
  X <- check_design(X, "the model matrix of the formula")
  y <- check_response(unname(y), nrow(X), family)
  list(X = X, y = y, assign = assign,
       term_labels = attr(tt, "term.labels"),
       factors = attr(tt, "factors"),
       intercept = attr(tt, "intercept") == 1L,
       response = formula[[2L]])
}
