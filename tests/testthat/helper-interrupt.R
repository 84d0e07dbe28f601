# Sends SIGINT to this R process after `seconds`, from a forked child (as
# Ctrl-C would); collect the job afterwards with parallel::mccollect().
sigint_after <- function(seconds) {
  me <- Sys.getpid()
  parallel::mcparallel({
    Sys.sleep(seconds)
    tools::pskill(me, tools::SIGINT)
    NULL
  })
}

# The wall-clock allowance of a test that something happens within `secs`:
# `secs` and half again for the clock's and the signal's jitter on a free
# machine, and more in proportion to the load where other jobs hold every
# core (the last minute's load average over the cores), so that a busy
# machine does not fail a test of promptness.  A run that ignored the stop
# would take minutes, far beyond either.
within_allowance <- function(secs) {
  load <- tryCatch(as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1]),
                   error = function(e) NA_real_, warning = function(w) NA_real_)
  cores <- parallel::detectCores()
  busy <- if (isTRUE(is.finite(load) && cores > 0)) max(1, load / cores) else 1
  1.5 * secs * busy
}
