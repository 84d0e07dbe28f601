# A fit of fit_glm() is also of class "glm" and "lm": it carries the parts
# that the methods of stats (and of broom, emmeans and MASS) read from a
# glm() fit, so that those methods give on it what they give on the glm()
# fit of the same model.  Methods of our own stand in only where the glm
# method would fail or be wrong on our fits: update() (it must call
# fit_glm() again), predict() (design-matrix fits), anova(), drop1() and
# add1() (they call summary(object, dispersion = )), model.matrix() and
# confint() (design-matrix fits).

# The parts of a glm() fit that the native fitter does not return: the QR
# decomposition of the weighted design at the fit (over the observations
# with positive prior and working weights, with the pivoting and tolerance
# of glm.fit()), its R factor and the effects.  A model without columns has
# none of them, as in glm.fit().  They cost more than the fit itself on long
# data, and only some tools read them (influence() and the rest of
# lm.influence(), anova(), drop1(), add1(), profile confint()), so a fit does
# not hold them: `$` and `[[` of a fit build them from the fit on access
# (glm_qr_part()), and as_glm() and glm_view() add them to the plain glm
# object they hand on.
glm_components <- function(fit) {
  problem <- .subset2(fit, "problem")
  X <- problem$X
  p <- ncol(X)
  if (p == 0L) return(list())
  w <- as.vector(.subset2(fit, "weights"))
  good <- problem$weights > 0 & w > 0
  sw <- sqrt(w[good])
  names_X <- problem$names %||% colnames(X)
  Xw <- X[good, , drop = FALSE] * sw
  colnames(Xw) <- names_X
  tol <- min(1e-07, problem$epsilon / 1000)
  qr <- qr(Xw, tol = tol)
  qr$tol <- tol
  eta <- as.vector(.subset2(fit, "linear.predictors"))
  offset <- problem$offset %||% 0
  # the working response of the fit
  z <- (eta - offset + as.vector(.subset2(fit, "residuals")))[good]
  effects <- qr.qty(qr, z * sw)
  pivoted <- names_X[qr$pivot]
  names(effects) <- c(pivoted[seq_len(qr$rank)], rep.int("", length(effects) - qr$rank))
  nr <- min(sum(good), p)
  R <- diag(p)
  R[seq_len(nr), ] <- qr$qr[seq_len(nr), , drop = FALSE]
  R[row(R) > col(R)] <- 0
  dimnames(R) <- list(pivoted, pivoted)
  list(qr = qr, R = R, effects = effects)
}

# The components that glm_components() builds on access.
glm_qr_names <- c("qr", "R", "effects")

# Component `name` of a fit: one of glm_qr_names built from the fit (unless
# the fit holds it), any other as the list holds it.
glm_qr_part <- function(x, name) {
  held <- .subset2(x, name)
  if (!is.null(held) || is.null(.subset2(x, "problem"))) return(held)
  glm_components(x)[[name]]
}

#' @export
`$.velbrinox_fit` <- function(x, name) {
  if (name %in% glm_qr_names) return(glm_qr_part(x, name))
  .subset2(x, name, exact = FALSE)
}

#' @export
`[[.velbrinox_fit` <- function(x, i, exact = TRUE) {
  if (is.character(i) && length(i) == 1L && i %in% glm_qr_names) return(glm_qr_part(x, i))
  .subset2(x, i, exact = exact)
}

# The fit with the components of glm_components() held, for the methods
# that read it as a plain glm object.
with_glm_components <- function(object) {
  if (!is.null(.subset2(object, "qr"))) return(object)
  parts <- glm_components(object)
  for (nm in names(parts)) object[[nm]] <- parts[[nm]]
  object
}

