# Argument checks of every user function.  Each one stops with a message that
# names the argument and says what would be accepted, so that nothing
# malformed reaches the compiled code (which takes any family word other than
# "poisson" as binomial and any method other than "chi-square" as the
# bootstrap).

check_no_dots <- function(...) {
  if (...length() > 0L) {
    nm <- names(list(...))
    stop_arg("unknown argument(s) ",
             if (is.null(nm)) "given without a name" else quote_names(nm[nzchar(nm)]),
             "; see the help page for the arguments this function takes.")
  }
}

# The family, as glm() takes it: a family object (binomial(link = "probit"),
# MASS::negative.binomial(2), ...), the function that makes one (poisson),
# or the name of a family ("poisson", "negbin": a negative binomial with
# theta estimated).  The families, links and what each user function takes
# come from the compiled family table.  `use` is "fit" (fit_glm(): every
# family of the table; dispersion_test() checks its own families, see
# check_dispersion_family()), "submodels" (score_submodels(): those the
# table marks, with every link) or "search" (best_submodels(): those the
# table marks, with their canonical links).  Returns the family's
# family_entry().
check_family <- function(family, use = c("submodels", "search", "fit")) {
  if (length(use) != 1L) use <- match.arg(use, c("submodels", "search", "fit"))
  table <- family_table()
  if (missing(family) || is.null(family)) {
    stop_arg("`family` is missing: give ", supported_families(table), ".")
  }
  if (is.function(family)) {
    called <- tryCatch(family(), error = function(e) NULL)
    if (!inherits(called, "family")) {
      stop_arg("`family` is a function that does not give a family object; give ",
               supported_families(table), ".")
    }
    family <- called
  }
  if (inherits(family, "family")) {
    name <- family$family
    row <- if (is.character(name) && length(name) == 1L) {
      # the name itself, or without its parameter ("Negative Binomial(2)")
      row <- match(name, table$r_name)
      if (is.na(row)) match(sub("\\(.*$", "", name), table$r_name) else row
    } else NA_integer_
    if (is.na(row)) {
      stop_arg("the ", paste(name, collapse = " "), " family is not supported; `family` ",
               "must be one of ", supported_families(table), ".")
    }
    link <- family$link
    theta <- if (table$theta[row] == "given") environment(family$variance)$.Theta else NA
  } else {
    if (!is.character(family) || length(family) != 1L || is.na(family) ||
        !family %in% table$family[table$theta != "given"]) {
      stop_arg("`family` must be one of ", supported_families(table), ", not ",
               describe_value(family), ".")
    }
    row <- match(family, table$family)
    link <- table$default_link[row]
    theta <- NA
  }
  links <- table$links[[row]]
  if (!is.character(link) || length(link) != 1L || !link %in% links) {
    stop_arg("the ", table$family[row], " family takes the links ",
             paste0("\"", links, "\"", collapse = ", "), ", not the ",
             paste(link, collapse = " "), " link.")
  }
  if (table$theta[row] == "given" &&
      !(is.numeric(theta) && length(theta) == 1L && is.finite(theta) && theta > 0)) {
    stop_arg("the negative binomial family needs a positive, finite theta, as in ",
             "MASS::negative.binomial(2); use \"negbin\" to estimate theta.")
  }
  refuse_family_use(use, row, link)
  family_entry(row, link, theta)
}

# The families that check_family() takes, for its messages: the names and
# the functions that make family objects.
supported_families <- function(table) {
  by_name <- table$theta != "given"
  by_object <- !is.na(table$r_name)
  paste0("the names ", paste0("\"", table$family[by_name], "\"", collapse = ", "),
         " or the family objects ",
         paste0(ifelse(table$r_package[by_object] == "stats", "",
                       paste0(table$r_package[by_object], "::")),
                table$r_function[by_object],
                ifelse(table$theta[by_object] == "given", "(theta)", "()"),
                collapse = ", "))
}

# Stops when the family of table row `row` with link `link` is not one that
# `use` (see check_family()) takes, naming those it takes.
refuse_family_use <- function(use, row, link) {
  if (use == "fit") return(invisible())
  table <- family_table()
  column <- c(submodels = "submodels", search = "search")[[use]]
  any_link <- use %in% c("submodels", "search")
  if (table[[column]][row] && (any_link || link == table$default_link[row])) return(invisible())
  ok <- table[[column]]
  what <- c(submodels = "score_submodels()", search = "best_submodels()")[[use]]
  taken <- paste0(table$family[ok], "()",
                  if (!any_link) paste0(" (", table$default_link[ok], " link)"))
  stop_arg(what, " takes only ",
           if (length(taken) > 1L) paste(paste(utils::head(taken, -1L), collapse = ", "),
                                         "and", utils::tail(taken, 1L)) else taken,
           " so far, not the ", table$family[row], " family with the ", link, " link; ",
           if (use == "submodels") "fit_glm() fits that model."
           else "score_submodels() scores every submodel of that model.")
}

