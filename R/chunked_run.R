# The chunked runner: long native work goes to the compiled code a chunk at
# a time, with a progress bar between chunks.  Each native call can itself be
# interrupted (Ctrl-C, Esc), and R's random-number stream runs on unchanged
# from one chunk to the next, so the pieces together equal one call on the
# whole.

# Calls fun(first, count) for consecutive chunks of `size` of the `total`
# items (first is 1-based) and returns the list of its results.  A progress
# bar labelled `label` moves between chunks when `progress` is TRUE and
# there is more than one chunk.
run_chunked <- function(total, size, label, progress, fun) {
  firsts <- if (total == 0L) integer(0) else seq.int(1L, total, by = size)
  pieces <- vector("list", length(firsts))
  show <- progress && length(firsts) > 1L
  if (show) {
    bar <- without_rng_change(
      cli::cli_progress_bar(label, total = total, clear = TRUE, .envir = environment()))
  }
  for (j in seq_along(firsts)) {
    count <- min(size, total - firsts[j] + 1L)
    pieces[[j]] <- fun(firsts[j], count)
    if (show) without_rng_change(cli::cli_progress_update(id = bar, set = firsts[j] + count - 1L))
  }
  pieces
}

# Submodels per native call when scoring: enough for the threads to share,
# few enough for the progress bar to move.
default_chunk_size <- function(K, threads) {
  max(64L * threads, ceiling(K / 50))
}

# Bootstrap replicates per native call.
default_replicate_chunk <- function(B, threads) {
  as.integer(max(256L * threads, ceiling(B / 50)))
}

# Evaluates `expr` and puts R's random-number state back as it was, so that
# nothing between two chunks (the progress display) can shift the stream.
without_rng_change <- function(expr) {
  env <- globalenv()
  seed <- get0(".Random.seed", envir = env, inherits = FALSE)
  on.exit({
    if (is.null(seed)) {
      if (exists(".Random.seed", envir = env, inherits = FALSE)) {
        rm(".Random.seed", envir = env)
      }
    } else {
      assign(".Random.seed", seed, envir = env)
    }
  })
  invisible(expr)
}
