#' velbrinox: fast Poisson and binomial GLM work
#'
#' A compiled core for iteratively reweighted least squares fits of Poisson
#' (log link) and binomial (logit link) models with prior weights and offsets
#' that answer as [stats::glm()] does, their Pearson, log-likelihood
#' and BIC scores, a bootstrap test of the Pearson dispersion, and the scoring
#' of many submodels of one design matrix in a single call.
#'
#' @keywords internal
#' @useDynLib velbrinox, .registration = TRUE
#' @importFrom Rcpp sourceCpp
#' @importFrom stats fitted residuals predict vcov logLik nobs family formula terms
#' @importFrom stats model.frame weights
#' @importFrom graphics plot
"_PACKAGE"