check_method <- function(method) {
  if (!is.character(method) || length(method) != 1L || is.na(method) ||
      !method %in% c("chi-square", "bootstrap")) {
    stop_arg("`method` must be \"chi-square\" or \"bootstrap\", not ",
             describe_value(method), ".")
  }
  method
}

# One of a few words, as match.arg() takes it but with a message that lists
# them.
check_choice <- function(x, name, choices) {
  if (identical(x, choices)) return(choices[1L])
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    stop_arg("`", name, "` must be one of ", paste0("\"", choices, "\"", collapse = ", "),
             ", not ", describe_value(x), ".")
  }
  x
}

# A positive whole number that fits into an R integer; returned as integer.
check_count <- function(x, name) {
  ok <- is.numeric(x) && length(x) == 1L &&
    !is.na(x) && is.finite(x) && x >= 1 && x <= .Machine$integer.max &&
    x == trunc(x)
  if (!ok) {
    stop_arg("`", name, "` must be a positive whole number (such as 1, 2, 100), not ",
             describe_value(x), ".")
  }
  as.integer(x)
}

check_epsilon <- function(epsilon) {
  if (!is.numeric(epsilon) || length(epsilon) != 1L || is.na(epsilon) ||
      !is.finite(epsilon) || epsilon <= 0) {
    stop_arg("`epsilon` must be a positive finite number (such as 1e-8), not ",
             describe_value(epsilon), ".")
  }
  as.double(epsilon)
}

# The settings of the fitter, as glm.control() holds them.
check_control <- function(maxit, epsilon) {
  list(maxit = check_count(maxit, "maxit"), epsilon = check_epsilon(epsilon))
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop_arg("`", name, "` must be TRUE or FALSE, not ", describe_value(x), ".")
  }
  x
}

# The design: a numeric matrix with at least one row and only finite values.
# Returned as a double matrix (integer and logical matrices are converted).
check_design <- function(X, what = "`x`") {
  if (!is.matrix(X) || !(is.numeric(X) || is.logical(X))) {
    stop_arg(what, " must be a numeric matrix (for a data frame use the formula ",
             "interface or model.matrix()), not ", describe_value(X), ".")
  }
  if (nrow(X) == 0L) stop_arg(what, " has no rows: give at least one observation.")
  # one compiled pass over a double matrix: nothing to find or convert
  if (is.double(X) && all_finite_cpp(X)) return(X)
  if (anyNA(X)) {
    stop_arg(what, " contains missing values (NA or NaN) in column(s) ",
             paste(unique(which(is.na(X), arr.ind = TRUE)[, 2L]), collapse = ", "),
             "; remove or impute those rows first.")
  }
  # min() and max() read X without making an n x p temporary
  if (length(X) > 0L && (!is.finite(min(X)) || !is.finite(max(X)))) {
    stop_arg(what, " contains infinite values; all entries must be finite.")
  }
  if (!is.double(X)) storage.mode(X) <- "double"
  X
}

# Length, missing and infinite values of a response vector or matrix.
check_response_values <- function(y, n, family, ylab, what) {
  if (NROW(y) != n) {
    stop_arg(ylab, " has ", if (is.matrix(y)) paste(nrow(y), "rows") else
             paste("length", length(y)), " but ", what, " has ", n,
             " rows: give one response per row of ", what, ".")
  }
  # as in check_design()
  finite <- is.double(y) && all_finite_cpp(y)
  if (!finite && anyNA(y)) {
    pos <- if (is.matrix(y)) unique(row(y)[is.na(y)]) else which(is.na(y))
    stop_arg(ylab, " contains missing values (NA or NaN) at position(s) ",
             paste(utils::head(pos, 10L), collapse = ", "),
             "; remove those observations first.")
  }
  if (!finite && length(y) > 0L && (!is.finite(min(y)) || !is.finite(max(y)))) {
    stop_arg(ylab, " contains infinite values; responses must be finite.")
  }
  # the family's own range (binomial responses are checked after grouping)
  if (!family$grouped) {
    msg <- family_response_error_cpp(family$family, as.double(y))
    if (!is.null(msg)) {
      stop_arg(ylab, " is outside the range of the ", family$family, " family (", msg,
               "); it has values from ", format(min(y)), " to ", format(max(y)), ".")
    }
  }
}