# Predictions with standard errors, as predict.glm(se.fit = TRUE) gives them:
# `X` the design of the rows predicted (estimable columns only), `eta` their
# linear predictor; `pad` the na.action to pad them with.
prediction_se <- function(object, X, eta, type, dispersion = NULL, pad = NULL) {
  if (is.null(dispersion) || identical(dispersion, 0)) dispersion <- object$dispersion
  keep <- !object$aliased
  V <- object$cov_unscaled[keep, keep, drop = FALSE]
  se <- sqrt(rowSums((X %*% V) * X) * dispersion)
  names(se) <- names(eta)
  fit <- eta
  if (type == "response") {
    se <- se * abs(object$family$mu.eta(eta))
    fit <- object$family$linkinv(eta)
  }
  list(fit = stats::napredict(pad, fit), se.fit = stats::napredict(pad, se),
       residual.scale = sqrt(dispersion))
}

# The fit as a plain glm object (a glm.nb() one, of class "negbin" too, when
# theta was estimated) for the methods of stats that call
# summary(object, dispersion = ): its call is glm's, with the formula as
# the named argument `formula`, so that they can rebuild its model frame.
as_glm <- function(object, what) {
  need_formula(object, what)
  call <- object$call
  i <- call_formula_index(call)
  names(call)[i] <- "formula"
  call[[1L]] <- quote(stats::glm)
  # glm() knows no family "negbin": tools that rebuild the model frame
  # through glm() (add1() does) get the fitted theta's family
  if (inherits(object, "negbin")) call$family <- bquote(MASS::negative.binomial(.(object$theta)))
  object$call <- call
  object <- with_glm_components(object)
  class(object) <- setdiff(class(object), "velbrinox_fit")
  # MASS registers the methods of its class "negbin"
  if (inherits(object, "negbin")) requireNamespace("MASS", quietly = TRUE)
  object
}

# Stops for a fit from a design matrix, which `what` cannot take.
need_formula <- function(object, what, hint = "") {
  if (is.null(object$terms)) {
    stop_arg(what, " needs the formula and model frame of a fit, and this fit was made ",
             "from a design matrix; fit the model from a formula to use it", hint, ".")
  }
}

# Where the formula (or the design matrix) of a fit's call is: fit_glm()
# keeps it as the call's only unnamed argument.
call_formula_index <- function(call) {
  nm <- names(call) %||% character(length(call))
  which(!nzchar(nm))[2L]
}

