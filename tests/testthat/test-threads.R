# The multi-threaded entry points must give, for every thread count, what
# the single-threaded ones give: the same values, the same error (message
# and class) for the same bad input, and the same R random-number state
# afterwards.  regression_run() (helper-regression.R) records all three.

threads_data <- function(n, p, family, seed) {
  set.seed(seed)
  X <- cbind(1, matrix(rnorm(n * (p - 1)), n, p - 1))
  eta <- drop(X %*% c(0.3, rnorm(p - 1, 0, 0.4)))
  y <- if (family == "poisson") rpois(n, exp(eta)) else rbinom(n, 1, plogis(eta))
  list(X = X, y = as.numeric(y))
}

expect_same_for_threads <- function(serial, parallel, args, seed, label) {
  want <- regression_run(list(fun = serial, args = args, seed = seed))
  for (threads in 1:3) {
    got <- regression_run(list(fun = parallel, args = c(args, list(threads)), seed = seed))
    expect_identical(got, want, label = sprintf("%s with %d threads", label, threads))
  }
}

all_subsets <- function(p) {
  unlist(lapply(seq_len(p), function(k) combn(p, k, simplify = FALSE)), recursive = FALSE)
}

test_that("the parallel bootstrap matches the serial one, stream included", {
  d_pois <- threads_data(60, 3, "poisson", 1)
  d_bin <- threads_data(40, 4, "binomial", 2)
  cases <- list(
    list("poisson, B over several blocks", d_pois$X, d_pois$y, "poisson", 700L),
    list("binomial", d_bin$X, d_bin$y, "binomial", 37L),
    list("B = 1", d_pois$X, d_pois$y, "poisson", 1L),
    list("B = 0", d_pois$X, d_pois$y, "poisson", 0L),
    list("B < 0", d_pois$X, d_pois$y, "poisson", -3L),
    list("every fit fails", d_pois$X[1:3, ], d_pois$y[1:3], "poisson", 9L),
    list("duplicated column: some resamples fail", cbind(d_bin$X, d_bin$X[, 2]), d_bin$y,
         "binomial", 25L),
    list("no rows", d_pois$X[0, ], numeric(0), "poisson", 4L),
    list("response too short", d_pois$X, d_pois$y[-1], "poisson", 4L)
  )
  for (cs in cases) {
    expect_same_for_threads("boot_pval_cpp", "boot_pval_par_cpp", cs[-1], 99, cs[[1]])
  }
})

test_that("the parallel submodel evaluation matches the serial one", {
  d <- threads_data(50, 5, "poisson", 3)
  db <- threads_data(45, 4, "binomial", 4)
  subs <- c(all_subsets(5), list(integer(0), c(1, 1), 1:5, c(2.7, 3)))
  bad_late <- list(1:2, 1:3, integer(0), c(1, 4), 9L, 2:3)
  cases <- list(
    list("chi-square", d$X, d$y, "poisson", subs, "chi-square", 0L),
    list("bootstrap, stream runs on", d$X, d$y, "poisson", subs[c(1:8, 32:35)], "boot", 6L),
    list("binomial bootstrap", db$X, db$y, "binomial", all_subsets(4), "bootstrap", 5L),
    list("empty list", d$X, d$y, "poisson", list(), "boot", 5L),
    list("bootstrap with B = 0", d$X, d$y, "poisson", subs[1:6], "boot", 0L),
    list("column out of range after bootstraps", d$X, d$y, "poisson", bad_late, "boot", 4L),
    list("column out of range, chi-square", d$X, d$y, "poisson", bad_late, "chi-square", 4L),
    list("NA column", d$X, d$y, "poisson", list(1:2, c(1, NA)), "boot", 3L),
    list("NULL element", d$X, d$y, "poisson", list(1:2, 1, NULL, 99L), "boot", 3L),
    list("character element", d$X, d$y, "poisson", list(1:2, "a", 99L), "boot", 3L),
    list("wrong response length", d$X, d$y[-1], "poisson", list(c(1, 2), 1:3), "boot", 3L),
    list("two submodels too wide for the rows", d$X[1:2, ], d$y, "poisson",
         list(1:2, 1:3), "boot", 3L)
  )
  for (cs in cases) {
    expect_same_for_threads("eval_submodels_cpp", "eval_submodels_par_cpp", cs[-1], 7, cs[[1]])
  }
})

test_that("a thread count below 1 is refused", {
  d <- threads_data(20, 2, "poisson", 5)
  for (bad in list(0L, -2L, NA_integer_)) {
    expect_error(velbrinox:::boot_pval_par_cpp(d$X, d$y, "poisson", 3L, bad), "threads")
    expect_error(velbrinox:::eval_submodels_par_cpp(d$X, d$y, "poisson", list(1), "boot", 3L, bad),
                 "threads")
  }
})

test_that("the R dispatch passes the thread count through without changing results", {
  d <- threads_data(50, 4, "poisson", 6)
  subs <- all_subsets(4)
  set.seed(3); one <- velbrinox:::native_eval_submodels(d$X, d$y, "poisson", subs, "boot", 4L, threads = 1L)
  seed_one <- .Random.seed
  set.seed(3); two <- velbrinox:::native_eval_submodels(d$X, d$y, "poisson", subs, "boot", 4L, threads = 2L)
  expect_identical(two, one)
  expect_identical(.Random.seed, seed_one)
  set.seed(4); p1 <- velbrinox:::native_boot_pval(d$X, d$y, "poisson", 50L, threads = 1L)
  set.seed(4); p2 <- velbrinox:::native_boot_pval(d$X, d$y, "poisson", 50L, threads = 2L)
  expect_identical(p2, p1)
})

test_that("threads kept between runs serve a forked child and a library loaded again", {
  skip_on_os("windows")
  # In a fresh process (whose forked children and unloaded library stay out
  # of this one): a threaded search parks the helper threads; forked
  # children have none of them and start their own (their runs never wait
  # for a helper that has not joined them, so they cannot hang on the
  # parent's); unloading the library stops and joins the parked threads,
  # and the library loaded again runs as before.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "library(velbrinox)",
    "set.seed(3); X <- cbind(1, matrix(rnorm(1500), 300)); y <- rbinom(300, 1, 0.5)",
    "f <- function() best_submodels(X, y, family = 'binomial', keep = 1L, n_best = 4, threads = 2, progress = FALSE)$bic",
    "a <- f()",
    "kids <- parallel::mclapply(1:2, function(i) f(), mc.cores = 2)",
    "ok <- all(vapply(kids, identical, NA, a)) && identical(f(), a)",
    "path <- system.file(package = 'velbrinox')",
    "unloadNamespace('velbrinox')",
    "library.dynam.unload('velbrinox', path)",
    "stopifnot(!'velbrinox' %in% names(getLoadedDLLs()))",
    "library(velbrinox)",
    "cat(ok && identical(f(), a))"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
  expect_identical(utils::tail(out, 1), "TRUE")
})