check_binomial_range <- function(y, ylab) {
  # y has no missing values here: min() and max() read it without temporaries
  if (length(y) > 0L && (min(y) < 0 || max(y) > 1)) {
    stop_arg("binomial responses must lie in [0, 1] (0/1 outcomes, or proportions with ",
             "the numbers of trials as `weights`); ", ylab, " has values from ",
             format(min(y)), " to ", format(max(y)),
             ". Give counts of successes as cbind(successes, failures).")
  }
}

# The response of a GLM fit, as glm() takes it: for the binomial families
# (family$grouped) a 0/1 or proportion vector, a logical vector, a factor
# (the first level is failure, all others success) or a two-column matrix
# of successes and failures; for the others one number per observation.
# `family` is a family_entry(); `weights` are the prior weights (checked).
# Returns a double vector, or the double two-column matrix of counts.  As in
# binomial()$initialize, a vector response is set to 0 where the weight is 0
# before its range is checked, and fractional numbers of successes warn.
check_glm_response <- function(y, n, family, weights, ylab = "`y`", what = "`x`") {
  if (is.data.frame(y)) {
    stop_arg(ylab, " must be a vector or a two-column matrix, not a data frame.")
  }
  if (is.matrix(y) && ncol(y) == 1L) y <- y[, 1L]
  if (is.matrix(y)) {
    if (!family$grouped) {
      stop_arg(ylab, " has ", ncol(y), " columns; only a binomial response can be a ",
               "matrix (cbind(successes, failures)); a ", family$family, " response is ",
               "one number per observation.")
    }
    if (ncol(y) != 2L) {
      stop_arg("a binomial response matrix must have two columns, the numbers of ",
               "successes and of failures (cbind(successes, failures)); ", ylab,
               " has ", ncol(y), ".")
    }
    if (!(is.numeric(y) || is.logical(y))) {
      stop_arg(ylab, " must hold numbers of successes and failures, not ",
               describe_value(y), ".")
    }
    check_response_values(y, n, family, ylab, what)
    if (any(y < 0)) {
      stop_arg("numbers of successes and failures must be 0 or more; ", ylab,
               " has the value ", format(min(y)), ".")
    }
    storage.mode(y) <- "double"
    if (family$likelihood && any(abs(y - round(y)) > 0.001)) {
      warning("non-integer counts in a binomial glm!", call. = FALSE)
    }
    return(y)
  }
  if (is.factor(y)) {
    if (!family$grouped) {
      stop_arg(ylab, " must be numeric for the ", family$family, " family, not a factor.")
    }
    y <- y != levels(y)[1L]
  }
  if (!(is.numeric(y) || is.logical(y)) || length(dim(y)) > 1L) {
    stop_arg(ylab, " must be numeric", if (family$grouped)
             " (0/1 outcomes or proportions, a logical or a factor)", ", not ",
             describe_value(y), ".")
  }
  y <- as.double(y)
  check_response_values(y, n, family, ylab, what)
  if (family$whole_counts) warn_noninteger_counts(y, ylab)
  if (family$grouped) {
    # (the weights are checked: 0 or more)
    if (min(weights) == 0) y[weights == 0] <- 0
    check_binomial_range(y, ylab)
    # any(abs(m - round(m)) > 0.001) for m = weights * y, without its temporaries
    if (family$likelihood && any_fractional_product_cpp(weights, y, 0.001)) {
      warning("non-integer #successes in a binomial glm!", call. = FALSE)
    }
  }
  y
}

# glm()'s warning for Poisson counts that are not whole numbers (dpois()'s
# test), once per call: their log-likelihood is -Inf, as dpois() gives it.
warn_noninteger_counts <- function(y, ylab) {
  bad <- abs(y - round(y)) > 1e-7 * pmax(1, abs(y))
  if (any(bad)) {
    warning(structure(class = c("velbrinox_noninteger_counts", "warning", "condition"),
      list(message = paste0(
        "non-integer counts in a Poisson model: ", ylab, " has ", sum(bad), " of ",
        length(y), " values that are not whole numbers (such as ", format(y[bad][1L]),
        "); their log-likelihood is -Inf as dpois() gives it, so AIC and BIC are Inf ",
        "(as in glm()). Model rates as whole counts with an offset."),
        call = NULL)))
  }
  invisible(y)
}