#' Methods of R's model tools for fits of `fit_glm()`
#'
#' A fit of [fit_glm()] is also of class `"glm"` and `"lm"` and holds the
#' parts a [stats::glm()] fit holds (among them `model`, `call`, `terms`,
#' `xlevels`, `contrasts`, `offset`, `prior.weights` and `method`; `qr`, `R`
#' and `effects` are built from the fit when `$` or `[[` reads them, as they
#' cost more than the fit itself on long data and most tools do not need
#' them), so the tools written for glm fits answer
#' on it as they answer on the glm fit of the same model: [anova()] (the
#' sequential table, and comparisons of nested fits with `test = "Chisq"`,
#' `"LRT"`, `"F"` or `"Rao"`), [drop1()], [add1()] and [step()],
#' [confint()] (profile likelihood intervals, through package MASS as for
#' glm fits) and [confint.default()] (Wald intervals), [predict()] with
#' `se.fit = TRUE` or `type = "terms"`, [simulate()], [hatvalues()],
#' [cooks.distance()], [rstandard()], [rstudent()], [influence()],
#' [model.matrix()], [extractAIC()], [plot()] (the diagnostic plots of
#' [stats::plot.lm()]), the `tidy()`, `glance()` and `augment()` methods of
#' package broom, and package emmeans.
#'
#' A negative binomial fit with theta estimated (`family = "negbin"`) is
#' also of class `"negbin"`, as a [MASS::glm.nb()] fit, and the tools answer
#' on it as on that fit: `anova()` of several such fits gives the likelihood
#' ratio tests of MASS's `anova()` method for them (theta estimated in each
#' fit), `anova()` of one fit the sequential table with theta held fixed
#' (with MASS's warning), and [extractAIC()] and [simulate()] are MASS's.
#'
#' `update()` evaluates the fit's call again with [fit_glm()] (in the
#' caller's frame, as [stats::update()] does), with the changes given: a new
#' formula (`. ~ . - x`), or other arguments (`data`, `subset`, `weights`,
#' ...). `anova()`, `drop1()` and `add1()` hand the fit to the glm methods
#' of stats, which refit the models they compare with [stats::glm.fit()].
#'
#' **Fits from a design matrix** have no formula, terms or model frame:
#' [anova()], [drop1()], [add1()], profile [confint()], `update()` with a
#' new formula and emmeans stop with a message that says so, while
#' [model.matrix()] (the design matrix itself), [confint.default()],
#' [predict()] (with `se.fit`), [simulate()], [hatvalues()],
#' [cooks.distance()], [rstandard()], [rstudent()], [influence()] and
#' [plot()] work.
#'
#' @param object A fit of [fit_glm()].
#' @param formula. `update()`: changes to the formula, as in
#'   [stats::update.formula()].
#' @param ... `update()`: arguments of [fit_glm()] to change (`NULL` removes
#'   one). `anova()`: further fits to compare. Otherwise passed on to the
#'   glm method.
#' @param evaluate `update()`: evaluate the new call (`TRUE`) or return it.
#' @param dispersion `anova()`: the dispersion to test with; `NULL` takes
#'   the fit's (1 for the Poisson and binomial families).
#' @param test `anova()`: `NULL` for no test, or `"Chisq"`, `"LRT"`, `"F"`,
#'   `"Rao"` or `"Cp"`, as in [stats::anova.glm()].
#' @param scope See [stats::drop1()] and [stats::add1()]; further arguments
#'   (`scale`, `test`, `k`) go to them through `...`.
#' @param parm,level `confint()`: the coefficients (names or numbers) and
#'   the confidence level.
#' @return `update()` a new fit (or, with `evaluate = FALSE`, its call);
#'   the others what the glm method returns.
#' @examples
#' fit <- fit_glm(Claims ~ District + Group + Age + offset(log(Holders)),
#'                data = MASS::Insurance, family = "poisson")
#' anova(fit, test = "Chisq")
#' small <- update(fit, . ~ . - Group)
#' anova(small, fit, test = "Chisq")
#' drop1(fit, test = "LRT")
#' confint(fit, "Age.L")
#' predict(fit, MASS::Insurance[1:3, ], type = "response", se.fit = TRUE)
#' head(cooks.distance(fit))
#' @name velbrinox_fit-tools
NULL

#' @param se.fit `predict()`: also return standard errors, as
#'   [stats::predict.glm()] does: a list of `fit`, `se.fit` (on the scale of
#'   `type`) and `residual.scale` (the square root of the dispersion).
#' @param dispersion `predict()`: the dispersion the standard errors are
#'   scaled by; `NULL` takes the fit's (1 for the Poisson and binomial
#'   families).
#' @name velbrinox_fit-methods
NULL

#' @rdname velbrinox_fit-tools
#' @importFrom stats update anova drop1 add1 confint model.matrix
#' @export
update.velbrinox_fit <- function(object, formula., ..., evaluate = TRUE) {
  call <- object$call
  if (is.null(call)) stop_arg("this fit has no call to update.")
  extras <- match.call(expand.dots = FALSE)$...
  # step() names the formula `formula` in the call, as glm's call has it
  if (!is.null(call$formula)) {
    call[[call_formula_index(call)]] <- stats::formula(call$formula)
    call$formula <- NULL
  }
  if (!missing(formula.)) {
    need_formula(object, "update() with a new formula")
    old <- stats::formula(object)
    call[[call_formula_index(call)]] <- stats::update(old, formula.)
  }
  nms <- names(extras) %||% character(length(extras))
  if (!all(nzchar(nms))) {
    stop_arg("the changes to `update()` must be named arguments of fit_glm().")
  }
  for (nm in nms) call[nm] <- list(extras[[nm]])
  if (!evaluate) return(call)
  # the function itself, so that the call works where velbrinox is not attached
  call[[1L]] <- fit_glm
  eval(call, parent.frame())
}

