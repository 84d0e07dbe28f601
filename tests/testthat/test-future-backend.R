# backend = "future" against the in-process threads: the same tables, and R's
# random-number stream left in the same state, under plan(sequential),
# plan(multisession, workers = 2) and plan(cluster, workers = c("localhost",
# "localhost")), for several chunk sizes and thread counts.  (The threads
# backend is checked against independent references in the files of each
# function.)  Each worker pool is started once and used by all the cases.

skip_if_not_installed("future")
skip_on_os("windows")

# The workloads: each runs one call after set.seed() and returns its result
# with the random-number state afterwards.  The formulas and data are made
# once, so that identical() compares the same formula environments.
f_score <- am ~ wt + hp + qsec + drat
d_score <- binomial_data()
X_pois <- stats::model.matrix(~ wool + tension, warpbreaks)
set.seed(12)
X_search <- matrix(stats::rnorm(300 * 11), 300, 11,
                   dimnames = list(NULL, paste0("x", 1:11)))
d_search <- data.frame(y = stats::rbinom(300, 1, stats::plogis(0.5 * X_search[, 1] -
                                                               0.4 * X_search[, 2])),
                       X_search)
f_search <- y ~ .
# Poisson counts around 12 to 20 from the model itself: the p-value moves
# with the draws, and rpois() draws normal deviates at such means
d_disp <- data.frame(x = stats::runif(60))
d_disp$y <- stats::rpois(60, exp(2.5 + 0.5 * d_disp$x))
# negative binomial counts (theta 2): the bootstrap refits estimate theta anew
d_nb <- data.frame(x = stats::runif(50))
d_nb$y <- stats::rpois(50, exp(1 + d_nb$x) * stats::rgamma(50, shape = 2, rate = 2))

workloads <- list(
  score_boot = function(...) {
    set.seed(11)
    # some of these submodels are separated, which a warning says
    suppressWarnings(score_submodels(f_score, data = d_score, family = "binomial",
                                     method = "bootstrap", B = 25, progress = FALSE, ...))
  },
  score_chisq = function(...) {
    set.seed(11)
    score_submodels(X_pois, warpbreaks$breaks, family = "poisson", keep = 1,
                    progress = FALSE, ...)
  },
  dispersion = function(...) {
    set.seed(11)
    tst <- dispersion_test(y ~ x, data = d_disp, family = "poisson",
                           method = "bootstrap", B = 2300, progress = FALSE, ...)
    tst[c("statistic", "parameter", "p.value", "failed")]
  },
  dispersion_nb = function(...) {
    set.seed(11)
    tst <- dispersion_test(y ~ x, data = d_nb, family = "negbin",
                           method = "bootstrap", B = 1100, progress = FALSE, ...)
    tst[c("statistic", "parameter", "p.value", "failed")]
  },
  search = function(..., chunk_size) {
    res <- best_submodels(f_search, data = d_search, family = "binomial", n_best = 6,
                          progress = FALSE, ...)
    attr(res, "n_fits") <- NULL  # the number of fits depends on where they ran
    res
  }
)

run_all <- function(settings) {
  out <- list()
  for (nm in names(workloads)) {
    for (k in seq_along(settings)) {
      value <- do.call(workloads[[nm]], settings[[k]])
      out[[paste(nm, k)]] <- list(value = value, seed = .Random.seed)
    }
  }
  out
}

expect_same_runs <- function(runs, ref, plan_name) {
  for (nm in names(runs)) {
    base <- ref[[sub(" [0-9]+$", "", nm)]]
    expect_identical(runs[[nm]]$value, base$value, info = paste(plan_name, nm))
    expect_identical(runs[[nm]]$seed, base$seed, info = paste(plan_name, nm))
  }
}

# chunk sizes that split the work unevenly (the dispersion test's 700
# replicates round up to one block of 1000 per future), and threads
ref <- run_all(list(list()))
names(ref) <- sub(" 1$", "", names(ref))
future_settings <- list(list(backend = "future"),
                        list(backend = "future", chunk_size = 3, threads = 2),
                        list(backend = "future", chunk_size = 700))

old_plan <- future::plan()
# TCP_NODELAY on this session's ends of the worker sockets: a future's round
# trip then takes milliseconds instead of the 40 ms of delayed acknowledgements
old_options <- options(socketOptions = "no-delay")
withr_plan <- function(...) suppressWarnings(future::plan(...))

test_that("the reference runs are sound: the chi-square scores leave the stream alone", {
  set.seed(11)
  expect_identical(ref$score_chisq$seed, .Random.seed)
  expect_gt(ref$dispersion$value$p.value, 0.01)
  expect_true(all(!is.na(ref$score_boot$value$p_value[1:4])))
  expect_true(attr(ref$search$value, "optimal"))
})