# Prior weights: NULL (all 1) or one finite number of 0 or more per
# observation.
check_weights <- function(weights, n) {
  if (is.null(weights)) return(rep(1, n))
  if (!(is.numeric(weights) || is.logical(weights)) || NCOL(weights) != 1L) {
    stop_arg("`weights` must be a numeric vector of prior weights (0 or more, one per ",
             "observation), not ", describe_value(weights), ".")
  }
  weights <- as.double(weights)
  if (length(weights) != n) {
    stop_arg("`weights` has length ", length(weights), " but there are ", n,
             " observations: give one weight per observation.")
  }
  if (anyNA(weights)) {
    stop_arg("`weights` contains missing values at position(s) ",
             paste(utils::head(which(is.na(weights)), 10L), collapse = ", "), ".")
  }
  if (any(!is.finite(weights))) stop_arg("`weights` contains infinite values.")
  if (any(weights < 0)) {
    i <- which(weights < 0)[1L]
    stop_arg("negative weights are not allowed: `weights` has ", format(weights[i]),
             " at position ", i, ". Weights must be 0 or more (0 leaves the ",
             "observation out of the fit).")
  }
  weights
}

# Some observation with a positive weight (and, for cbind(successes,
# failures), a trial): glm() has nothing to fit otherwise.
check_some_weight <- function(weights, trials = NULL) {
  w <- if (is.null(trials)) weights else weights * trials
  # (weights and trials are checked: 0 or more)
  if (length(w) > 0L && max(w) == 0) {
    stop_arg("every prior weight is 0", if (!is.null(trials)) " (or has no trials)",
             ", so no observation is left to fit: give some observations a positive ",
             "weight (glm() stops here too).")
  }
  invisible(weights)
}

# An offset (or another vector of one number per observation: etastart,
# mustart): NULL or one finite number per observation.
check_offset <- function(offset, n, what = "`offset`") {
  if (is.null(offset)) return(NULL)
  if (!is.numeric(offset) || NCOL(offset) != 1L) {
    stop_arg(what, " must be a numeric vector (one value per observation), not ",
             describe_value(offset), ".")
  }
  offset <- as.double(offset)
  if (length(offset) != n) {
    stop_arg(what, " has length ", length(offset), " but there are ", n,
             " observations: give one offset per observation.")
  }
  if (anyNA(offset)) {
    stop_arg(what, " contains missing values at position(s) ",
             paste(utils::head(which(is.na(offset)), 10L), collapse = ", "), ".")
  }
  if (any(!is.finite(offset))) {
    stop_arg(what, " contains infinite values (such as log(0)) at position(s) ",
             paste(utils::head(which(!is.finite(offset)), 10L), collapse = ", "),
             "; ", what, " must be finite.")
  }
  offset
}

# Starting coefficients: NULL or one finite number per column of the design.
check_start <- function(start, coef_names) {
  if (is.null(start)) return(NULL)
  p <- length(coef_names)
  if (!is.numeric(start) || length(start) != p || !is.null(dim(start))) {
    stop_arg("`start` must be a numeric vector with one starting value per ",
             "coefficient: the model has ", p, " (",
             if (p > 0L) paste(coef_names, collapse = ", ") else "none", "), and `start` is ",
             describe_value(start), ".")
  }
  if (any(!is.finite(start))) stop_arg("`start` must hold finite numbers.")
  as.double(start)
}

# The model formula: two-sided.
check_formula <- function(formula) {
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    stop_arg("`formula` must be a two-sided formula such as `y ~ x1 + x2`, not ",
             describe_value(formula), ".")
  }
  formula
}

# A formula written as a string, such as "y ~ x1 + x2".
check_formula_string <- function(x, env) {
  if (length(x) != 1L || is.na(x)) {
    stop_arg("a formula given as a string must be one string such as \"y ~ x1 + x2\", not ",
             describe_value(x), ".")
  }
  f <- tryCatch(stats::as.formula(x, env = env), error = function(e) NULL)
  if (is.null(f)) stop_arg("cannot read ", describe_value(x), " as a formula such as \"y ~ x1 + x2\".")
  check_formula(f)
}

# `data` of the formula forms: a data frame (or, as model.frame() takes it,
# a list or an environment).  `required` makes it compulsory.
check_data <- function(data, required = FALSE) {
  if (required && (missing(data) || is.null(data))) {
    stop_arg("`data` is missing: give the data frame that holds the variables of the formula.")
  }
  if (required && !is.data.frame(data)) {
    stop_arg("`data` must be a data frame, not ", describe_value(data), ".")
  }
  if (!(is.data.frame(data) || is.environment(data) ||
        (is.list(data) && is.null(dim(data)) && !is.object(data)))) {
    stop_arg("`data` must be a data frame (or a list or an environment of variables), not ",
             describe_value(data), if (is.matrix(data)) "; convert it with as.data.frame()", ".")
  }
  invisible(data)
}

# `newdata` of predict(): for a fit from a formula, a data frame (or a list
# or environment) with the model's variables; for a fit from a design
# matrix, a numeric matrix with the same columns.
check_newdata <- function(newdata, coef_names, from_formula) {
  if (from_formula) return(check_data(newdata))
  X <- check_design(newdata, "`newdata`")
  if (ncol(X) != length(coef_names)) {
    stop_arg("`newdata` has ", ncol(X), " columns but the model was fitted on a design ",
             "matrix with ", length(coef_names), ": give the same columns.")
  }
  X
}

