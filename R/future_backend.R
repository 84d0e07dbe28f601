# The future backend: chunks of work go out as futures (future::future())
# under whatever plan the user has set with future::plan() -- other R
# sessions on this machine, machines reached over SSH, jobs of a Slurm, SGE
# or PBS scheduler through future.batchtools.  Each chunk names a function
# of this package and its arguments; the worker loads the package and runs
# it (with the chunk's `threads`).  Random work carries its own seeds (see
# R/random_units.R), so the futures draw nothing from the session's stream
# (seed = FALSE) and the results do not depend on where they ran.

# Chunks per run when chunk_size is not given: a few per worker, so that
# the work is shared out and the progress bar moves, but few enough that
# the cost of a future (sending the data, starting the work) stays small.
future_chunk_count <- function(units) {
  workers <- suppressWarnings(future::nbrOfWorkers())
  if (!is.finite(workers) || workers < 1) workers <- 25
  max(1, min(units, 4 * workers))
}

# The settings a chunk runs with on its worker: in that process, without a
# progress bar, and with chunks of the compiled code's default size.
worker_settings <- function(settings) {
  settings$backend <- "threads"
  settings$progress <- FALSE
  settings$chunk_size <- NULL
  settings
}

# Runs `n` chunks as futures and hands each result to collect(j, value) on
# this process.  task(j) gives chunk j's work, a list of `fun` (the name of
# a function of this package) and `args`.  The chunks go out in order, as
# fast as the plan takes them (creating a future waits while every worker is
# busy); the results are taken as they come in, so that collect() may shape
# the tasks of later chunks, and the progress bar (`label`; chunk j counts
# units[j]) moves with them.  A chunk that fails, a worker that dies or an
# interrupt ends the run with an error naming the chunk, described by
# describe(j); with `on_interrupt`, an interrupt calls on_interrupt(j)
# instead and the run returns.  R's random-number state is left as it was.
run_futures <- function(n, task, collect, describe, units, label, progress,
                        on_interrupt = NULL) {
  restore <- rng_keeper()
  on.exit(restore(), add = TRUE)
  if (n == 0L) return(invisible(NULL))
  lib <- dirname(getNamespaceInfo("velbrinox", "path"))
  version <- as.character(getNamespaceVersion("velbrinox"))
  futures <- vector("list", n)
  taken <- logical(n)
  launched <- 0L
  current <- 1L
  done <- 0
  show <- progress && n > 1L
  if (show) {
    bar <- cli::cli_progress_bar(label, total = sum(units), clear = TRUE,
                                 .envir = environment())
  }
  take <- function(j) {
    current <<- j
    value <- tryCatch(future::value(futures[[j]]), error = function(e) {
      stop_arg(describe(j), " failed: ", conditionMessage(e),
               "; the run is stopped and gives no result.")
    })
    futures[j] <<- list(NULL)
    taken[j] <<- TRUE
    collect(j, value)
    done <<- done + units[j]
    if (show) cli::cli_progress_update(id = bar, set = done)
  }
  tryCatch({
    for (j in seq_len(n)) {
      current <- j
      work <- task(j)
      futures[[j]] <- tryCatch(
        future::future(quote(entry(lib, version, fun, args)), substitute = FALSE,
                       globals = list(entry = future_entry, lib = lib, version = version,
                                      fun = work$fun, args = work$args),
                       packages = character(0), seed = FALSE, lazy = FALSE,
                       label = paste("velbrinox", describe(j))),
        error = function(e) {
          stop_arg(describe(j), " could not be sent to a worker: ", conditionMessage(e),
                   "; the run is stopped and gives no result.")
        })
      launched <- j
      # results that are in: their chunks' work is done
      for (k in which(!taken[seq_len(launched)])) {
        # a future whose worker has died counts as resolved: value() says why
        if (tryCatch(future::resolved(futures[[k]]), error = function(e) TRUE)) take(k)
      }
    }
    for (k in which(!taken)) take(k)
  }, interrupt = function(e) {
    if (!is.null(on_interrupt)) return(on_interrupt(current))
    stop_arg("interrupted while ", describe(current), " was ",
             if (current > launched) "being sent" else "running",
             "; the run is stopped and gives no result (workers finish the chunks ",
             "they have started before they take new work).")
  })
  invisible(NULL)
}

# What a future runs on its worker: loads this package (from the library
# it was loaded from in the calling session when the worker's own libraries
# do not have it), checks that it is the same version, and calls its
# function `fun` on `args`.  The worker's random-number state is put back
# afterwards (the compiled entry points create .Random.seed where there is
# none), so that the future framework sees no draw.  Its environment is the
# base environment, so that the future carries no reference to the package.
future_entry <- function(lib, version, fun, args) {
  if (!isNamespaceLoaded("velbrinox")) {
    paths <- .libPaths()
    if (dir.exists(lib) && !normalizePath(lib) %in% normalizePath(paths)) {
      .libPaths(c(lib, paths))
      on.exit(.libPaths(paths), add = TRUE)
    }
    ok <- tryCatch({
      loadNamespace("velbrinox")
      TRUE
    }, error = function(e) FALSE)
    if (!ok) {
      stop("velbrinox is not installed for the R of this worker (", Sys.info()[["nodename"]],
           "; libraries: ", paste(.libPaths(), collapse = ", "), "): install velbrinox ",
           version, " there, or make the library ", lib, " reachable from it.", call. = FALSE)
    }
  }
  ns <- asNamespace("velbrinox")
  if (!identical(as.character(getNamespaceVersion(ns)), version)) {
    stop("this worker (", Sys.info()[["nodename"]], ") runs velbrinox ",
         getNamespaceVersion(ns), " but the calling session runs ", version,
         ": install the same version on both.", call. = FALSE)
  }
  restore <- ns$rng_keeper()
  on.exit(restore(), add = TRUE)
  do.call(get(fun, envir = ns), args)
}
environment(future_entry) <- baseenv()
