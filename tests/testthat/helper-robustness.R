# Tables for the robustness test (test-robustness.R) and the soak script
# (tools/soak.R): the registered entry points with a set of good arguments
# each, and a table of bad R values to put in every argument position.

# A small design that both families fit quickly: intercept and one covariate.
rob_x1 <- c(-1.2, -0.9, -0.5, -0.3, 0, 0.2, 0.4, 0.7, 0.9, 1.1, 1.4, 1.8)
rob_X <- cbind(1, rob_x1)
rob_y_pois <- c(0, 1, 1, 0, 2, 1, 3, 2, 4, 3, 6, 5)
rob_y_binom <- c(0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1)

# Good arguments for each entry point, by family.  An entry point is a
# registered name plus its argument names; new entry points join this list.
# Entry points of the general core take a fit problem (an R list) first:
# `packed` names the arguments that go into it, so that every element of the
# problem gets every bad value too.
# `boot` marks the argument that sets a bootstrap replicate count which
# really runs (a huge value there legitimately takes very long).
rob_entries <- function(family) {
  y <- if (family == "poisson") rob_y_pois else rob_y_binom
  mu <- (y + 0.5) * 0.5
  list(
    fast_glm_fit = list(
      name = "_velbrinox_fast_glm_fit",
      args = list(X = rob_X, y = y, family = family, maxit = 25L, tol = 1e-8)),
    pearson_stat_cpp = list(
      name = "_velbrinox_pearson_stat_cpp",
      args = list(y = y, mu = mu, family = family)),
    glm_loglik_cpp = list(
      name = "_velbrinox_glm_loglik_cpp",
      args = list(y = y, mu = mu, family = family)),
    fast_glm_bic = list(
      name = "_velbrinox_fast_glm_bic",
      args = list(y = y, mu = mu, family = family, k = 2L, n = 12L)),
    fast_fit_and_stat = list(
      name = "_velbrinox_fast_fit_and_stat",
      args = list(X = rob_X, y = y, family = family)),
    boot_pval_cpp = list(
      name = "_velbrinox_boot_pval_cpp",
      args = list(X = rob_X, y = y, family = family, B = 3L),
      boot = "B"),
    eval_submodels_chisq = list(
      name = "_velbrinox_eval_submodels_cpp",
      args = list(X = rob_X, y = y, family = family, subsets = list(1, c(1, 2), 2),
                  method = "chi-square", B = 2L)),
    eval_submodels_boot = list(
      name = "_velbrinox_eval_submodels_cpp",
      args = list(X = rob_X, y = y, family = family, subsets = list(1, c(1, 2)),
                  method = "bootstrap", B = 2L),
      boot = "B"),
    glm_fit_core = list(
      name = "_velbrinox_glm_fit_cpp",
      args = rob_problem(family),
      packed = names(rob_problem(family)))
  )
}

# The elements of a good fit problem.
rob_problem <- function(family) {
  y <- if (family == "poisson") rob_y_pois else rob_y_binom
  n <- length(y)
  list(X = rob_X, y = as.double(y), weights = rep(1, n), trials = rep(1, n),
       offset = seq(-0.1, 0.1, length.out = n), start = NULL, family = family,
       maxit = 25L, epsilon = 1e-8, intercept = TRUE)
}

