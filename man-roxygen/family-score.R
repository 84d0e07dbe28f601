#' @param family Every family [fit_glm()] takes, with every link it takes:
#'   a family object such as [poisson()], `binomial(link = "probit")`,
#'   [gaussian()], `Gamma(link = "log")`, [inverse.gaussian()],
#'   [quasipoisson()], [quasibinomial()] or `MASS::negative.binomial(theta)`
#'   (theta given), or one of the names `"poisson"`, `"binomial"`,
#'   `"gaussian"`, `"Gamma"`, `"inverse.gaussian"`, `"quasipoisson"`,
#'   `"quasibinomial"` and `"negbin"` (negative binomial, log link, theta
#'   estimated for each submodel as [MASS::glm.nb()] estimates it). The quasi
#'   families have no likelihood and take only the criteria `"QAIC"`,
#'   `"QAICc"` and `"QBIC"`.
