# The chunked runner: the submodels go to the compiled code a chunk at a time,
# with a progress bar and a chance to interrupt between chunks, and R's
# random-number stream carried unchanged from one chunk to the next.

default_chunk_size <- function(K, method, threads) {
  if (method == "bootstrap") max(threads, ceiling(K / 100)) else max(256L, ceiling(K / 20))
}

# One native call per chunk of submodels. Each call leaves R's random-number
# state where its last draw left it, and the next chunk continues from there,
# so the concatenated results equal those of one call on the whole list.
eval_in_chunks <- function(X, y, family, cols, settings) {
  K <- length(cols)
  size <- settings$chunk_size
  if (is.null(size)) size <- default_chunk_size(K, settings$method, settings$threads)
  firsts <- if (K == 0L) 1L else seq.int(1L, K, by = size)
  pieces <- vector("list", length(firsts))
  show <- settings$progress && length(firsts) > 1L
  if (show) {
    bar <- without_rng_change(
      cli::cli_progress_bar("Scoring submodels", total = K, clear = TRUE,
                            .envir = environment()))
  }
  for (j in seq_along(firsts)) {
    idx <- seq.int(firsts[j], length.out = min(size, K - firsts[j] + 1L))
    r <- native_eval_submodels(X, y, family, cols[idx], settings$method,
                               settings$B, settings$threads)
    pieces[[j]] <- lapply(r, as.vector)
    if (show) without_rng_change(cli::cli_progress_update(id = bar, set = max(idx)))
  }
  list(pearson_risk = unlist(lapply(pieces, `[[`, "pearson_risk")),
       pval = unlist(lapply(pieces, `[[`, "pval")),
       bic = unlist(lapply(pieces, `[[`, "bic")))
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
