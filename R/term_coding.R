# How model.matrix() codes the factors of a term depends on the other terms
# of the formula: a factor of a term is coded by contrasts when the term
# without that factor is empty or contained in a term before it, and by
# indicators of all its levels otherwise; in a formula without an intercept
# the first factor of the first term with a factor is coded by indicators.
# A submodel's own formula (submodel_formula()) can therefore code a term
# differently from the full formula, for example an interaction without its
# main effects or a factor without the intercept.  The functions here find
# each term's coding in the formula of its own submodel and build the
# columns of the codings that the full design does not have, so that every
# submodel is scored on the design glm() builds from its formula (on the
# same model frame).

# The design columns of each of the terms `terms` (unique labels), named by
# them, from the term of each column `col_term`; columns of other terms are
# left out.  (split() by the factor of `col_term`, the factor made
# directly.)
columns_of_terms <- function(col_term, terms) {
  f <- structure(match(col_term, terms), levels = terms, class = "factor")
  split.default(seq_along(col_term), f)
}

# Whether each variable of the model frame (the rows of the terms' "factors"
# matrix) is coded as a factor by model.matrix(): factors, logicals and
# character vectors.
factor_variables <- function(mf, factors) {
  vars <- rownames(factors)
  # .subset(): `[` of a data frame costs more than the tests
  stats::setNames(vapply(.subset(mf, vars), is_factor_coded, NA), vars)
}

# Whether model.matrix() codes a variable as a factor (is.factor() without
# its calls: a variable without a class is no factor).
is_factor_coded <- function(x) (is.object(x) && is.factor(x)) || is.logical(x) || is.character(x)

# The coding of each term of each submodel in the submodel's own formula, as
# an integer key: bit b - 1 set when the b-th factor of the term (in the
# order of the variables) is coded by indicators.  `items` are the
# candidate numbers of the submodels one after the other, ascending within
# each (the order of the terms in the formula), `sizes` the size of each,
# `intercept` whether each submodel has an intercept.  Candidates that are
# not columns of `factors` ("(Intercept)") and numeric variables have no
# coding (key 0).
term_codings <- function(items, sizes, candidates, factors, is_factor, intercept) {
  keys <- integer(length(items))
  if (is.null(factors) || length(factors) == 0L || !any(is_factor)) return(keys)
  set_of <- rep.int(seq_along(sizes), sizes)
  inc <- factors > 0
  col_of <- match(candidates, colnames(factors))
  with_factor <- vapply(col_of, function(j) !is.na(j) && any(inc[is_factor, j]), logical(1))
  for (c in which(with_factor)) {
    vars <- which(inc[, col_of[c]])
    fv <- vars[is_factor[vars]]
    at <- which(items == c)
    if (length(vars) < 2L || length(at) == 0L) next
    prior <- which(seq_along(candidates) < c & !is.na(col_of))
    for (b in seq_along(fv)) {
      rest <- setdiff(vars, fv[b])
      cover <- prior[vapply(prior, function(k) all(inc[rest, col_of[k]]), logical(1))]
      covered <- set_of[at] %in% set_of[items %in% cover]
      keys[at] <- keys[at] + as.integer(!covered) * as.integer(2^(b - 1L))
    }
  }
  # without an intercept: the first factor of the first term with a factor
  first <- which(!intercept[set_of] & with_factor[items])
  first <- first[!duplicated(set_of[first])]
  keys[first] <- bitwOr(keys[first], 1L)
  keys
}

# The columns of the terms whose coding in their own submodel's formula is
# not the full design's.  `items` and `keys` as in term_codings(),
# `full_keys` the coding of each candidate in the full formula.  Returns
# `X`, the design with the extra columns appended, and for each item the
# number of its column block (`piece`) in `pieces`: blocks 1..m are the
# candidates' columns of the full design (`cand_cols`), the others the
# extra ones.
coded_columns <- function(md, mf, candidates, cand_cols, items, keys, full_keys) {
  out <- list(X = md$X, piece = items, pieces = cand_cols)
  differs <- keys != full_keys[items]
  if (!any(differs)) return(out)
  pair <- paste(items, keys, sep = ":")
  new <- unique(pair[differs])
  term <- as.integer(sub(":.*", "", new))
  key <- as.integer(sub(".*:", "", new))
  factors <- md$factors
  is_factor <- factor_variables(mf, factors)
  codes <- vapply(seq_along(new), function(a) {
    j <- match(candidates[term[a]], colnames(factors))
    col <- as.integer(factors[, j] > 0)
    fv <- which(col > 0L & is_factor)
    bits <- as.integer(2^(seq_along(fv) - 1L))
    col[fv] <- 1L + as.integer(bitwAnd(key[a], bits) > 0L)
    col
  }, integer(nrow(factors)))
  dim(codes) <- c(nrow(factors), length(new))
  dimnames(codes) <- list(rownames(factors), paste0(".coding", seq_along(new)))
  tt <- md$terms
  attr(tt, "factors") <- codes
  attr(tt, "term.labels") <- colnames(codes)
  attr(tt, "order") <- as.integer(colSums(codes > 0L))
  attr(tt, "intercept") <- 1L
  extra <- stats::model.matrix(tt, mf, contrasts.arg = md$contrasts)
  assign <- attr(extra, "assign")
  extra <- extra[, assign > 0L, drop = FALSE]
  assign <- assign[assign > 0L]
  p <- ncol(md$X)
  out$X <- cbind(md$X, unname(extra))
  colnames(out$X) <- c(md$names, colnames(extra))
  out$pieces <- c(cand_cols, unname(split(p + seq_along(assign),
                                          factor(assign, levels = seq_along(new)))))
  out$piece[differs] <- length(cand_cols) + match(pair[differs], new)
  out
}

# For the submodels of a formula (their candidate numbers `items`, ascending
# within each, and `sizes`), the coding keys of their terms in their own
# formulas and those of the candidates in the full formula (all 0 when
# every term is a plain numeric variable, `md$numeric_terms`).
submodel_codings <- function(md, mf, candidates, items, sizes, intercept) {
  factors <- md$factors
  if (is.null(factors) || length(factors) == 0L || isTRUE(md$numeric_terms)) {
    return(list(keys = integer(length(items)), full = integer(length(candidates))))
  }
  is_factor <- factor_variables(mf, factors)
  set_of <- rep.int(seq_along(sizes), sizes)
  with_int <- intercept | tabulate(set_of[candidates[items] == "(Intercept)"], length(sizes)) > 0L
  list(keys = term_codings(items, sizes, candidates, factors, is_factor, with_int),
       full = term_codings(seq_along(candidates), length(candidates), candidates, factors,
                           is_factor, md$intercept))
}
