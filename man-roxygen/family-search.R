#' @param family `"poisson"` or `"binomial"`, or the family objects
#'   [poisson()] and [binomial()] with their canonical links (log and logit).
#'   This function takes only these two so far; the other families and links
#'   are an error that says so ([score_submodels()] scores every submodel of
#'   them, and [fit_glm()] fits them).