# A fit problem handed to the native fitter (built by new_fit_problem()):
# the lengths and types that the compiled code relies on.
check_fit_problem <- function(problem) {
  if (fit_problem_ok(problem)) return(invisible(problem))
  X <- problem$X
  n <- nrow(X)
  ok_vec <- function(v, len) is.double(v) && is.null(dim(v)) && length(v) == len
  families <- family_table()$family
  bad <- c(
    if (!is.matrix(X) || !is.double(X)) "X must be a double matrix",
    if (!ok_vec(problem$y, n)) "y must be a double vector of length nrow(X)",
    if (!ok_vec(problem$weights, n)) "weights must be a double vector of length nrow(X)",
    if (!ok_vec(problem$trials, n)) "trials must be a double vector of length nrow(X)",
    if (!is.null(problem$offset) && !ok_vec(problem$offset, n)) "offset has the wrong length",
    if (!is.null(problem$start) && !ok_vec(problem$start, ncol(X))) "start has the wrong length",
    if (!is.null(problem$mustart) && !ok_vec(problem$mustart, n)) "mustart has the wrong length",
    if (!is.null(problem$etastart) && !ok_vec(problem$etastart, n)) "etastart has the wrong length",
    if (!is.null(problem$link) && !(is.character(problem$link) && length(problem$link) == 1L))
      "link must be a link name",
    if (!is.null(problem$theta) && !(is.double(problem$theta) && length(problem$theta) == 1L))
      "theta must be a number",
    if (!(is.character(problem$family) && length(problem$family) == 1L &&
          problem$family %in% families))
      paste0("family must be one of ", paste0("\"", families, "\"", collapse = ", ")),
    if (!is.integer(problem$maxit) || length(problem$maxit) != 1L || problem$maxit < 1L)
      "maxit must be a positive integer",
    if (!is.double(problem$epsilon) || length(problem$epsilon) != 1L || !(problem$epsilon > 0))
      "epsilon must be a positive double",
    if (!is.logical(problem$intercept) || length(problem$intercept) != 1L || is.na(problem$intercept))
      "intercept must be TRUE or FALSE"
  )
  if (length(bad) > 0L) stop("malformed fit problem: ", paste(bad, collapse = "; "), call. = FALSE)
  invisible(problem)
}

# The checks of check_fit_problem() in one expression, without building
# any message: TRUE when all hold.
fit_problem_ok <- function(problem) {
  X <- problem$X
  n <- nrow(X)
  vec_ok <- function(v, len) is.double(v) && is.null(dim(v)) && length(v) == len
  is.matrix(X) && is.double(X) &&
    vec_ok(problem$y, n) && vec_ok(problem$weights, n) && vec_ok(problem$trials, n) &&
    (is.null(problem$offset) || vec_ok(problem$offset, n)) &&
    (is.null(problem$start) || vec_ok(problem$start, ncol(X))) &&
    (is.null(problem$mustart) || vec_ok(problem$mustart, n)) &&
    (is.null(problem$etastart) || vec_ok(problem$etastart, n)) &&
    (is.null(problem$link) || (is.character(problem$link) && length(problem$link) == 1L)) &&
    (is.null(problem$theta) || (is.double(problem$theta) && length(problem$theta) == 1L)) &&
    is.character(problem$family) && length(problem$family) == 1L &&
    problem$family %in% family_table()$family &&
    is.integer(problem$maxit) && length(problem$maxit) == 1L && !is.na(problem$maxit) &&
    problem$maxit >= 1L &&
    is.double(problem$epsilon) && length(problem$epsilon) == 1L && isTRUE(problem$epsilon > 0) &&
    is.logical(problem$intercept) && length(problem$intercept) == 1L &&
    !is.na(problem$intercept)
}

# ---------------------------------------------------------------------------
# Checks of the submodel functions: score_submodels(), all_submodels(),
# submodel_list(), submodel_formula(), and the print and plot methods of
# their results.

# A whole number from lo to hi; returned as integer.
check_size <- function(x, name, lo, hi) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != trunc(x) || x < lo || x > hi) {
    stop_arg("`", name, "` must be a whole number from ", lo, " to ", hi, ", not ",
             describe_value(x), ".")
  }
  as.integer(x)
}

# The settings of a scoring run, checked, as one list.
check_run_settings <- function(method, B, threads, progress, chunk_size, backend) {
  list(method = check_method(method), B = check_count(B, "B"),
       threads = check_count(threads, "threads"),
       progress = check_flag(progress, "progress"),
       chunk_size = if (is.null(chunk_size)) NULL else check_count(chunk_size, "chunk_size"),
       backend = check_backend(backend))
}

