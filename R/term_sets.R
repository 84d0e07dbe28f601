# The submodels to score: all subsets of the candidates up to a size, only
# the hierarchical ones of a formula, or the user's own list.

#' Build lists of submodels
#'
#' A submodel is a set of candidate terms (the term labels of a formula, such
#' as `"wool"` or `"wool:tension"`) or of design-matrix columns (names or
#' column numbers). These helpers build the lists that [score_submodels()]
#' takes as `submodels`.
#'
#' `all_submodels()` lists every subset of `candidates` with between
#' `min_size` and `max_size` elements: smaller subsets first, and within one
#' size in the order of [utils::combn()]. With `m` candidates there are
#' `2^m` subsets in all, so keep `max_size` small for many candidates: a
#' request for more than `max_submodels` subsets stops with an error before
#' anything is built.
#'
#' `submodel_list()` checks a list written by hand: every submodel must be a
#' character vector of labels or a vector of whole numbers, without missing
#' values or repeats.
#'
#' @param candidates A character vector of term labels or column names, or a
#'   vector of column numbers, without repeats.
#' @param max_size Largest number of candidates in a submodel, a whole number
#'   from 0 to `length(candidates)`.
#' @param min_size Smallest number of candidates in a submodel, a whole number
#'   from 0 to `max_size`; 0 includes the empty submodel (with a forced
#'   intercept, the intercept-only model).
#' @param max_submodels The most subsets to list, a positive whole number
#'   or `Inf`. The default, `2^20`, allows every subset of 20 candidates.
#' @param ... Submodels, each a character vector or a vector of column
#'   numbers; or one unnamed list of them.
#'
#' @return A list of submodels, each a vector of the same type as the input.
#' @seealso [score_submodels()].
#' @examples
#' all_submodels(c("age", "lwt", "smoke"), max_size = 2)
#' length(all_submodels(letters[1:5]))    # 2^5 - 1 non-empty subsets
#'
#' submodel_list(c("wool"), c("tension"), c("wool", "tension"))
#' submodel_list(list(1, c(1, 2), c(1, 3, 4)))
#' @export
all_submodels <- function(candidates, max_size = length(candidates), min_size = 1L,
                          max_submodels = 2^20) {
  check_candidates(candidates)
  m <- length(candidates)
  sizes <- check_size_range(m, max_size, min_size, min_given = !missing(min_size))
  max_submodels <- check_max_submodels(max_submodels)
  sets <- enumerate_subsets(m, sizes[1L], sizes[2L], max_submodels = max_submodels,
                            what = "candidates", action = "list")
  split_sets(candidates[sets$items], sets$sizes)
}

#' @rdname all_submodels
#' @export
submodel_list <- function(...) {
  subs <- list(...)
  if (length(subs) == 1L && is.list(subs[[1L]]) && is.null(names(subs))) subs <- subs[[1L]]
  check_submodel_entries(subs)
  unname(subs)
}

# The subsets that score_submodels() builds when it is given no list: those
# of the m candidates with min_size (or max_size when that is smaller) to
# max_size elements, max_size NULL meaning m; see enumerate_subsets().
build_subsets <- function(max_size, m, min_size, requires, max_submodels, what) {
  max_size <- if (is.null(max_size)) m else check_size(max_size, "max_size", 0L, m)
  enumerate_subsets(m, min(min_size, max_size), max_size, requires, max_submodels, what,
                    action = "score")
}

# The subsets of the candidates 1..m with min_size to max_size elements in
# which every candidate comes with all the candidates it requires
# (`requires[[i]]`, candidate numbers; NULL when none requires anything),
# in the order of all_submodels(): by size, and within one size
# lexicographically, as utils::combn() lists them. Returns list(items,
# sizes): the candidate numbers of all subsets one after the other,
# ascending within each subset, and the size of each subset. Stops when
# there are more than max_submodels subsets: at once, from their count, when
# no candidate requires another; otherwise as soon as the codes built pass
# that number (no list of subsets is built before that).
#
# No R code runs per subset. A subset is a bit code, 30 candidates to an
# integer word, the first candidate in the highest bit. The candidates are
# added one at a time, each after those it requires: adding one copies, in
# one vector operation, every subset built so far that has room for it and
# holds all it requires, with its bit set. A valid subset stripped of the
# candidates added after a given one is still valid, so every valid subset
# is built this way and nothing else is (apart from those below min_size,
# which are dropped at the end). Sorting by size and then by the codes
# from the highest bit down gives the lexicographic order.
enumerate_subsets <- function(m, min_size, max_size, requires = NULL, max_submodels = Inf,
                              what = "candidates", action = "score") {
  sizes_wanted <- seq.int(min_size, length.out = max(0L, max_size - min_size + 1L))
  n_all <- sum(choose(m, sizes_wanted))
  constrained <- any(lengths(requires) > 0L)
  if (n_all > max_submodels && !constrained) {
    stop_too_many_submodels(n_all, max_submodels, m, min_size, max_size, what, action,
                            hierarchical = FALSE)
  }
  n_words <- max(1L, ceiling(m / 30))
  word <- (seq_len(m) - 1L) %/% 30L + 1L
  bit <- as.integer(2^(29L - (seq_len(m) - 1L) %% 30L))
  # the required candidates of each candidate as bit masks, word by word
  need <- lapply(seq_len(m), function(i) {
    mask <- integer(n_words)
    for (j in requires[[i]][!is.na(requires[[i]])]) mask[word[j]] <- bitwOr(mask[word[j]], bit[j])
    mask
  })
  codes <- rep(list(0L), n_words)      # one subset to start from: the empty one
  size <- 0L
  for (i in addition_order(requires, m)) {
    ok <- size < max_size
    for (w in which(need[[i]] != 0L)) {
      ok <- ok & bitwAnd(codes[[w]], need[[i]][w]) == need[[i]][w]
    }
    add <- which(ok)
    for (w in seq_len(n_words)) {
      new <- codes[[w]][add]
      if (w == word[i]) new <- bitwOr(new, bit[i])
      codes[[w]] <- c(codes[[w]], new)
    }
    size <- c(size, size[add] + 1L)
    if (constrained && n_all > max_submodels && sum(size >= min_size) > max_submodels) {
      stop_too_many_submodels(NA, max_submodels, m, min_size, max_size, what, action,
                              hierarchical = TRUE)
    }
  }
  keep <- which(size >= min_size)
  keys <- c(list(size[keep]), lapply(codes, function(cw) -cw[keep]))
  ord <- keep[do.call(order, c(keys, list(method = "radix")))]
  codes <- lapply(codes, function(cw) cw[ord])
  size <- size[ord]
  # the candidate numbers of each subset, ascending: candidate i goes to the
  # next free place of every subset whose code has its bit
  items <- integer(sum(size))
  start <- cumsum(size) - size
  filled <- integer(length(size))
  for (i in seq_len(m)) {
    has <- which(bitwAnd(codes[[word[i]]], bit[i]) != 0L)
    items[start[has] + filled[has] + 1L] <- i
    filled[has] <- filled[has] + 1L
  }
  list(items = items, sizes = size)
}