# The bad values.  Every one goes into every argument position.
rob_bad_values <- function() {
  set.seed(20261216)
  n <- length(rob_x1)
  rank_def <- cbind(1, rob_x1, 2 * rob_x1)
  near_sing <- cbind(1, rob_x1, rob_x1 + 1e-13 * rnorm(n))
  with_nan <- rob_X; with_nan[3, 2] <- NaN
  with_inf <- rob_X; with_inf[5, 2] <- Inf
  with_ninf <- rob_X; with_ninf[7, 1] <- -Inf
  with_na <- rob_X; with_na[2, 2] <- NA
  list(
    # types
    NULL_ = NULL,
    character = "poisson",
    character2 = c("poisson", "binomial"),
    list = list(1, 2),
    list_empty = list(),
    data.frame = data.frame(a = 1:12, b = rob_x1),
    factor = factor(c("a", "b", "a")),
    logical = TRUE,
    integer = 3L,
    double = 2.5,
    complex = 1 + 0i,
    complex_im = 1 + 2i,
    raw = as.raw(c(1, 2, 3)),
    environment = new.env(),
    closure = function(x) x,
    builtin = sum,
    symbol = quote(no_such_object_in_scope),
    language = quote(no_such_function_in_scope(1)),
    formula = y ~ x,
    # missing values and non-finite numbers
    NA_lgl = NA,
    NA_int = NA_integer_,
    NA_real = NA_real_,
    NA_chr = NA_character_,
    NA_cplx = NA_complex_,
    NaN_ = NaN,
    Inf_ = Inf,
    minus_Inf = -Inf,
    # lengths
    len0_dbl = numeric(0),
    len0_int = integer(0),
    len0_chr = character(0),
    len2_dbl = c(1, 2),
    len2_int = c(1L, 2L),
    len_long = seq_len(50) / 10,
    # counts and settings out of range
    huge_int = .Machine$integer.max,
    huge_dbl = 1e10,
    huge_dbl_max = .Machine$double.xmax,
    negative_int = -1L,
    negative_big = -.Machine$integer.max,
    zero_int = 0L,
    fraction = 0.5,
    tiny = 1e-300,
    # responses
    y_nonfinite = c(rob_y_pois[1:9], NaN, Inf, -Inf),
    y_binom_out = c(rob_y_binom[1:9], 2, -1, 1.5),
    y_negative = -rob_y_pois,
    y_huge = rob_y_pois * 1e300,
    y_short = rob_y_pois[1:11],
    y_long = c(rob_y_pois, 1),
    # matrix where a vector is expected and the reverse
    matrix_12x1 = matrix(rob_y_pois, ncol = 1),
    matrix_2x2 = matrix(c(1, 2, 3, 4), 2),
    matrix_int = matrix(1:24, 12),
    matrix_lgl = matrix(c(TRUE, FALSE), 12, 2),
    matrix_chr = matrix("a", 2, 2),
    matrix_list = matrix(list(1, 2, 3, 4), 2),
    array_3d = array(1, c(12, 2, 1)),
    vector_as_X = rob_x1,
    # degenerate designs
    X_0row = matrix(0, 0, 2),
    X_0col = matrix(0, n, 0),
    X_0x0 = matrix(0, 0, 0),
    X_wide = matrix(1, 2, 12),
    X_square = diag(12),
    X_nan = with_nan,
    X_inf = with_inf,
    X_minus_inf = with_ninf,
    X_na = with_na,
    X_all_nan = matrix(NaN, n, 2),
    X_huge = rob_X * 1e300,
    X_rank_deficient = rank_def,
    X_near_singular = near_sing,
    X_zero_col = cbind(1, 0),
    X_constant = matrix(1, n, 2),
    # submodel lists
    subsets_null_elem = list(1, NULL),
    subsets_chr_elem = list(1, "2"),
    subsets_nested = list(1, list(2)),
    subsets_nested_deep = list(list(list(1))),
    subsets_zero = list(0),
    subsets_negative = list(-1),
    subsets_na = list(c(1, NA)),
    subsets_too_big = list(3),
    subsets_huge = list(1e10),
    subsets_int_max = list(.Machine$integer.max),
    subsets_int_min = list(-.Machine$integer.max),
    subsets_empty_elem = list(integer(0)),
    subsets_fraction = list(1.9),
    subsets_repeat = list(c(1, 1, 2)),
    subsets_all_cols_many = list(rep(1:2, 6)),
    subsets_complex = list(1 + 0i),
    subsets_raw = list(as.raw(2)),
    subsets_lgl = list(TRUE),
    subsets_factor = list(factor("b", levels = c("a", "b"))),
    subsets_function = list(sum),
    subsets_df_cols = data.frame(a = c(1, 2), b = c(2, 1))
  )
}

# Runs f(value) with R warnings silenced (R's own coercions warn, for
# example "NAs introduced by coercion to integer range").
rob_quietly <- function(expr) withCallingHandlers(expr, warning = function(w)
  invokeRestart("muffleWarning"))

# Calls one entry point with argument `pos` replaced by `value` (pos = NULL:
# the good arguments).  Language objects are passed as they are.
rob_call <- function(entry, pos = NULL, value = NULL) {
  args <- entry$args
  if (!is.null(pos)) {
    if (is.null(value)) args[pos] <- list(NULL) else args[[pos]] <- value
  }
  if (!is.null(entry$packed)) {
    args <- c(list(args[entry$packed]), args[setdiff(names(args), entry$packed)])
  }
  rob_quietly(do.call(.Call, c(list(entry$name), unname(args), PACKAGE = "velbrinox"),
                      quote = TRUE))
}

# All (entry, position, value) triples of the table, for both families.
# A huge replicate count is not run where the bootstrap really runs.
rob_cases <- function() {
  values <- rob_bad_values()
  cases <- list()
  for (family in c("poisson", "binomial")) {
    entries <- rob_entries(family)
    for (e in names(entries)) {
      entry <- entries[[e]]
      for (pos in names(entry$args)) {
        for (v in names(values)) {
          if (identical(pos, entry$boot) && v == "huge_int") next
          cases[[length(cases) + 1]] <- list(family = family, entry = e, pos = pos,
                                             value = v)
        }
      }
    }
  }
  cases
}
