# The information criteria that score_submodels() and best_submodels()
# rank by.  Each is  scale * (-2 * loglik) + penalty(k, n):  `k` the number
# of parameters logLik() counts (criterion_df()), plus one for c-hat in the
# Q criteria (as MuMIn counts it), `n` the observations BIC() counts, and
# `scale` 1, or 1 / c-hat for the Q criteria.  The exact search takes the
# same penalty as a vector over the ranks (search_criterion()), so one
# formula serves the tables, the search and its bounds.

criterion_names <- c("BIC", "AIC", "AICc", "HQIC", "QAIC", "QAICc", "QBIC")

# Whether a criterion divides -2 loglik by c-hat.
quasi_criterion <- function(criterion) criterion %in% c("QAIC", "QAICc", "QBIC")

# The number of parameters of a fit of rank `rank` of family `family` (its
# name) that logLik() counts (its "df"): the coefficients and the family's
# own (the table's extra_df: an estimated scale, an estimated theta).
criterion_df <- function(rank, family) {
  table <- family_table()
  rank + table$extra_df[match(family, table$family)]
}

# The criteria of a family: every one for a family with a likelihood, the Q
# criteria (the Poisson or binomial likelihood over c-hat) for the quasi
# families, which have none.
family_criteria <- function(family) {
  table <- family_table()
  if (table$likelihood[match(family, table$family)]) criterion_names
  else criterion_names[quasi_criterion(criterion_names)]
}

# The penalty of a criterion for k parameters on n observations, Inf where
# the criterion is not defined (AICc and QAICc with n - k - 1 <= 0); NA for
# an NA k.  Nondecreasing in k (for n >= 3), which the search's bounds
# need.
criterion_penalty <- function(criterion, k, n) {
  small_n <- function(k) ifelse(n - k - 1 > 0, 2 * k * (k + 1) / (n - k - 1), Inf)
  switch(criterion,
         BIC = , QBIC = k * log(n),
         AIC = , QAIC = 2 * k,
         AICc = , QAICc = 2 * k + small_n(k),
         HQIC = 2 * k * log(log(n)))
}

# The criterion of fits with log-likelihoods `loglik` and ranks `rank`.
criterion_values <- function(criterion, loglik, rank, n, family, chat = 1) {
  k <- criterion_df(rank, family) + quasi_criterion(criterion)
  scale <- if (quasi_criterion(criterion)) 1 / chat else 1
  scale * (-2 * loglik) + criterion_penalty(criterion, k, n)
}

# The criterion as the search takes it: the scale of -2 loglik and the
# penalty of each rank 0, ..., max_rank.
search_criterion <- function(criterion, n, family, max_rank, chat = 1) {
  ranks <- 0:max_rank
  k <- criterion_df(ranks, family) + quasi_criterion(criterion)
  list(scale = if (quasi_criterion(criterion)) 1 / chat else 1,
       penalty = as.double(criterion_penalty(criterion, k, n)))
}

# c-hat of the full model (columns `cols` of the fit problem): its Pearson
# statistic over its residual degrees of freedom.
full_chat <- function(problem, cols) {
  fit <- combine_fits(list(native_submodel_fits(problem, list(cols), 1L)))
  if (nzchar(fit$failure)) {
    stop_arg("c-hat cannot be estimated: glm() stops on the full model (", fit$failure,
             "); give `chat`.")
  }
  if (!(fit$df_residual >= 1)) {
    stop_arg("c-hat cannot be estimated: the full model has no residual degrees of freedom; ",
             "give `chat`.")
  }
  chat <- fit$pearson / fit$df_residual
  if (!(is.finite(chat) && chat > 0)) {
    stop_arg("c-hat cannot be estimated: the full model's Pearson X2 / df.residual is ",
             format(chat), "; give `chat`.")
  }
  chat
}

