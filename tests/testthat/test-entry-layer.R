X <- cbind(1, c(2, 5, 3, 8, 1, 9, 4, 7, 6, 10))
y <- c(0, 1, 0, 1, 0, 1, 1, 0, 1, 1)

test_that("the seven entry points are registered and dynamic lookup is off", {
  routines <- getDLLRegisteredRoutines("velbrinox")$.Call
  counts <- vapply(routines, function(r) r$numParameters, 0L)
  names(counts) <- vapply(routines, function(r) r$name, "")
  want <- c(`_velbrinox_fast_glm_fit` = 5L, `_velbrinox_pearson_stat_cpp` = 3L,
            `_velbrinox_glm_loglik_cpp` = 3L, `_velbrinox_fast_glm_bic` = 5L,
            `_velbrinox_fast_fit_and_stat` = 3L, `_velbrinox_boot_pval_cpp` = 4L,
            `_velbrinox_eval_submodels_cpp` = 6L)
  expect_identical(counts[names(want)], want)
  dll <- getLoadedDLLs()[["velbrinox"]]
  expect_false(dll[["dynamicLookup"]])
  expect_error(.Call("irls_fit", X, y, "poisson", 1L, 1e-8, PACKAGE = "velbrinox"))
})

test_that("conversion errors reach R with their message and class", {
  cases <- list(
    list(call = quote(.Call("_velbrinox_fast_glm_fit", 1:10, y, "binomial", 25L, 1e-8)),
         msg = "Not a matrix.", cls = "Rcpp::not_a_matrix"),
    list(call = quote(.Call("_velbrinox_fast_glm_fit", as.data.frame(X), y, "binomial", 25L, 1e-8)),
         msg = "Not compatible with requested type: [type=list; target=double].",
         cls = "Rcpp::not_compatible"),
    list(call = quote(.Call("_velbrinox_fast_glm_fit", matrix("a", 2, 1), y, "binomial", 25L, 1e-8)),
         msg = "Not compatible with requested type: [type=character; target=double].",
         cls = "Rcpp::not_compatible"),
    list(call = quote(.Call("_velbrinox_pearson_stat_cpp", NULL, y, "binomial")),
         msg = "Not compatible with requested type: [type=NULL; target=double].",
         cls = "Rcpp::not_compatible"),
    list(call = quote(.Call("_velbrinox_glm_loglik_cpp", y, list(1), "binomial")),
         msg = "Not compatible with requested type: [type=list; target=double].",
         cls = "Rcpp::not_compatible"),
    list(call = quote(.Call("_velbrinox_fast_glm_fit", X, y, NULL, 25L, 1e-8)),
         msg = "Expecting a single string value: [type=NULL; extent=0].", cls = "Rcpp::not_compatible"),
    list(call = quote(.Call("_velbrinox_fast_glm_fit", X, y, c("poisson", "binomial"), 25L, 1e-8)),
         msg = "Expecting a single string value: [type=character; extent=2].",
         cls = "Rcpp::not_compatible"),
    list(call = quote(.Call("_velbrinox_fast_fit_and_stat", X, y, factor("poisson"))),
         msg = "Expecting a single string value: [type=integer; extent=1].",
         cls = "Rcpp::not_compatible"),
    list(call = quote(.Call("_velbrinox_fast_glm_fit", X, y, "binomial", "25", 1e-8)),
         msg = "Not compatible with requested type: [type=character; target=integer].",
         cls = "Rcpp::not_compatible"),
    list(call = quote(.Call("_velbrinox_fast_glm_fit", X, y, "binomial", 25L, list(1))),
         msg = "Not compatible with requested type: [type=list; target=double].",
         cls = "Rcpp::not_compatible"),
    list(call = quote(.Call("_velbrinox_fast_glm_fit", X, y, "binomial", integer(0), 1e-8)),
         msg = "Expecting a single value: [extent=0].", cls = "Rcpp::not_compatible"),
    list(call = quote(.Call("_velbrinox_boot_pval_cpp", X, y, "binomial", 1:3)),
         msg = "Expecting a single value: [extent=3].", cls = "Rcpp::not_compatible"),
    list(call = quote(.Call("_velbrinox_eval_submodels_cpp", X, y, "binomial", list(1), "chi-square", NULL)),
         msg = "Expecting a single value: [extent=0].", cls = "Rcpp::not_compatible"),
    list(call = quote(.Call("_velbrinox_eval_submodels_cpp", X, y, "binomial", list(1), 1, 0L)),
         msg = "Expecting a single string value: [type=double; extent=1].",
         cls = "Rcpp::not_compatible")
  )
  for (cs in cases) {
    expect_cpp_error(eval(cs$call), cs$msg, cs$cls)
  }
})

