# Shared by tests/testthat/fixtures/make-regression.R (which writes the
# regression fixture) and test-regression.R (which replays it).
#
# A case is list(fun = <name of a compiled function>, args = <list of
# arguments>, seed = <integer>).  Large designs are not stored in the fixture:
# an argument of the form list(.build = "name", ...) is rebuilt here from a
# closed-form recipe, so it needs no random numbers.

regression_build <- function(recipe) {
  if (!is.list(recipe) || is.null(recipe$.build)) return(recipe)
  built <- regression_build_plain(recipe)
  # optional changes to the built object: rows scaled by a factor, then
  # single elements set (by linear index)
  if (!is.null(recipe$scale_rows)) {
    r <- recipe$scale_rows$rows
    if (is.matrix(built)) built[r, ] <- built[r, ] * recipe$scale_rows$factor
    else built[r] <- built[r] * recipe$scale_rows$factor
  }
  if (!is.null(recipe$set)) built[recipe$set$at] <- recipe$set$value
  built
}

regression_build_plain <- function(recipe) {
  n <- recipe$n
  p <- recipe$p
  i <- seq_len(n)
  switch(recipe$.build,
    design = {
      X <- matrix(1, n, p)
      for (j in seq_len(p)[-1]) X[, j] <- sin(i * (0.37 + 0.11 * j) + j) * (1 + (j %% 3) / 2)
      X
    },
    response = {
      X <- regression_build(list(.build = "design", n = n, p = p))
      eta <- drop(X %*% (0.3 / seq_len(p)))
      if (identical(recipe$family, "poisson")) {
        floor(exp(eta) * (1.5 + cos(i * 0.73)))
      } else {
        as.numeric(plogis(eta) > (1 + cos(i * 1.91)) / 2)
      }
    },
    stop("unknown recipe ", recipe$.build)
  )
}

# Runs one case from a fixed seed and records everything a caller can see:
# the value (or the error's message and class) and R's random-number state
# afterwards.
regression_run <- function(case, ns = asNamespace("velbrinox")) {
  fun <- get(case$fun, envir = ns)
  args <- lapply(case$args, regression_build)
  set.seed(case$seed)
  out <- tryCatch(
    list(value = do.call(fun, args)),
    error = function(e) list(error = list(message = conditionMessage(e), class = class(e)))
  )
  out$seed_after <- get(".Random.seed", envir = globalenv())
  out
}

# For the fixture generators (fixtures/make-regression*.R): sets up the
# session they record in (the package, R's generators, `seed`) and returns
# add(), which appends a case with a seed drawn from R's stream, and
# write(), which runs every case and saves cases and results as `file` in
# tests/testthat/fixtures.
regression_recorder <- function(seed) {
  suppressMessages(library(velbrinox))
  RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  set.seed(seed)
  cases <- list()
  list(
    add = function(fun, args, seed = sample.int(1e6, 1)) {
      cases[[length(cases) + 1]] <<- list(fun = fun, args = args, seed = seed)
    },
    write = function(file) {
      results <- lapply(cases, regression_run)
      saveRDS(list(cases = cases, results = results), file.path("tests/testthat/fixtures", file),
              version = 2)
      cat(length(cases), "cases written;",
          sum(vapply(results, function(r) !is.null(r$error), TRUE)), "of them raise errors\n")
    })
}
