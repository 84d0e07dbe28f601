# What the scripts of bench/ share: where they live, their command-line
# options and the load average they report.  Each script starts with
#
#   source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
#                                                      value = TRUE))), "common.R"))

# The folder of the running script (Rscript's --file=), for workloads.R and
# the other files next to it.
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
bench_args <- commandArgs(trailingOnly = TRUE)

# The word after the option `name` (e.g. "--reps") on the command line, or
# `default` when the option is not given.  Convert it where a number is meant.
opt <- function(name, default) {
  i <- match(name, bench_args)
  if (is.na(i)) default else bench_args[i + 1L]
}
# TRUE when the flag `name` (e.g. "--no-peers") is on the command line.
has_flag <- function(name) name %in% bench_args

# The 1-, 5- and 15-minute load averages, as one string.
load_avg <- function() {
  paste(strsplit(readLines("/proc/loadavg", warn = FALSE), " ")[[1]][1:3], collapse = " ")
}

# The peers' library (VELBRINOX_PEER_LIB, by default /tmp/lib-peers, where
# bench/install-peers.sh installs them), searched after the usual libraries.
peer_lib <- Sys.getenv("VELBRINOX_PEER_LIB", "/tmp/lib-peers")
if (dir.exists(peer_lib)) .libPaths(c(.libPaths(), peer_lib))
# Whether package `pkg` loads (a peer that did not install is skipped).
has <- function(pkg) suppressWarnings(requireNamespace(pkg, quietly = TRUE))