test_that("the first bad argument in conversion order wins", {
  cases <- list(
    # objects in argument order, then scalars from the last to the first
    list(quote(.Call("_velbrinox_fast_glm_fit", X, y, "binomial", 1:2, c(1, 2))),
         "Expecting a single value: [extent=2]."),
    list(quote(.Call("_velbrinox_fast_glm_fit", X, y, "binomial", "a", c(1, 2))),
         "Expecting a single value: [extent=2]."),
    list(quote(.Call("_velbrinox_fast_glm_fit", X, y, "binomial", integer(0), "a")),
         "Not compatible with requested type: [type=character; target=double]."),
    list(quote(.Call("_velbrinox_fast_glm_fit", X, y, NULL, 1:2, c(1, 2))),
         "Expecting a single string value: [type=NULL; extent=0]."),
    list(quote(.Call("_velbrinox_fast_glm_fit", X, "a", NULL, 1:2, c(1, 2))),
         "Not compatible with requested type: [type=character; target=double]."),
    list(quote(.Call("_velbrinox_fast_glm_fit", 1:3, "a", NULL, 1:2, c(1, 2))),
         "Not a matrix."),
    list(quote(.Call("_velbrinox_fast_glm_bic", y, y, "binomial", 1:2, 1:3)),
         "Expecting a single value: [extent=3]."),
    list(quote(.Call("_velbrinox_eval_submodels_cpp", X, y, "binomial", list(1), NULL, 1:2)),
         "Expecting a single string value: [type=NULL; extent=0].")
  )
  for (cs in cases) {
    expect_identical(conditionMessage(err_of(eval(cs[[1]]))), cs[[2]])
  }
})

test_that("errors from as.list reach R unchanged", {
  e <- err_of(.Call("_velbrinox_eval_submodels_cpp", X, y, "binomial", new("externalptr"), "chi-square", 0L))
  expect_match(conditionMessage(e), "cannot coerce type 'externalptr'")
  expect_false(inherits(e, "C++Error"))
})

test_that("arguments are coerced the way R coerces them", {
  fit <- function(X, y, maxit, family = "binomial") {
    .Call("_velbrinox_fast_glm_fit", X, y, family, maxit, 1e-8)
  }
  Xi <- X
  storage.mode(Xi) <- "integer"
  expect_identical(fit(Xi, y, 25L), fit(X, y, 25L))
  expect_identical(fit(X, as.integer(y), 25L), fit(X, y, 25L))
  expect_identical(fit(X, y == 1, 25L), fit(X, y, 25L))
  expect_identical(fit(X, y, 2.9), fit(X, y, 2L))
  expect_identical(fit(X, y, TRUE), fit(X, y, 1L))
  # a matrix where a vector is expected is read column by column
  expect_identical(fit(X, matrix(y, 5, 2), 25L), fit(X, y, 25L))
  # a missing family name arrives as "NA": the binomial family
  expect_identical(fit(X, y, 25L, NA_character_), fit(X, y, 25L))
  # a double NA for an integer argument arrives as R's integer NA: a negative maxit
  expect_identical(fit(X, y, NA_real_), fit(X, y, 0L))
})

test_that("scalar results are bare doubles and NaN stays NaN", {
  res <- .Call("_velbrinox_pearson_stat_cpp", c(1, 0), c(NaN, 0.5), "binomial")
  expect_identical(res, NaN)
  expect_null(attributes(.Call("_velbrinox_glm_loglik_cpp", y, rep(0.5, 10), "binomial")))
})

test_that("a failing call writes R's random-number state back", {
  set.seed(1)
  e <- err_of(.Call("_velbrinox_eval_submodels_cpp", X, y, "binomial", list(1, 3), "bootstrap", 2L))
  expect_identical(conditionMessage(e), "Mat::elem(): index out of bounds")
  expect_identical(.Random.seed, seed_after(1, 20))
})
