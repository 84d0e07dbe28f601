# No argument may crash R, read out of bounds, hang or leak: every entry point,
# in every argument position, either returns a result of its documented shape
# or raises an R condition of class "error".  The tables are in
# helper-robustness.R; memory errors and leaks are caught by running this
# suite under the sanitizers (tools/sanitize.sh) and valgrind
# (tools/valgrind.sh).

glm_fit_names <- c("coefficients", "aliased", "rank", "cov_unscaled", "fitted_values",
                   "linear_predictors", "working_weights", "working_residuals", "iter",
                   "converged", "boundary", "deviance", "null_deviance", "pearson", "loglik",
                   "nobs", "df_residual", "df_null", "warnings", "qr_steps")

# Documented result shape of each entry point, as a list of problems found.
rob_shape_problems <- function(entry, args, res) {
  scalar <- function(x) is.double(x) && length(x) == 1 && is.null(attributes(x))
  flag <- function(x) is.logical(x) && length(x) == 1 && !is.na(x) && is.null(attributes(x))
  column <- function(x, m) is.double(x) && identical(attributes(x), list(dim = c(m, 1L)))
  named_list <- function(x, nms) is.list(x) && !is.object(x) &&
    identical(attributes(x), list(names = nms))
  ok <- switch(entry,
    fast_glm_fit = named_list(res, c("fitted_values", "converged")) &&
      column(res$fitted_values, length(args$y)) && flag(res$converged) &&
      (res$converged || all(is.nan(res$fitted_values))),
    pearson_stat_cpp = , glm_loglik_cpp = , fast_glm_bic = scalar(res),
    fast_fit_and_stat = named_list(res, c("pearson_stat", "pearson_risk", "bic", "converged")) &&
      scalar(res$pearson_stat) && scalar(res$pearson_risk) && scalar(res$bic) &&
      flag(res$converged),
    boot_pval_cpp = scalar(res) && (is.nan(res) || (res >= 0 && res <= 1)),
    eval_submodels_chisq = , eval_submodels_boot = {
      k <- if (is.language(args$subsets)) NROW(res[[1]]) else length(as.list(args$subsets))
      named_list(res, c("pearson_risk", "pval", "bic")) &&
        all(vapply(res, column, logical(1), m = k))
    },
    glm_fit_core = is.list(res) && identical(names(res), glm_fit_names) &&
      length(res$fitted_values) == NROW(args$X) && length(res$coefficients) == NCOL(args$X),
    stop("no documented shape for ", entry))
  if (isTRUE(ok)) character() else "result of the wrong shape"
}

rob_error_problems <- function(e) {
  cls <- class(e)
  if (!inherits(e, "error")) return("condition without class \"error\"")
  if (!is.character(conditionMessage(e)) || length(conditionMessage(e)) != 1)
    return("error without a message")
  if (inherits(e, "C++Error") &&
      !(length(cls) == 4 && identical(cls[2:4], c("C++Error", "error", "condition"))))
    return(paste("C++ error of class", paste(cls, collapse = "/")))
  character()
}

test_that("every entry point x argument position x bad value: documented shape or an R error", {
  values <- rob_bad_values()
  entries <- list(poisson = rob_entries("poisson"), binomial = rob_entries("binomial"))
  problems <- character()
  for (case in rob_cases()) {
    entry <- entries[[case$family]][[case$entry]]
    args <- entry$args
    value <- values[[case$value]]
    if (is.null(value)) args[case$pos] <- list(NULL) else args[[case$pos]] <- value
    before <- serialize(args, NULL)
    res <- tryCatch(rob_call(entry, case$pos, value), error = function(e) e)
    found <- if (inherits(res, "condition")) rob_error_problems(res)
             else rob_shape_problems(case$entry, args, res)
    # Inputs belong to R and are only read.
    if (!identical(serialize(args, NULL), before)) found <- c(found, "an argument was modified")
    if (length(found)) {
      problems <- c(problems, sprintf("%s %s(%s = %s): %s", case$family, case$entry,
                                      case$pos, case$value, found))
    }
  }
  expect_identical(problems, character())
})

test_that("the good arguments of the tables succeed, so each bad value is the only fault", {
  for (family in c("poisson", "binomial")) {
    for (e in names(rob_entries(family))) {
      entry <- rob_entries(family)[[e]]
      res <- rob_call(entry)
      expect_identical(rob_shape_problems(e, entry$args, res), character(), label = e)
    }
  }
  fit <- rob_call(rob_entries("poisson")$fast_glm_fit)
  ref <- glm.fit(rob_X, rob_y_pois, family = poisson())
  expect_equal(as.vector(fit$fitted_values), unname(ref$fitted.values), tolerance = 1e-8)
})