check_candidates <- function(candidates) {
  if (!(is.character(candidates) || is.numeric(candidates)) || anyNA(candidates) ||
      anyDuplicated(candidates)) {
    stop_arg("`candidates` must be a character vector of term labels or a vector of ",
             "column numbers, without missing values or repeats.")
  }
  invisible(candidates)
}

# Each element of a list of submodels: labels or whole column numbers,
# without missing values or repeats.
check_submodel_entries <- function(subs) {
  for (i in seq_along(subs)) {
    s <- subs[[i]]
    if (!(is.character(s) || is.numeric(s)) || !is.null(dim(s))) {
      stop_arg("submodel ", i, " must be a character vector of labels or a vector of ",
               "column numbers, not ", describe_value(s), ".")
    }
    if (anyNA(s)) stop_arg("submodel ", i, " contains a missing value.")
    if (is.numeric(s) && any(s != trunc(s))) {
      stop_arg("submodel ", i, " has column numbers that are not whole numbers.")
    }
    if (anyDuplicated(s)) {
      stop_arg("submodel ", i, " names ", describe_value(s[anyDuplicated(s)]),
               " twice; list each term or column once.")
    }
  }
  invisible(subs)
}

# The `submodels` argument of score_submodels(): a list of submodels, not
# given together with `max_size`. Returns the checked list.
check_submodels <- function(submodels, max_size) {
  if (!is.null(max_size)) {
    stop_arg("give either `submodels` or `max_size`, not both: `max_size` only ",
             "limits the subsets built when `submodels` is NULL.")
  }
  if (!is.list(submodels)) {
    stop_arg("`submodels` must be a list of submodels, for example ",
             "list(\"a\", c(\"a\", \"b\")); see submodel_list().")
  }
  submodel_list(submodels)
}

# Term sets of the formula form: every element a candidate term label.
check_term_sets <- function(subs, candidates) {
  for (i in seq_along(subs)) {
    bad <- if (is.character(subs[[i]])) setdiff(subs[[i]], candidates) else subs[[i]]
    if (length(bad) > 0L) {
      stop_arg("submodel ", i, " has ", describe_value(bad[1L]),
               ", which is not a candidate term; the candidates are ",
               paste0("\"", candidates, "\"", collapse = ", "), ".")
    }
  }
  invisible(subs)
}

# Column names or numbers of the matrix form, as column numbers.
check_columns <- function(s, names_X, what) {
  if (is.character(s)) {
    idx <- match(s, names_X)
    if (anyNA(idx)) {
      stop_arg(what, " names column \"", s[is.na(idx)][1L], "\", which `x` does not have.")
    }
    return(idx)
  }
  bad <- s[s < 1 | s > length(names_X)]
  if (length(bad) > 0L) {
    stop_arg(what, " has column number ", bad[1L], "; `x` has columns 1 to ",
             length(names_X), ".")
  }
  as.integer(s)
}

# The `scores` argument of submodel_formula().
check_scores <- function(scores) {
  if (!inherits(scores, "velbrinox_submodels") || is.null(attr(scores, "term_sets")) ||
      is.null(attr(scores, "formula"))) {
    stop_arg("`scores` must be a table of score_submodels() or best_submodels() called with ",
             "a formula, with all its columns (rows may be subset or reordered).")
  }
  if (length(attr(scores, "term_sets")) == 0L) stop_arg("`scores` has no submodels.")
  invisible(scores)
}

# The `x` of refit_submodel(): a table that still has its submodel numbers
# and what a refit needs.
check_refit_table <- function(x) {
  if (!inherits(x, "velbrinox_submodels") || is.null(attr(x, "refit")) ||
      !is.numeric(x$submodel) || nrow(x) == 0L) {
    stop_arg("`x` must be a table of score_submodels() or best_submodels() with its column ",
             "`submodel` (rows may be subset or reordered).")
  }
  invisible(x)
}

# The number of rows that print() shows.
check_show_count <- function(n) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 1) {
    stop_arg("`n` must be a positive number of submodels to show, or Inf.")
  }
  n
}

# The horizontal axis of plot().
check_plot_size <- function(size) {
  if (!is.character(size) || length(size) != 1L || !size %in% c("terms", "columns")) {
    stop_arg("`size` must be \"terms\" or \"columns\".")
  }
  size
}

