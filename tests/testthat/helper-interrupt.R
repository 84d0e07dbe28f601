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
