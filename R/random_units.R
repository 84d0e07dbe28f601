# Random work that gives the same results wherever it runs.
#
# A call that needs random numbers first draws one integer seed per *unit*
# of its random work from R's session stream, in a fixed order: a unit is
# one submodel's bootstrap in score_submodels() (one seed per submodel of
# the list) and one block of `replicate_block` replicates in
# dispersion_test().  Each unit then runs with R's generator set from its
# own seed -- set.seed(seed) with the session's generator kinds -- on
# whichever process runs it, and the process's own random-number state is
# put back afterwards (also after an error or an interrupt).  So the
# results, and the session's stream (left where drawing the seeds left
# it), depend only on set.seed() and the inputs: not on the backend, the
# future plan, the number of workers, chunk_size or threads.

# Bootstrap replicates per unit of dispersion_test(): a constant, so that
# the replicates do not depend on how they are chunked.
replicate_block <- 1000L

# `n` seeds from the session's stream, the units' in order (distinct whole
# numbers from 1 to .Machine$integer.max).
draw_unit_seeds <- function(n) {
  if (n == 0L) return(integer(0))
  sample.int(.Machine$integer.max, n)
}

# The session's generator kinds (RNGkind()), shipped with the seeds.
rng_kinds <- function() {
  RNGkind()
}

# Starts a unit: R's generator of kinds `kinds` seeded with `seed`.  (The
# only warning set.seed() gives is about the "Rounding" sample kind, which
# the session chose itself.)
seed_unit <- function(seed, kinds) {
  suppressWarnings(set.seed(seed, kind = kinds[[1L]], normal.kind = kinds[[2L]],
                            sample.kind = kinds[[3L]]))
}

# Saves R's random-number state and generator kinds; the function returned
# puts them back (removing .Random.seed when there was none).
rng_keeper <- function() {
  env <- globalenv()
  seed <- get0(".Random.seed", envir = env, inherits = FALSE)
  kinds <- RNGkind()
  function() {
    if (!identical(RNGkind(), kinds)) {
      suppressWarnings(RNGkind(kinds[[1L]], kinds[[2L]], kinds[[3L]]))
    }
    if (is.null(seed)) {
      if (exists(".Random.seed", envir = env, inherits = FALSE)) rm(".Random.seed", envir = env)
    } else {
      assign(".Random.seed", seed, envir = env)
    }
  }
}

# Evaluates `expr` and puts R's random-number state back as it was, so that
# nothing in between (a progress display, the future framework) can shift
# the stream.
without_rng_change <- function(expr) {
  restore <- rng_keeper()
  on.exit(restore())
  invisible(expr)
}