# The sizes of all_submodels(): `max_size` from 0 to m and `min_size` from 0
# to `max_size`, as c(min_size, max_size). When `min_size` keeps its default
# of 1 but nothing of size 1 or more can be listed, the message says which
# argument that was given is the cause.
check_size_range <- function(m, max_size, min_size, min_given) {
  if (m == 0L && !min_given) {
    stop_arg("`candidates` is empty, so it has no non-empty subset to list: give at least ",
             "one term label or column number (min_size = 0 lists the empty submodel alone).")
  }
  max_size <- check_size(max_size, "max_size", 0L, m)
  if (!min_given && max_size < min_size) {
    stop_arg("`max_size` is ", max_size, ", below the smallest size listed by default ",
             "(min_size = 1): give min_size = 0 as well to list the empty submodel.")
  }
  min_size <- check_size(min_size, "min_size", 0L, max_size)
  c(min_size, max_size)
}

# The most submodels that score_submodels() or all_submodels() may build.
check_max_submodels <- function(x) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 1 ||
      (is.finite(x) && x != trunc(x))) {
    stop_arg("`max_submodels` must be a positive whole number or Inf, not ",
             describe_value(x), ".")
  }
  as.double(x)
}

# Stops a request for more than `limit` subsets of m candidates with
# min_size to max_size elements. `count` is their number, or NA when only
# the hierarchical ones were counted, and only until the limit was passed.
stop_too_many_submodels <- function(count, limit, m, min_size, max_size, what, action,
                                    hierarchical) {
  big <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)
  fits <- min_size - 1L
  for (k in seq.int(min_size, length.out = max(0L, max_size - min_size + 1L))) {
    if (sum(choose(m, min_size:k)) > limit) break
    fits <- k
  }
  subsets <- if (hierarchical) "the hierarchical subsets" else "all subsets"
  stop_arg(
    subsets, " of the ", m, " ", what, " with ",
    if (min_size > 0L) paste(min_size, "to") else "up to", " ", max_size, " of them are ",
    if (!is.na(count)) paste0(big(count), " submodels, "),
    "more than `max_submodels` = ", big(limit), ". Give a smaller `max_size`",
    if (fits >= min_size) paste0(" (", fits, " or less stays within the limit)"),
    ", or find the best submodel of each size with the exact search best_submodels(). ",
    "To ", action, " them all anyway, raise `max_submodels`",
    if (!is.na(count)) paste0(" to ", big(count)), ".")
}

# The `keep` columns of the matrix forms of score_submodels() and
# best_submodels(), as column numbers; a column given twice is an error.
check_keep <- function(keep, names_X) {
  if (is.null(keep)) return(integer(0))
  if (!(is.character(keep) || is.numeric(keep)) || !is.null(dim(keep)) || anyNA(keep) ||
      (is.numeric(keep) && any(keep != trunc(keep)))) {
    stop_arg("`keep` must be the names or numbers of columns of `x` to put into every ",
             "submodel (for example keep = 1 for an intercept column), not ",
             describe_value(keep), ".")
  }
  idx <- check_columns(keep, names_X, "`keep`")
  if (anyDuplicated(idx)) {
    stop_arg("`keep` names column ", describe_value(keep[anyDuplicated(idx)]),
             " twice; list each column once.")
  }
  idx
}

# The table that plot() draws: at least one submodel that could be fitted.
check_plot_fits <- function(x, col = "bic", label = "BIC") {
  if (!any(is.finite(x[[col]]))) {
    stop_arg("no submodel could be fitted with a finite ", label, " (glm() failed on every one, or ",
             "Poisson counts are not whole numbers), so there is nothing to plot.")
  }
  invisible(x)
}

# --- best_submodels() ---------------------------------------------------------

check_search_settings <- function(criterion, n_best, threads, progress, backend,
                                  time_limit = Inf, max_fits = Inf, chat = NULL,
                                  delta = NULL, n_best_given = TRUE) {
  delta <- check_delta(delta)
  # with delta alone, every model within it; with both, n_best caps them
  n_best <- if (is.finite(delta) && !n_best_given) .Machine$integer.max
            else check_count(n_best, "n_best")
  c(check_criterion(criterion, chat),
    list(n_best = n_best, delta = delta, n_best_capped = is.finite(delta) && n_best_given,
         threads = check_count(threads, "threads"),
         progress = check_flag(progress, "progress"),
         backend = check_backend(backend),
         time_limit = check_limit(time_limit, "time_limit", "a positive number of seconds"),
         max_fits = check_limit(max_fits, "max_fits", "a positive whole number of fits",
                                whole = TRUE)))
}

# The search's `delta`: NULL (none, Inf) or a nonnegative finite number.
check_delta <- function(delta) {
  if (is.null(delta)) return(Inf)
  if (!is.numeric(delta) || length(delta) != 1L || is.na(delta) || !is.finite(delta) ||
      delta < 0) {
    stop_arg("`delta` must be a nonnegative finite number (such as 2 or 4: the models ",
             "whose criterion is at most that much above the best one's), or NULL, not ",
             describe_value(delta), ".")
  }
  as.double(delta)
}