# An order of the candidates 1..m in which each comes after all those it
# requires; a candidate that requires one outside 1..m (NA) is left out,
# since no subset can hold it.
addition_order <- function(requires, m) {
  if (!any(lengths(requires) > 0L)) return(seq_len(m))
  out <- integer(0)
  done <- logical(m)
  blocked <- vapply(seq_len(m), function(i) anyNA(requires[[i]]), logical(1))
  repeat {
    ready <- which(!done & !blocked &
                   vapply(seq_len(m), function(i) all(done[requires[[i]]]), logical(1)))
    if (length(ready) == 0L) break
    out <- c(out, ready)
    done[ready] <- TRUE
  }
  out
}

# For each candidate term, the candidate numbers of the terms marginal to it:
# the other terms of the formula whose variables are all among its own
# (`a` and `b` for `a:b`). The intercept requires nothing.
marginal_terms <- function(candidates, factors) {
  req <- rep(list(integer(0)), length(candidates))
  if (is.null(factors) || length(factors) == 0L) return(req)
  inside <- factors > 0
  pos <- match(colnames(factors), candidates)
  for (t in seq_len(ncol(inside))) {
    if (is.na(pos[t])) next
    within <- colSums(inside[!inside[, t], , drop = FALSE]) == 0
    within[t] <- FALSE
    req[[pos[t]]] <- pos[within]
  }
  req
}

# Subsets held as one vector `x` of their elements one after the other and
# their sizes, turned into a list.
split_sets <- function(x, sizes) {
  n <- length(sizes)
  if (n == 0L) return(list())
  f <- rep.int(seq_len(n), sizes)
  attributes(f) <- list(levels = as.character(seq_len(n)), class = "factor")
  unname(split.default(x, f))
}

# One label per subset: its elements joined by `sep`; `empty` for an empty one.
join_sets <- function(x, sizes, sep, empty) {
  out <- rep(empty, length(sizes))
  first <- cumsum(sizes) - sizes
  for (k in setdiff(unique(sizes), 0L)) {
    j <- which(sizes == k)
    out[j] <- do.call(paste, c(lapply(seq_len(k), function(r) x[first[j] + r]), sep = sep))
  }
  out
}

# The elements of `parts[items]` one after the other, as one vector.
expand_items <- function(items, parts) {
  len <- lengths(parts)
  flat <- unlist(parts, use.names = FALSE)
  if (all(len == 1L)) return(flat[items])
  flat[rep.int(cumsum(len)[items] - len[items], len[items]) + sequence(len[items])]
}

# Sums of `v` over subsets held one after the other with the given sizes.
sum_by_set <- function(v, sizes) {
  total <- c(0, cumsum(as.double(v)))
  ends <- cumsum(sizes)
  as.integer(total[ends + 1L] - total[ends - sizes + 1L])
}

# The design columns of each subset as a list: the `forced` columns first,
# then its own ones; `own` holds the own columns of all subsets one after
# the other, `counts` how many each subset has.
set_columns <- function(own, counts, forced) {
  f <- length(forced)
  n <- length(counts)
  if (f == 0L) return(split_sets(as.integer(own), counts))
  out <- integer(length(own) + f * n)
  set_of_own <- rep.int(seq_len(n), counts)
  out[seq_along(own) + f * set_of_own] <- own
  start <- f * (seq_len(n) - 1L) + cumsum(counts) - counts
  out[rep(start, each = f) + rep.int(seq_len(f), n)] <- forced
  split_sets(out, counts + f)
}
