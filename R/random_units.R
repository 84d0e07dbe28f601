# Random work that gives the same results wherever it runs.
#
# A call that needs random numbers first draws one integer seed per *unit*
# of its random work from R's session stream, in a fixed order: a unit is
# one submodel's bootstrap in score_submodels() (one seed per submodel of
# the list) and one block of `replicate_block` replicates in
# dispersion_test().  The compiled code then draws replicate r of a unit
# from a generator of its own, xoshiro256** seeded from (seed, r) (see
# src/unit_random.h), on whichever thread of whichever process refits it;
# R's generator is not used after the seeds.  So the results, and the
# session's stream (left where drawing the seeds left it), depend only on
# set.seed() and the inputs: not on the backend, the future plan, the
# number of workers, chunk_size or threads.

# Bootstrap replicates per unit of dispersion_test(): a constant, so that
# the replicates do not depend on how they are chunked.
replicate_block <- 1000L

# `n` seeds from the session's stream, the units' in order (distinct whole
# numbers from 1 to .Machine$integer.max).
draw_unit_seeds <- function(n) {
  if (n == 0L) return(integer(0))
  sample.int(.Machine$integer.max, n)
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
