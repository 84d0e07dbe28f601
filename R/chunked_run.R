# The chunked runner: long native work goes to the compiled code a chunk at
# a time, with a progress bar between chunks.  Each native call can itself be
# interrupted (Ctrl-C, Esc), and R's random-number stream runs on unchanged
# from one chunk to the next, so the pieces together equal one call on the
# whole.

# Calls fun(first, count) for consecutive chunks of at most `size` of the
# items from..to (first is 1-based) and returns the list of its results.
# No chunk crosses a multiple of `block` (counted from item 1): a chunk
# that starts a block starts where the block does.  A progress bar labelled
# `label` moves between chunks when `progress` is TRUE and there is more
# than one chunk.
run_chunked <- function(total, size, label, progress, fun, block = total, from = 1L,
                        to = total) {
  firsts <- chunk_firsts(from, to, size, block)
  lasts <- c(firsts[-1L] - 1L, to)[seq_along(firsts)]
  pieces <- vector("list", length(firsts))
  show <- progress && length(firsts) > 1L
  if (show) {
    bar <- without_rng_change(
      cli::cli_progress_bar(label, total = to - from + 1L, clear = TRUE, .envir = environment()))
  }
  for (j in seq_along(firsts)) {
    pieces[[j]] <- fun(firsts[j], lasts[j] - firsts[j] + 1L)
    if (show) without_rng_change(cli::cli_progress_update(id = bar, set = lasts[j] - from + 1L))
  }
  pieces
}

# The first items of the chunks of items from..to: every `size` items,
# starting again at each multiple of `block` (block starts are 1,
# block + 1, ...).
chunk_firsts <- function(from, to, size, block) {
  if (to < from) return(integer(0))
  from <- as.double(from)
  to <- as.double(to)
  next_block <- ((from - 1) %/% block + 1) * block + 1
  starts <- if (next_block <= to) c(from, seq.int(next_block, to, by = block)) else from
  ends <- c(starts[-1L] - 1, to)
  as.integer(unlist(lapply(seq_along(starts), function(k) seq.int(starts[k], ends[k], by = size))))
}

# The first items of `n_chunks` chunks of consecutive items of about equal
# total `cost` (fewer when single items outweigh a chunk's share).
balanced_firsts <- function(cost, n_chunks) {
  if (length(cost) == 0L) return(integer(0))
  cum <- cumsum(as.double(cost))
  shares <- cum[length(cum)] * seq_len(max(1, n_chunks) - 1) / n_chunks
  as.integer(unique(c(1, pmin(findInterval(shares, cum) + 1, length(cost)))))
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
