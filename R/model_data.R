# Turns `response ~ terms` and a data frame into the design matrix and the
# response that the compiled code takes, keeping the map from columns to terms
# (model.matrix's "assign" attribute) so that submodels can be chosen by term.

model_data <- function(formula, data, family) {
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    stop_arg("`formula` must be a two-sided formula such as `y ~ x1 + x2`.")
  }
  if (missing(data) || is.null(data)) {
    stop_arg("`data` is missing: give the data frame that holds the variables of the formula.")
  }
  if (!is.data.frame(data)) {
    stop_arg("`data` must be a data frame, not ", describe_value(data), ".")
  }
  vars <- all.vars(formula)
  absent <- setdiff(vars, names(data))
  if (length(absent) > 0L) {
    stop_arg("variable(s) ", paste0("`", absent, "`", collapse = ", "),
             " of the formula are not columns of `data`.")
  }
  mf <- stats::model.frame(formula, data = data, na.action = stats::na.pass)
  has_na <- vapply(mf, anyNA, logical(1))
  if (any(has_na)) {
    stop_arg("`data` has missing values in ", paste0("`", names(mf)[has_na], "`", collapse = ", "),
             "; remove those rows first, for example with `na.omit(data)`.")
  }
  tt <- attr(mf, "terms")
  y <- stats::model.response(mf)
  if (is.factor(y) || is.character(y)) {
    stop_arg("the response `", deparse(formula[[2L]]), "` must be numeric (0/1 or ",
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