#' @rdname velbrinox_fit-tools
#' @export
anova.velbrinox_fit <- function(object, ..., dispersion = NULL, test = NULL) {
  fits <- list(...)
  is_fit <- vapply(fits, inherits, NA, what = "velbrinox_fit")
  if (length(fits) > 0L && !all(is_fit)) {
    stop_arg("`anova()` compares fits of fit_glm(); argument(s) ",
             paste(which(!is_fit) + 1L, collapse = ", "), " are not.")
  }
  fits <- lapply(c(list(object), fits), as_glm, what = "anova()")
  # the method's own defaults where not given (anova.negbin() takes no
  # dispersion, and tests by default)
  args <- c(fits, list(dispersion = dispersion, test = test))
  do.call(stats::anova, args[!vapply(args, is.null, NA)])
}

#' @rdname velbrinox_fit-tools
#' @export
drop1.velbrinox_fit <- function(object, scope, ...) {
  stats::drop1(as_glm(object, "drop1()"), scope, ...)
}

#' @rdname velbrinox_fit-tools
#' @export
add1.velbrinox_fit <- function(object, scope, ...) {
  stats::add1(as_glm(object, "add1()"), scope, ...)
}

#' @rdname velbrinox_fit-tools
#' @export
confint.velbrinox_fit <- function(object, parm, level = 0.95, ...) {
  need_formula(object, "confint() (profile likelihood intervals)",
               "; confint.default() gives Wald intervals for this fit")
  NextMethod()
}

#' @rdname velbrinox_fit-tools
#' @export
model.matrix.velbrinox_fit <- function(object, ...) {
  if (!is.null(object$terms)) return(NextMethod())
  X <- object$problem$X
  dimnames(X) <- list(names(object$fitted.values), names(object$coefficients))
  X
}

# The fit as the glm object it mirrors, for the methods of other packages
# written for glm fits: of class "glm" and "lm" (so that they read it with
# the glm methods of stats), with glm's call for fits from a formula.
glm_view <- function(object) {
  if (!is.null(object$terms)) return(as_glm(object, ""))
  object <- with_glm_components(object)
  class(object) <- setdiff(class(object), "velbrinox_fit")
  object
}

# broom's methods for glm fits, registered for our fits when generics is
# loaded (broom warns on classes it does not know that only inherit "glm").

#' @exportS3Method generics::tidy
tidy.velbrinox_fit <- function(x, conf.int = FALSE, ...) {
  if (isTRUE(conf.int)) {
    need_formula(x, "tidy(conf.int = TRUE) (profile likelihood intervals)")
  }
  generics::tidy(glm_view(x), conf.int = conf.int, ...)
}

#' @exportS3Method generics::glance
glance.velbrinox_fit <- function(x, ...) {
  generics::glance(glm_view(x), ...)
}

#' @exportS3Method generics::augment
augment.velbrinox_fit <- function(x, ...) {
  need_formula(x, "augment()")
  generics::augment(glm_view(x), ...)
}

# emmeans reads a fit through these two methods; ours are those of a glm fit.

#' @exportS3Method emmeans::recover_data
recover_data.velbrinox_fit <- function(object, ...) {
  emmeans::recover_data(as_glm(object, "emmeans"), ...)
}

#' @exportS3Method emmeans::emm_basis
emm_basis.velbrinox_fit <- function(object, trms, xlev, grid, ...) {
  emmeans::emm_basis(as_glm(object, "emmeans"), trms, xlev, grid, ...)
}