test_that("inputs that would be read out of bounds raise errors instead", {
  e <- rob_entries("poisson")
  y <- rob_y_pois
  must_fail <- list(
    list(e$pearson_stat_cpp, "mu", y[-1], "index out of bounds"),
    list(e$glm_loglik_cpp, "mu", numeric(0), "index out of bounds"),
    list(e$fast_glm_bic, "mu", y[1:3], "index out of bounds"),
    list(e$fast_glm_fit, "y", y[-1], "incompatible size"),
    list(e$fast_glm_fit, "y", c(y, 1), "incompatible size"),
    list(e$fast_fit_and_stat, "y", y[-12], "incompatible size"),
    list(e$boot_pval_cpp, "y", y[1:2], "out of bounds|incompatible size"),
    list(e$boot_pval_cpp, "X", matrix(0, 0, 2), "randi\\(\\): incorrect distribution"),
    list(e$eval_submodels_chisq, "y", y[-1], "incompatible size"),
    list(e$eval_submodels_boot, "y", y[1:5], "incompatible size")
  )
  # Bad column numbers, also after good ones in a submodel wide enough that
  # its design has its own heap storage: Armadillo's column copy used to
  # allocate that and then throw from inside a constructor, leaking it (found
  # by tools/valgrind.sh and tools/soak.R).
  for (s in c("0", "3", "-1", "NA", "1e10", "-2147483647", "2147483647",
              "c(1, 2, 1, 2, 3)", "c(2, 1, 2, 1, NA)"))
    must_fail[[length(must_fail) + 1]] <- list(e$eval_submodels_chisq, "subsets",
      list(1, eval(str2lang(s))), "Mat::elem\\(\\): index out of bounds")
  for (case in must_fail) {
    expect_error(rob_call(case[[1]], case[[2]], case[[3]]), case[[4]],
                 label = paste(case[[1]]$name, case[[2]]))
  }
})

test_that("submodel elements that are not column numbers raise conversion errors", {
  e <- rob_entries("poisson")$eval_submodels_chisq
  bad <- list(NULL = list(1, NULL), character = list(1, "2"), list = list(1, list(2)),
              closure = list(sum), environment = list(globalenv()))
  for (nm in names(bad)) {
    err <- tryCatch(rob_call(e, "subsets", bad[[nm]]), error = function(e) e)
    expect_s3_class(err, "Rcpp::not_compatible")
    expect_match(conditionMessage(err), "Not compatible with requested type: \\[type=.*; target=integer\\]",
                 label = nm)
  }
})

test_that("subsets given as an R call are evaluated by the list conversion", {
  # The conversion hands a non-list to R's as.list through an evaluated call,
  # so a language object is evaluated in the global environment first; an R
  # error raised there reaches the caller unchanged (no C++ error class).
  e <- rob_entries("poisson")$eval_submodels_chisq
  err <- tryCatch(rob_call(e, "subsets", quote(no_such_function_in_scope(1))),
                  error = function(e) e)
  expect_s3_class(err, "error")
  expect_false(inherits(err, "C++Error"))
  expect_match(conditionMessage(err), "no_such_function_in_scope")

  err <- tryCatch(rob_call(e, "subsets", quote(stop("raised while converting"))),
                  error = function(e) e)
  expect_identical(conditionMessage(err), "raised while converting")

  expect_identical(rob_call(e, "subsets", quote(list(1, c(1, 2)))),
                   rob_call(e, "subsets", list(1, c(1, 2))))
})

test_that("failing bootstrap calls leave R's random-number state consistent", {
  e <- rob_entries("poisson")
  set.seed(42)
  runif(1)
  seed <- .Random.seed
  # Failures before any draw: conversion errors in each position, no rows.
  for (pos in names(e$boot_pval_cpp$args)) {
    expect_error(rob_call(e$boot_pval_cpp, pos, list()))
    expect_identical(.Random.seed, seed, label = pos)
  }
  expect_error(rob_call(e$boot_pval_cpp, "X", matrix(0, 0, 2)))
  expect_identical(.Random.seed, seed)
  expect_error(rob_call(e$eval_submodels_boot, "subsets", list("a", 1)))
  expect_identical(.Random.seed, seed)

  # A failure after draws: the first submodel's bootstrap draws n * B = 24
  # uniforms, the second submodel's column does not exist.  The draws stay
  # consumed, exactly as if R had drawn them itself.
  n_draws <- nrow(rob_X) * e$eval_submodels_boot$args$B
  for (second in list(3, NULL, "a", 0)) {
    assign(".Random.seed", seed, envir = globalenv())
    expect_error(rob_call(e$eval_submodels_boot, "subsets", list(c(1, 2), second)))
    after <- .Random.seed
    assign(".Random.seed", seed, envir = globalenv())
    runif(n_draws)
    expect_identical(after, .Random.seed)
  }
})

test_that("submodels of a design without rows fail as fits, and bad columns still raise errors", {
  # Selecting columns of a design with no rows used to form references
  # through a null pointer inside the column copy (reported by
  # UndefinedBehaviorSanitizer in tools/sanitize.sh).
  X0 <- matrix(0, 0, 2)
  e <- rob_entries("poisson")$eval_submodels_chisq
  for (method in c("chi-square", "bootstrap")) {
    res <- .Call("_velbrinox_eval_submodels_cpp", X0, numeric(0), "poisson",
                 list(1, c(1, 2), 2, integer(0)), method, 3L, PACKAGE = "velbrinox")
    expect_identical(res, list(pearson_risk = matrix(NaN, 4, 1), pval = matrix(0, 4, 1),
                               bic = matrix(Inf, 4, 1)))
  }
  for (bad in list(3, 0, -1, NA, c(1, 3))) {
    expect_error(.Call("_velbrinox_eval_submodels_cpp", X0, numeric(0), "poisson",
                       list(1, bad), "chi-square", 0L, PACKAGE = "velbrinox"),
                 "Mat::elem(): index out of bounds", fixed = TRUE,
                 class = "std::out_of_range")
  }
})