# The settings of a run with its criterion checked against the data (HQIC
# needs n >= 3) and, for a Q criterion, c-hat: the given one, or the full
# model's (columns `full_cols` of the fit problem); `chat_given` says which.
criterion_settings <- function(settings, problem, full_cols) {
  check_criterion_data(settings$criterion, nrow(problem$X), problem$family)
  if (quasi_criterion(settings$criterion)) {
    settings$chat_given <- !is.null(settings$chat)
    settings$chat <- settings$chat %||% full_chat(problem, full_cols)
  }
  settings
}

# Weights of the models of a criterion (exp(-delta / 2) normalised to sum
# to 1, delta the difference to the best), 0 for those without a finite
# criterion (NA for those without scores, and for all when none has a
# finite criterion).
criterion_weights <- function(crit) {
  ok <- is.finite(crit)
  if (!any(ok)) return(rep(NA_real_, length(crit)))
  w <- numeric(length(crit))
  w[ok] <- exp(-(crit[ok] - min(crit[ok])) / 2)
  replace(w / sum(w), is.na(crit), NA_real_)
}

# The criterion of the fits of a table of scores `sc` (fit_scores()) on
# the fit problem `problem` (BIC and AIC: the scores' own).
criterion_of <- function(sc, criterion, problem, chat = NULL) {
  switch(criterion, BIC = sc$bic, AIC = sc$aic,
         criterion_values(criterion, sc$loglik, sc$rank, nrow(problem$X), problem$family,
                          chat %||% 1))
}

# The criterion columns of a table of scores `sc` (fit_scores()) of fits
# on the fit problem `problem`: bic and aic (for a family with a
# likelihood), and the chosen criterion's column when it is another, with
# the rank by the chosen criterion, bic_rank (with bic) and the weights by
# the chosen criterion.
criterion_columns <- function(sc, criterion, problem, chat = NULL) {
  crit <- criterion_of(sc, criterion, problem, chat)
  has_bic <- "BIC" %in% family_criteria(problem$family)
  out <- if (has_bic) list(bic = sc$bic, aic = sc$aic) else list()
  if (!criterion %in% c("BIC", "AIC")) out[[tolower(criterion)]] <- crit
  c(out, list(rank = finite_rank(crit)), if (has_bic) list(bic_rank = finite_rank(sc$bic)),
    list(weight = criterion_weights(crit)))
}

# A table with the attributes that name its family, link, given theta and
# criterion (and c-hat, for a Q criterion).
with_criterion <- function(tab, problem, settings) {
  attr(tab, "family") <- problem$family
  attr(tab, "link") <- problem$link %||% family_link(problem$family)
  attr(tab, "theta") <- problem$theta
  attr(tab, "criterion") <- settings$criterion
  attr(tab, "chat") <- settings$chat
  attr(tab, "chat_given") <- settings$chat_given
  tab
}

# The column of a table that holds its criterion.
criterion_column <- function(x) tolower(attr(x, "criterion") %||% "BIC")

# The default link of a family, as the header of a table names it.
family_link <- function(family) {
  table <- family_table()
  table$default_link[match(family, table$family)]
}

# How a table names its model and criterion: "poisson GLM (log link)" and
# "AICc", or "QAIC (c-hat = 2.31, the full model's X2 / df)".
glm_label <- function(x) {
  family <- attr(x, "family")
  theta <- attr(x, "theta")
  paste0(family, if (!is.null(theta)) paste0("(theta = ", format(signif(theta, 4)), ")"),
         " GLM (", attr(x, "link") %||% family_link(family), " link)")
}

criterion_label <- function(x) {
  chat <- attr(x, "chat")
  paste0(attr(x, "criterion") %||% "BIC",
         if (!is.null(chat)) {
           sprintf(" (c-hat = %s, %s)", format(signif(chat, 4)),
                   if (isTRUE(attr(x, "chat_given"))) "given" else "the full model's X2 / df")
         })
}

# The criterion columns that print() shows, formatted: bic, aic and the
# chosen criterion's, of the rows `rows`.
criterion_cells <- function(x, rows) {
  cols <- unique(c("bic", "aic", criterion_column(x)))
  cols <- cols[cols %in% names(x)]
  stats::setNames(lapply(cols, function(nm) format(round(x[[nm]][rows], 2), nsmall = 2)),
                  cols)
}