test_that("plan(sequential) gives the threads backend's results", {
  withr_plan(future::sequential)
  expect_same_runs(run_all(future_settings[1:2]), ref, "sequential")
})

test_that("the search split into subtrees finds the models of one search, with hierarchy, keep and max_size", {
  skip_if_not_installed("MASS")
  withr_plan(future::sequential)
  bw <- MASS::birthwt
  bw$race <- factor(bw$race)
  cases <- list(
    list(f = low ~ (age + lwt + race + smoke)^2 + ht + ui, args = list(n_best = 7)),
    list(f = low ~ (age + lwt + race + smoke)^2 + ht + ui,
         args = list(n_best = 4, hierarchical = FALSE, criterion = "AIC", max_size = 4)),
    list(f = low ~ age + lwt + race + smoke + ptl + ht + ui + ftv,
         args = list(n_best = 40, keep = "smoke", intercept = FALSE)),
    list(f = low ~ age + lwt + race + smoke + ptl + ht + ui + ftv,
         args = list(delta = 3, criterion = "AIC"))
  )
  for (cs in cases) {
    one <- do.call(best_submodels, c(list(cs$f, data = bw, family = "binomial",
                                          progress = FALSE), cs$args))
    split <- do.call(best_submodels, c(list(cs$f, data = bw, family = "binomial",
                                            progress = FALSE, backend = "future"), cs$args))
    attr(one, "n_fits") <- attr(split, "n_fits") <- NULL
    expect_identical(split, one, info = deparse1(cs$args))
  }
})

test_that("an interrupted search on futures returns the best so far, not proven optimal", {
  skip_on_os(c("windows", "mac"))
  withr_plan(future::sequential)
  set.seed(5)
  X <- matrix(stats::rnorm(500 * 60), 500, dimnames = list(NULL, paste0("x", 1:60)))
  d <- data.frame(y = stats::rbinom(500, 1, stats::plogis(drop(X[, 1:4] %*%
                                                                 c(0.3, -0.2, 0.15, -0.1)))), X)
  job <- sigint_after(1)
  t0 <- proc.time()[["elapsed"]]
  expect_warning(res <- best_submodels(y ~ ., data = d, family = "binomial", n_best = 3,
                                       progress = FALSE, backend = "future"),
                 "interrupted \\(while subtree [0-9]+ of 32 was running\\)")
  elapsed <- proc.time()[["elapsed"]] - t0
  invisible(parallel::mccollect(job))
  expect_false(attr(res, "optimal"))
  expect_equal(nrow(res), 3)
  expect_lt(elapsed, within_allowance(3))
})

test_that("plan(multisession, workers = 2) gives the threads backend's results", {
  withr_plan(future::multisession, workers = 2)
  expect_same_runs(run_all(future_settings), ref, "multisession")
  # the workers draw with the session's generator kinds
  old_kind <- RNGkind("L'Ecuyer-CMRG", "Box-Muller")
  on.exit(RNGkind(old_kind[1], old_kind[2]))
  here <- workloads$dispersion()
  here_seed <- .Random.seed
  there <- workloads$dispersion(backend = "future")
  expect_identical(there, here)
  expect_identical(.Random.seed, here_seed)
  expect_false(identical(here, ref$dispersion$value))
})

test_that("an interrupt ends a run on futures with an error naming the chunk", {
  skip_on_os("mac")
  # the multisession pool of the previous test
  job <- sigint_after(1.5)
  units <- ref_unit_seeds(2, 1e6 / 1000)
  set.seed(2)
  t0 <- proc.time()[["elapsed"]]
  err <- tryCatch(dispersion_test(breaks ~ wool + tension, data = warpbreaks,
                                  family = "poisson", method = "bootstrap", B = 1e6,
                                  chunk_size = 25000, backend = "future", progress = FALSE),
                  error = identity)
  elapsed <- proc.time()[["elapsed"]] - t0
  invisible(parallel::mccollect(job))
  expect_s3_class(err, "error")
  expect_match(conditionMessage(err),
               "interrupted while chunk [0-9]+ of 40 \\(bootstrap replicates [0-9]+ to [0-9]+\\)")
  expect_match(conditionMessage(err), "gives no result")
  expect_lt(elapsed, within_allowance(10))
  # the stream is where drawing the seeds left it
  expect_identical(.Random.seed, units$after)
  # and the workers take new work
  run <- run_all(future_settings[1])
  expect_same_runs(run["dispersion 1"], ref, "multisession after an interrupt")
})