# The criterion (R/criteria.R) and c-hat: `chat` only with a Q criterion, a
# positive finite number (NULL: the full model's, see criterion_settings()).
check_criterion <- function(criterion, chat = NULL) {
  criterion <- check_choice(criterion, "criterion", criterion_names)
  if (!is.null(chat)) {
    if (!quasi_criterion(criterion)) {
      stop_arg("`chat` is used only by the criteria \"QAIC\", \"QAICc\" and \"QBIC\", not by \"",
               criterion, "\": leave it out, or choose one of them.")
    }
    if (!is.numeric(chat) || length(chat) != 1L || is.na(chat) || !is.finite(chat) ||
        chat <= 0) {
      stop_arg("`chat` must be a positive finite number (the variance inflation factor, ",
               "such as 1.5), or NULL for the full model's Pearson X2 / df.residual, not ",
               describe_value(chat), ".")
    }
  }
  list(criterion = criterion, chat = if (!is.null(chat)) as.double(chat))
}

# A criterion against the data of family `family` (its name): a quasi
# family, without a likelihood, has only the Q criteria; HQIC's penalty
# 2 k log(log(n)) falls with k below n = 3.
check_criterion_data <- function(criterion, n, family) {
  allowed <- family_criteria(family)
  if (!criterion %in% allowed) {
    stop_arg("the ", family, " family has no likelihood, so no ", criterion, "; its ",
             "criteria are ", paste0("\"", allowed, "\"", collapse = ", "),
             " (the log-likelihood of its distribution over c-hat).")
  }
  if (criterion == "HQIC" && n < 3) {
    stop_arg("HQIC needs at least 3 observations (its penalty 2 k log(log(n)) is not ",
             "positive below); there are ", n, ".")
  }
  invisible(criterion)
}

# A limit of the search: a positive number (whole with `whole`), or Inf for
# none.
check_limit <- function(x, name, what, whole = FALSE) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x <= 0 ||
      (whole && is.finite(x) && x != trunc(x))) {
    stop_arg("`", name, "` must be ", what, ", or Inf for no limit, not ", describe_value(x), ".")
  }
  as.double(x)
}

# max_size: NULL (no limit) or a whole number from 0 to the number of
# candidates m.
check_max_size <- function(max_size, m) {
  if (is.null(max_size)) return(as.integer(m))
  if (!is.numeric(max_size) || length(max_size) != 1L || is.na(max_size) ||
      max_size != trunc(max_size) || max_size < 0) {
    stop_arg("`max_size` must be NULL or a whole number of terms from 0 to ", m, ", not ",
             describe_value(max_size), ".")
  }
  as.integer(min(max_size, m))
}

# keep of the formula form: term labels among the candidates.
check_keep_terms <- function(keep, candidates) {
  if (is.null(keep)) return(character(0))
  if (!is.character(keep) || anyNA(keep)) {
    stop_arg("`keep` must be a character vector of term labels of the formula, not ",
             describe_value(keep), ".")
  }
  bad <- setdiff(keep, candidates)
  if (length(bad) > 0L) {
    stop_arg("`keep` names ", describe_value(bad[1L]), ", which is not a term of the ",
             "formula; the terms are ",
             if (length(candidates) > 0L) paste0("\"", candidates, "\"", collapse = ", ")
             else "none", ".")
  }
  unique(keep)
}

# The search compares log-likelihoods: a Poisson response must be counts.
check_search_response <- function(y, family) {
  # the Poisson likelihood (the quasi-Poisson criteria's too) is of whole counts
  poisson_counts <- family$whole_counts || (!family$likelihood && !family$grouped)
  if (poisson_counts && any(abs(y - round(y)) > 1e-7 * pmax(1, abs(y)))) {
    stop_arg("Poisson responses must be whole counts here: with other values the ",
             "log-likelihood, and so every BIC and AIC, is -Inf (as dpois() gives it).")
  }
  invisible(y)
}

# --- the backend of long runs -------------------------------------------------

# "threads" (in this process) or "future" (futures under future::plan()),
# which needs the future package.
check_backend <- function(backend) {
  backend <- check_choice(backend, "backend", c("threads", "future"))
  if (backend == "future" && !requireNamespace("future", quietly = TRUE)) {
    stop_arg("backend = \"future\" needs the future package, which is not installed: ",
             "install it (on Debian or Ubuntu: apt-get install r-cran-future) or use ",
             "backend = \"threads\".")
  }
  backend
}
