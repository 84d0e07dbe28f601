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
# a function of this package) and `args`.  The chunks go out in order, each
# when the plan has a free worker; the results are taken as they come in, so
# that collect() may shape the tasks of later chunks, and the progress bar
# (`label`; chunk j counts units[j]) moves with them.  A chunk that fails, a
# worker that dies or an interrupt ends the run with an error naming the
# chunk, described by describe(j); with `on_interrupt`, an interrupt calls
# on_interrupt(j) instead and the run returns.  R's random-number state is
# left as it was.
#
# The workers of a plan of other processes talk to this one over sockets,
# one message after another: a reply read halfway, or a request whose reply
# is never read, puts every later exchange with that worker out of step.
# So this waits (and takes interrupts) only between exchanges: it polls the
# futures without blocking, sends a chunk only when a worker is free, and
# holds interrupts off during each exchange.  Interrupts still get through
# where the socket code waits for a slow worker; when one does, or a worker
# is lost, the run ends by restarting the plan's workers.  Otherwise the
# chunks still running when the run ends are left to finish, and later runs
# collect (and drop) their results before they use those workers.
run_futures <- function(n, task, collect, describe, units, label, progress,
                        on_interrupt = NULL) {
  restore <- rng_keeper()
  on.exit(restore(), add = TRUE)
  if (n == 0L) return(invisible(NULL))
  lib <- dirname(getNamespaceInfo("velbrinox", "path"))
  version <- as.character(getNamespaceVersion("velbrinox"))
  here <- inherits(future::plan("next"), "uniprocess")
  workers <- suppressWarnings(future::nbrOfWorkers())
  futures <- vector("list", n)
  taken <- logical(n)
  launched <- 0L
  done <- 0
  talking <- FALSE  # in an exchange with a worker
  lost <- FALSE     # a worker lost or an exchange cut short
  show <- progress && n > 1L
  if (show) {
    bar <- cli::cli_progress_bar(label, total = sum(units), clear = TRUE,
                                 .envir = environment())
  }
  # an exchange with the workers, with interrupts held off (a chunk of a
  # plan in this process runs inside future() and value(): not there)
  talk <- function(expr) {
    if (here) return(expr)
    suspendInterrupts({
      talking <<- TRUE
      value <- expr
      talking <<- FALSE
      value
    })
  }
  running <- function() which(!taken & seq_len(n) <= launched)
  # what the run leaves behind, once: the words for its message
  ended <- NULL
  end <- function() {
    if (is.null(ended)) {
      ended <<- if (!here && (talking || lost)) {
        restart_workers()
      } else {
        leave_running(futures[running()])
        "workers finish the chunks they have started before they take new work"
      }
    }
    ended
  }
  on.exit(end(), add = TRUE, after = FALSE)
  fail <- function(j, what, e) {
    # a chunk's own error comes whole; the framework's means a worker's state is unknown
    if (inherits(e, "FutureError")) lost <<- TRUE else talking <<- FALSE
    note <- end()
    stop_arg(describe(j), what, conditionMessage(e),
             "; the run is stopped and gives no result",
             if (!here && lost) paste0(" (", note, ")"), ".")
  }
  launch <- function(j) {
    work <- task(j)
    chunk <- list(entry = future_entry, lib = lib, version = version, fun = work$fun,
                  args = work$args)
    tryCatch(talk({
      futures[[j]] <<- future::future(
        quote(chunk$entry(chunk$lib, chunk$version, chunk$fun, chunk$args)),
        substitute = FALSE, globals = list(chunk = chunk), packages = character(0),
        seed = FALSE, lazy = FALSE, label = paste("velbrinox", describe(j)))
      launched <<- j
    }), error = function(e) fail(j, " could not be sent to a worker: ", e))
  }
  # a future whose worker has died counts as in: value() says why
  is_in <- function(j) {
    tryCatch(talk(future::resolved(futures[[j]], timeout = 0)), error = function(e) TRUE)
  }
  take <- function(j) {
    value <- tryCatch(talk(future::value(futures[[j]])),
                      error = function(e) fail(j, " failed: ", e))
    futures[j] <<- list(NULL)
    taken[j] <<- TRUE
    collect(j, value)
    done <<- done + units[j]
    if (show) cli::cli_progress_update(id = bar, set = done)
  }
  # a worker is free (or, when only others' futures hold them all, the
  # framework waits for one itself)
  worker_free <- function() {
    if (here) return(TRUE)
    if (length(running()) >= workers) return(FALSE)
    if (talk(collect_left_running())) lost <<- TRUE
    free <- tryCatch(future::nbrOfFreeWorkers(), error = function(e) Inf)
    free > 0 || (length(running()) == 0L && length(left_running$futures) == 0L)
  }
  # a worker lost since an earlier run: new workers before this one starts
  if (!here && talk(collect_left_running())) restart_workers()
  wait <- 0.001
  tryCatch({
    while (!all(taken)) {
      moved <- FALSE
      for (k in running()) {
        if (is_in(k)) {
          take(k)
          moved <- TRUE
        }
      }
      if (launched < n && worker_free()) {
        launch(launched + 1L)
        moved <- TRUE
      }
      if (moved) {
        wait <- 0.001
      } else {
        Sys.sleep(wait)
        wait <- min(2 * wait, 0.02)
      }
    }
  }, interrupt = function(e) {
    now <- running()
    j <- if (length(now)) now[1L] else launched + 1L
    note <- end()
    if (!is.null(on_interrupt)) return(on_interrupt(j))
    stop_arg("interrupted while ", describe(j), " was ",
             if (length(now) || here) "running" else "being sent",
             "; the run is stopped and gives no result",
             if (!here) paste0(" (", note, ")"), ".")
  })
  invisible(NULL)
}

# Futures still running when a run ended early, under the plan they were
# started on.  Their workers finish them; a later run collects their results
# (and drops them) before it sends those workers anything, so that a
# worker's reply to an old chunk is never read as the reply to a new one.
left_running <- new.env(parent = emptyenv())
left_running$futures <- list()
left_running$plan <- NULL

leave_running <- function(futures) {
  plan <- future::plan("next")
  if (!identical(left_running$plan, plan)) left_running$futures <- list()
  left_running$futures <- c(left_running$futures, futures)
  left_running$plan <- plan
}

# Collects the results of the futures left running that are in, without
# waiting, and forgets them (and all of them once the plan has changed).
# TRUE when the worker of one of them has been lost.
collect_left_running <- function() {
  if (!identical(left_running$plan, future::plan("next"))) left_running$futures <- list()
  gone <- FALSE
  is_in <- function(f) {
    tryCatch(future::resolved(f, timeout = 0), error = function(e) {
      if (inherits(e, "FutureError")) gone <<- TRUE
      TRUE
    })
  }
  done <- vapply(left_running$futures, is_in, logical(1))
  left_running$futures <- left_running$futures[!done]
  gone
}

# Restarts the workers of the current plan by setting the plan again (the
# future framework stops its workers and starts new ones).  A cluster made
# outside the framework and given to plan() cannot be restarted from here.
# Gives the words for an error message.
restart_workers <- function() {
  left_running$futures <- list()
  stack <- future::plan("list")
  if (inherits(formals(stack[[1L]])$workers, "cluster")) {
    return(paste("the workers of the cluster given to plan() may be out of step with",
                 "this session: make the cluster again and set it with plan()"))
  }
  failed <- tryCatch({
    future::plan(stack, substitute = FALSE)
    NULL
  }, error = conditionMessage)
  if (is.null(failed)) {
    "the plan's workers were restarted"
  } else {
    paste0("restarting the plan's workers failed: ", failed)
  }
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