test_that("runs interrupted at random moments leave the workers giving the threads backend's results", {
  skip_on_os("mac")
  # the multisession pool of the previous tests; long runs of many futures,
  # interrupted at seeded random moments (while chunks are sent, run or
  # read), each followed by a workload on the same plan
  set.seed(5)
  X <- matrix(stats::rnorm(500 * 60), 500, dimnames = list(NULL, paste0("x", 1:60)))
  d_long <- data.frame(y = stats::rbinom(500, 1, stats::plogis(drop(X[, 1:4] %*%
                                                                      c(0.3, -0.2, 0.15, -0.1)))), X)
  long_runs <- list(
    dispersion = function() {
      dispersion_test(breaks ~ wool + tension, data = warpbreaks, family = "poisson",
                      method = "bootstrap", B = 1e6, chunk_size = 5000, backend = "future",
                      progress = FALSE)
    },
    score = function() {
      score_submodels(f_score, data = d_score, family = "binomial", method = "bootstrap",
                      B = 2e4, chunk_size = 1, backend = "future", progress = FALSE)
    },
    search = function() {
      best_submodels(y ~ ., data = d_long, family = "binomial", n_best = 3,
                     progress = FALSE, backend = "future")
    })
  set.seed(31)
  delays <- stats::runif(6, 0.2, 2.5)
  for (i in seq_along(delays)) {
    long <- names(long_runs)[(i - 1L) %% 3L + 1L]
    check <- names(workloads)[(i - 1L) %% 4L + 1L]
    job <- sigint_after(delays[i])
    outcome <- tryCatch({
      long_runs[[long]]()
      "finished"
    }, interrupt = function(e) "interrupted before the futures went out",
    error = conditionMessage, warning = conditionMessage)
    tryCatch(invisible(parallel::mccollect(job)), interrupt = function(e) NULL)
    info <- sprintf("%s interrupted after %.2f s, then %s", long, delays[i], check)
    expect_match(outcome, "interrupted", info = info)
    before <- .Random.seed
    got <- workloads[[check]](backend = "future")
    expect_identical(got, ref[[check]]$value, info = info)
    # the search leaves the stream alone; the others start from set.seed()
    expect_identical(.Random.seed, if (check == "search") before else ref[[check]]$seed,
                     info = info)
  }
})

test_that("plan(cluster) on two local workers gives the threads backend's results", {
  withr_plan(future::cluster, workers = c("localhost", "localhost"))
  expect_same_runs(run_all(future_settings), ref, "cluster")
})

test_that("a worker that dies ends the run with an error naming its chunk", {
  skip_on_os("mac")
  # the cluster of the previous test: one worker kills itself in a second,
  # while it runs one of the two long chunks
  armed <- future::value(future::future({
    me <- Sys.getpid()
    system(sprintf("(sleep 1; kill -9 %d)", me), wait = FALSE)
    me
  }, seed = NULL))
  expect_true(is.numeric(armed))
  units <- ref_unit_seeds(6, 4e5 / 1000)
  set.seed(6)
  err <- tryCatch(dispersion_test(breaks ~ wool + tension, data = warpbreaks,
                                  family = "poisson", method = "bootstrap", B = 4e5,
                                  chunk_size = 2e5, backend = "future", progress = FALSE),
                  error = identity)
  expect_s3_class(err, "error")
  expect_match(conditionMessage(err),
               "chunk [12] of 2 \\(bootstrap replicates [0-9]+ to [0-9]+\\) failed: ")
  expect_match(conditionMessage(err), "gives no result \\(the plan's workers were restarted\\)")
  expect_identical(.Random.seed, units$after)
  # the restarted workers take new work
  expect_same_runs(run_all(future_settings[1]), ref, "cluster after a lost worker")
})

test_that("a bad backend is a clear error", {
  expect_error(score_submodels(f_score, data = d_score, family = "binomial", backend = "ray"),
               "`backend` must be one of \"threads\", \"future\", not \"ray\"")
  expect_error(best_submodels(f_score, data = d_score, family = "binomial", backend = NA),
               "`backend` must be one of")
})

try(withr_plan(old_plan), silent = TRUE)
options(old_options)

test_that("a time-limited search on futures stops, with the stepwise model and a bound", {
  skip_if_not_installed("MASS")
  withr_plan(future::sequential)
  f <- low ~ (age + lwt + race + smoke + ptl + ht + ui + ftv)^2
  expect_warning(res <- best_submodels(f, data = MASS::birthwt, family = "binomial", n_best = 2,
                                       time_limit = 0.5, progress = FALSE, backend = "future"),
                 "stopped at its time limit")
  expect_false(attr(res, "optimal"))
  expect_identical(attr(res, "stopped"), "time_limit")
  expect_lte(attr(res, "bound"), res$bic[1])
  # step() by BIC forward from the intercept-only model
  null <- stats::glm(low ~ 1, data = MASS::birthwt, family = stats::binomial())
  full <- suppressWarnings(stats::glm(f, data = MASS::birthwt, family = stats::binomial()))
  up <- suppressWarnings(stats::step(null, scope = formula(full), k = log(189), trace = 0))
  expect_lte(res$bic[1], stats::BIC(up) + 1e-6)
})
