# best_submodels() for every family fit_glm() fits: its best models and
# their criteria against every subset fitted by glm() (MASS::glm.nb() for
# theta estimated) and scored from logLik().

# Every subset of `terms` (the intercept in each), fitted by `fit_one(formula)`,
# which returns the fit's log-likelihood, its df (as logLik() counts them)
# and its number of observations; the n_best best by the criterion.
exhaustive_best <- function(response, terms, fit_one, criterion, n_best, chat = 1) {
  m <- length(terms)
  subsets <- lapply(0:(2^m - 1), function(b) terms[bitwAnd(b, 2^(seq_len(m) - 1)) > 0])
  crit <- vapply(subsets, function(s) {
    f <- stats::reformulate(if (length(s)) s else "1", response = response)
    r <- fit_one(f)
    k <- r$df + (criterion %in% c("QAIC", "QAICc", "QBIC"))
    n <- r$nobs
    scale <- if (criterion %in% c("QAIC", "QAICc", "QBIC")) 1 / chat else 1
    scale * (-2 * r$loglik) + switch(criterion,
      BIC = , QBIC = k * log(n),
      AIC = , QAIC = 2 * k,
      AICc = , QAICc = 2 * k + 2 * k * (k + 1) / (n - k - 1),
      HQIC = 2 * k * log(log(n)))
  }, numeric(1))
  labels <- vapply(subsets, function(s) if (length(s)) paste(s, collapse = " + ") else "(Intercept)",
                   character(1))
  ord <- order(crit)[seq_len(n_best)]
  list(model = labels[ord], crit = crit[ord])
}

glm_scorer <- function(data, family, loglik_family = family) {
  function(f) {
    fit <- suppressWarnings(stats::glm(f, data = data, family = loglik_family))
    ll <- stats::logLik(fit)
    list(loglik = as.numeric(ll), df = attr(ll, "df"), nobs = stats::nobs(fit))
  }
}

# The same, with -Inf where glm() stops with an error (such a model has no
# criterion and is never among the best).
glm_scorer_or_fail <- function(data, family) {
  score <- glm_scorer(data, family)
  function(f) tryCatch(score(f), error = function(e) list(loglik = -Inf, df = 1, nobs = 1))
}

glm_nb_scorer <- function(data) {
  function(f) {
    fit <- suppressWarnings(MASS::glm.nb(f, data = data))
    ll <- stats::logLik(fit)
    list(loglik = as.numeric(ll), df = attr(ll, "df"), nobs = stats::nobs(fit))
  }
}

# The gaussian log-likelihood of a least-squares fit, as logLik() of glm() gives it.
lm_scorer <- function(data) {
  function(f) {
    X <- stats::model.matrix(f, data)
    y <- stats::model.response(stats::model.frame(f, data))
    q <- qr(X)
    rss <- sum(qr.resid(q, y)^2)
    n <- length(y)
    list(loglik = -n / 2 * (log(2 * pi * rss / n) + 1), df = q$rank + 1, nobs = n)
  }
}

search_families_data <- function() {
  set.seed(20261217)
  n <- 400
  p <- 12
  S <- 0.5 + diag(0.5, p)
  X <- matrix(stats::rnorm(n * p), n, p) %*% chol(S)
  colnames(X) <- paste0("x", seq_len(p))
  d <- as.data.frame(X)
  eta <- 0.3 * d$x1 - 0.25 * d$x2 + 0.15 * d$x3
  d$y_nb <- stats::rnbinom(n, size = 1.5, mu = exp(0.8 + eta))
  d$y_gauss <- 1 + eta + stats::rnorm(n)
  d$y_gamma <- stats::rgamma(n, shape = 3, scale = exp(0.5 + eta) / 3)
  d$y_bin <- stats::rbinom(n, 1, stats::pnorm(0.2 + eta))
  d$y_pois <- stats::rpois(n, exp(0.5 + eta))
  d$y_over <- stats::rnbinom(n, size = 3, mu = exp(0.5 + eta))
  # a gaussian response fitted all but exactly, and a column far from 0:
  # the deviance from the normal equations is lost to rounding there
  d$y_exact <- 1 + eta + 1e-4 * stats::rnorm(n)
  d$x_far <- 1e4 + d$x6
  d
}

test_that("the best submodels of every family are those of an exhaustive loop of glm()", {
  skip_if_not_installed("MASS")
  d <- search_families_data()
  x <- function(k) paste0("x", seq_len(k))
  quine <- MASS::quine
  full_chat <- function(f, data) {
    fit <- stats::glm(f, data = data, family = stats::poisson())
    sum(stats::residuals(fit, type = "pearson")^2) / fit$df.residual
  }
  over_chat <- full_chat(y_over ~ x1 + x2 + x3 + x4 + x5 + x6, d)
  cases <- list(
    list(what = "negative binomial, theta estimated, BIC", response = "y_nb", terms = x(8),
         data = d, family = "negbin", criterion = "BIC", scorer = glm_nb_scorer(d)),
    list(what = "negative binomial on quine, AIC", response = "Days",
         terms = c("Eth", "Sex", "Age", "Lrn"), data = quine, family = "negbin",
         criterion = "AIC", scorer = glm_nb_scorer(quine)),
    list(what = "negative binomial, theta given, BIC", response = "y_nb", terms = x(6),
         data = d, family = MASS::negative.binomial(1.5), criterion = "BIC",
         scorer = glm_scorer(d, MASS::negative.binomial(1.5))),
    list(what = "gaussian, BIC", response = "y_gauss", terms = x(12), data = d,
         family = "gaussian", criterion = "BIC", scorer = lm_scorer(d)),
    list(what = "gaussian, all but exact fit, a column far from 0, AIC", response = "y_exact",
         terms = c(x(5), "x_far"), data = d, family = "gaussian", criterion = "AIC",
         scorer = lm_scorer(d)),
    list(what = "Gamma (log link), AIC", response = "y_gamma", terms = x(6), data = d,
         family = stats::Gamma(link = "log"), criterion = "AIC",
         scorer = glm_scorer(d, stats::Gamma(link = "log"))),
    list(what = "Gamma (inverse link), BIC", response = "y_gamma", terms = x(5), data = d,
         family = stats::Gamma(), criterion = "BIC", scorer = glm_scorer(d, stats::Gamma())),
    list(what = "inverse gaussian (log link), BIC", response = "y_gamma", terms = x(5),
         data = d, family = stats::inverse.gaussian(link = "log"), criterion = "BIC",
         scorer = glm_scorer(d, stats::inverse.gaussian(link = "log"))),
    list(what = "probit, BIC", response = "y_bin", terms = x(7), data = d,
         family = stats::binomial(link = "probit"), criterion = "BIC",
         scorer = glm_scorer(d, stats::binomial(link = "probit"))),
    list(what = "probit, HQIC", response = "y_bin", terms = x(7), data = d,
         family = stats::binomial(link = "probit"), criterion = "HQIC",
         scorer = glm_scorer(d, stats::binomial(link = "probit"))),
    list(what = "cloglog, AIC", response = "y_bin", terms = x(6), data = d,
         family = stats::binomial(link = "cloglog"), criterion = "AIC",
         scorer = glm_scorer(d, stats::binomial(link = "cloglog"))),
    list(what = "Poisson, AICc", response = "y_pois", terms = x(7), data = d,
         family = "poisson", criterion = "AICc", scorer = glm_scorer(d, stats::poisson())),
    list(what = "Poisson (sqrt link), BIC", response = "y_pois", terms = x(6), data = d,
         family = stats::poisson(link = "sqrt"), criterion = "BIC",
         scorer = glm_scorer(d, stats::poisson(link = "sqrt"))),
    list(what = "quasi-Poisson, QAIC with c-hat of the full model", response = "y_over",
         terms = x(6), data = d, family = "quasipoisson", criterion = "QAIC",
         scorer = glm_scorer(d, stats::poisson()), chat = over_chat),
    list(what = "quasi-Poisson, QAIC with a given c-hat", response = "y_over", terms = x(6),
         data = d, family = stats::quasipoisson(), criterion = "QAIC",
         scorer = glm_scorer(d, stats::poisson()), chat = 1.7, given = TRUE)
  )
  for (cs in cases) {
    n_best <- 5L
    ref <- exhaustive_best(cs$response, cs$terms, cs$scorer, cs$criterion, n_best,
                           chat = cs$chat %||% 1)
    f <- stats::reformulate(cs$terms, response = cs$response)
    got <- best_submodels(f, data = cs$data, family = cs$family, criterion = cs$criterion,
                          n_best = n_best, chat = if (isTRUE(cs$given)) cs$chat)
    expect_identical(got$model, ref$model, label = cs$what)
    expect_equal(got[[tolower(cs$criterion)]], ref$crit, tolerance = 1e-7, label = cs$what)
    expect_true(attr(got, "optimal"), label = cs$what)
  }
})

test_that("searches under fixed working weights agree with glm() where columns are nearly collinear", {
  # the Gamma log, Poisson sqrt and gaussian identity links: a model's
  # inverse information comes from its neighbour's (a term dropped or
  # added, a factor's two columns at once), and columns close to the span
  # of others (x7, and x8 closer still, which glm() itself must rank) must
  # not borrow it
  set.seed(11)
  n <- 300
  d <- as.data.frame(matrix(stats::rnorm(n * 5), n, 5, dimnames = list(NULL, paste0("x", 1:5))))
  d$x7 <- d$x1 + d$x2 + 0.01 * stats::rnorm(n)
  d$x8 <- d$x3 - d$x4 + 1e-5 * stats::rnorm(n)
  d$g <- factor(sample(c("a", "b", "c"), n, TRUE))
  eta <- 0.3 * d$x1 - 0.2 * d$x3 + 0.15 * (d$g == "b")
  d$yg <- stats::rgamma(n, shape = 2, scale = exp(0.5 + eta) / 2)
  d$yp <- stats::rpois(n, (1.5 + eta)^2)
  d$yn <- 1 + eta + stats::rnorm(n)
  terms <- c("x1", "x2", "x3", "x4", "x7", "x8", "g")
  cases <- list(list("yg", stats::Gamma("log")), list("yp", stats::poisson("sqrt")),
                list("yn", stats::gaussian()))
  for (cs in cases) {
    fam <- cs[[2]]
    what <- paste(fam$family, fam$link)
    ref <- exhaustive_best(cs[[1]], terms, glm_scorer(d, fam), "AIC", 6L)
    for (threads in 1:2) {
      got <- best_submodels(stats::reformulate(terms, response = cs[[1]]), data = d,
                            family = fam, criterion = "AIC", n_best = 6L, threads = threads)
      expect_identical(got$model, ref$model, label = what)
      expect_equal(got$aic, ref$crit, tolerance = 1e-7, label = what)
    }
  }
})

test_that("links without a concave likelihood or with a restricted mean are searched exactly", {
  # glm() stops on some subsets under the binomial log link and the Poisson
  # identity link (an invalid step from its own start) although a fit from a
  # neighbouring model would succeed: those models have no criterion
  set.seed(5)
  n <- 150
  d <- data.frame(a = stats::rnorm(n), b = stats::rnorm(n), c = stats::rnorm(n),
                  g = factor(sample(letters[1:3], n, TRUE)))
  d$yg <- stats::rgamma(n, 4, scale = exp(1 + 0.3 * d$a) / 4)
  d$yb <- stats::rbinom(n, 1, stats::plogis(0.5 * d$a - 0.3 * d$b))
  d$yp <- stats::rpois(n, exp(1 + 0.3 * d$a))
  d$yn <- stats::rnbinom(n, size = 1, mu = exp(1 + 0.4 * d$a))
  cases <- list(list("yg", stats::gaussian("log")), list("yg", stats::inverse.gaussian()),
                list("yg", stats::Gamma("identity")), list("yg", stats::Gamma()),
                list("yb", stats::binomial("cauchit")), list("yb", stats::binomial("log")),
                list("yp", stats::poisson("identity")),
                list("yn", MASS::negative.binomial(1, link = "sqrt")))
  terms <- c("a", "b", "c", "g")
  for (cs in cases) {
    fam <- cs[[2]]
    what <- paste(fam$family, fam$link)
    ref <- exhaustive_best(cs[[1]], terms, glm_scorer_or_fail(d, fam), "BIC", 4L)
    got <- suppressWarnings(best_submodels(stats::reformulate(terms, response = cs[[1]]),
                                           data = d, family = fam, n_best = 4L))
    expect_identical(got$model, ref$model, label = what)
    expect_equal(got$bic, ref$crit, tolerance = 1e-7, label = what)
  }
})

test_that("negative binomial, gaussian, probit and Gamma searches do not depend on threads or backend", {
  skip_if_not_installed("MASS")
  d <- search_families_data()
  f_nb <- y_nb ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8
  f_g <- y_gauss ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10
  f_b <- y_bin ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10
  f_gam <- y_gamma ~ x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10
  cases <- list(list(f = f_nb, family = "negbin"), list(f = f_g, family = "gaussian"),
                list(f = f_b, family = stats::binomial("probit")),
                list(f = f_gam, family = stats::Gamma("log")))
  for (cs in cases) {
    one <- best_submodels(cs$f, data = d, family = cs$family, n_best = 8L, threads = 1L)
    two <- best_submodels(cs$f, data = d, family = cs$family, n_best = 8L, threads = 2L)
    strip <- function(x) {
      attr(x, "n_fits") <- NULL
      attr(x, "refit") <- NULL
      x
    }
    expect_identical(strip(two), strip(one))
    if (requireNamespace("future", quietly = TRUE)) {
      old <- future::plan(future::sequential)
      fut <- best_submodels(cs$f, data = d, family = cs$family, n_best = 8L, backend = "future")
      future::plan(old)
      expect_identical(strip(fut), strip(one))
    }
  }
})


test_that("prior weights, offsets, aliased columns and factors are searched as glm() fits them", {
  # The models that add a term are fitted from their parent with the parent's
  # information bordered by the new column (probit, Gamma inverse), or with
  # blocks of an information formed once (gaussian, Gamma log, Poisson sqrt):
  # both must take the prior weights (zero ones included) and the offset, and
  # leave an aliased column or a factor's columns to glm's rank decisions.
  set.seed(41)
  n <- 240
  d <- data.frame(a = stats::rnorm(n), b = stats::rnorm(n), c = stats::rnorm(n),
                  e = stats::rnorm(n), g = factor(sample(c("p", "q", "r"), n, TRUE)))
  d$a2 <- 2 * d$a - d$b               # aliased once a and b are in
  d$w <- ifelse(seq_len(n) %% 7 == 0, 0, stats::runif(n, 0.5, 3))
  d$off <- stats::runif(n, -0.3, 0.3)
  eta <- 0.4 * d$a - 0.3 * d$c + 0.2 * (d$g == "q")
  d$yg <- 2 + eta + stats::rnorm(n)
  d$yga <- stats::rgamma(n, shape = 3, scale = exp(0.5 + eta + d$off) / 3)
  d$yb <- stats::rbinom(n, 1, stats::pnorm(eta + d$off))
  d$yp <- stats::rpois(n, (1.5 + 0.3 * d$a + d$off)^2)
  # an offset that puts a few rows' Gamma log-link means below exp(-36),
  # where the passes leave their own exponential for the clamped mean
  d$deep <- ifelse(seq_len(n) <= 12, -37, 0)
  d$ygd <- d$yga * exp(d$deep)
  terms <- c("a", "b", "c", "e", "g", "a2")
  cases <- list(
    # (glm's gaussian log-likelihood of zero prior weights is -Inf)
    list(y = "yg", family = stats::gaussian(), weights = "positive", offset = FALSE),
    list(y = "yg", family = stats::gaussian(), weights = "none", offset = TRUE),
    list(y = "yga", family = stats::Gamma("log"), weights = "zeros", offset = TRUE),
    list(y = "ygd", family = stats::Gamma("log"), weights = "zeros", offset = "deep"),
    list(y = "yga", family = stats::Gamma(), weights = "zeros", offset = FALSE),
    list(y = "yb", family = stats::binomial("probit"), weights = "none", offset = TRUE),
    list(y = "yb", family = stats::binomial("cloglog"), weights = "none", offset = FALSE),
    list(y = "yp", family = stats::poisson("sqrt"), weights = "none", offset = TRUE)
  )
  for (cs in cases) {
    what <- sprintf("%s %s, weights %s, offset %s", cs$family$family, cs$family$link,
                    cs$weights, cs$offset)
    dd <- d
    dd$wt <- switch(cs$weights, zeros = d$w, positive = d$w + 0.5, none = 1)
    dd$of <- switch(as.character(cs$offset), "TRUE" = d$off, "FALSE" = 0, deep = d$off + d$deep)
    fam <- cs$family
    score <- function(f) {
      fit <- tryCatch(suppressWarnings(stats::glm(f, data = dd, family = fam, weights = wt,
                                                  offset = of)),
                      error = function(e) NULL)
      if (is.null(fit)) return(list(loglik = -Inf, df = 1, nobs = 1))
      ll <- stats::logLik(fit)
      # BIC() takes logLik()'s nobs (every row), not nobs() (positive weights)
      list(loglik = as.numeric(ll), df = attr(ll, "df"), nobs = attr(ll, "nobs"))
    }
    # every subset, best first; an aliased column makes ties (a + a2 spans
    # what a + b does), so each model found is checked against its own glm()
    all <- exhaustive_best(cs$y, terms, score, "BIC", 2^length(terms))
    got <- suppressWarnings(best_submodels(stats::reformulate(terms, response = cs$y),
                                           data = dd, family = fam, weights = wt, offset = of,
                                           n_best = 6L))
    expect_equal(got$bic, all$crit[1:6], tolerance = 1e-7, label = what)
    expect_equal(got$bic, all$crit[match(got$model, all$model)], tolerance = 1e-7, label = what)
  }
})

test_that("the probit mean and slope of the search's passes are pnorm() and dnorm() to rounding", {
  # every branch of the cdf (about 0, to sqrt(32), beyond it to the clamp at
  # -qnorm(.Machine$double.eps)) and of the density, their edges, and
  # values beyond the clamp
  t <- -stats::qnorm(.Machine$double.eps)
  edges <- c(0, 1e-300, 1e-17, 0.67448975, 0.6744897501, sqrt(32), sqrt(32) + 1e-12, 5,
             t - 1e-12, t, t + 1e-9, 8.3, 9, 40, 1e300, Inf)
  eta <- c(seq(-9, 9, length.out = 200001), edges, -edges)
  got <- velbrinox:::search_link_values_cpp(eta, "probit")
  mu <- stats::pnorm(pmin(pmax(eta, -t), t))
  tail <- stats::pnorm(-abs(pmin(pmax(eta, -t), t)))
  slope <- pmax(stats::dnorm(eta), .Machine$double.eps)
  # within a few ulps of the tail Phi(-|eta|), or of mu itself where mu is
  # near 1 (1 - tail rounds to an ulp of 1, in R's pnorm() as here)
  expect_true(all(abs(got[, 1] - mu) <= 1e-14 * tail + .Machine$double.eps * mu))
  expect_lt(max(abs(got[, 2] - slope) / slope), 1e-14)
  expect_true(all(got[, 1] > 0 & got[, 1] < 1))
  # the other links take the family's own functions
  for (link in c("logit", "cloglog", "cauchit")) {
    fam <- stats::binomial(link)
    e <- seq(-8, 8, length.out = 1001)
    got <- velbrinox:::search_link_values_cpp(e, link)
    expect_equal(got[, 1], fam$linkinv(e), tolerance = 1e-15)
    if (link == "cloglog") {
      # one exponential for both, R's expressions: R's bits
      expect_identical(got[, 1], pmax(pmin(-expm1(-exp(e)), 1 - .Machine$double.eps),
                                      .Machine$double.eps))
      expect_identical(got[, 2], pmax(exp(e) * exp(-exp(e)), .Machine$double.eps))
    }
    expect_equal(got[, 2], fam$mu.eta(e), tolerance = 1e-15)
  }
})

# Every subset of the candidates `terms`, "(Intercept)" among them (a model
# without it has none), scored by `fit_one` as exhaustive_best() scores them;
# "(empty)" for the model of no term.
exhaustive_best_any <- function(response, terms, fit_one, criterion, n_best) {
  m <- length(terms)
  subsets <- lapply(0:(2^m - 1), function(b) terms[bitwAnd(b, 2^(seq_len(m) - 1)) > 0])
  crit <- vapply(subsets, function(s) {
    rhs <- c(if ("(Intercept)" %in% s) "1" else "0", setdiff(s, "(Intercept)"))
    r <- fit_one(stats::reformulate(rhs, response = response))
    -2 * r$loglik + switch(criterion, BIC = r$df * log(r$nobs), AIC = 2 * r$df)
  }, numeric(1))
  labels <- vapply(subsets, function(s) if (length(s)) paste(s, collapse = " + ") else "(empty)",
                   character(1))
  ord <- order(crit)[seq_len(n_best)]
  list(model = labels[ord], crit = crit[ord])
}

test_that("searches with the intercept a candidate bound the models without it", {
  # Without an intercept (centred columns) the Poisson sqrt, Gamma inverse,
  # inverse gaussian and binomial log links have no valid linear predictor
  # at all (positive on every row, or negative for the binomial log), so
  # glm() fits none of those models, and the Gamma log link's models are fit
  # slowly (glm()'s iteration converges linearly far from the responses):
  # the subtree without the intercept must still be bounded, or the search
  # fits more models than there are subsets.  Each search is stopped at as
  # many fits as there are subsets (the stepwise pass included, it makes far
  # fewer), and must have finished; the inverse gaussian and binomial log
  # searches, which fit about as many models with the intercept kept (they
  # are scored from glm's own start, and the stepwise pass adds more on a
  # slow machine), at twice as many.
  skip_if_not_installed("MASS")
  d <- search_families_data()
  terms <- paste0("x", 1:7)
  cands <- c("(Intercept)", terms)
  X <- cbind("(Intercept)" = 1, as.matrix(d[terms]))
  cases <- list(list("y_gamma", stats::Gamma("log"), 2^8),
                list("y_gamma", stats::Gamma("inverse"), 2^8),
                list("y_pois", stats::poisson("sqrt"), 2^8),
                list("y_gamma", stats::inverse.gaussian(), 2^9),
                list("y_nb", MASS::negative.binomial(1.5, link = "sqrt"), 2^8),
                list("y_bin", stats::binomial("log"), 2^9))
  for (cs in cases) {
    fam <- cs[[2]]
    most <- cs[[3]]
    what <- paste(fam$family, fam$link)
    ref <- exhaustive_best_any(cs[[1]], cands, glm_scorer_or_fail(d, fam), "BIC", 3L)
    f <- stats::reformulate(terms, response = cs[[1]])
    runs <- list(
      formula_1 = best_submodels(f, data = d, family = fam, intercept = FALSE, n_best = 3L,
                                 threads = 1L, max_fits = most),
      formula_2 = best_submodels(f, data = d, family = fam, intercept = FALSE, n_best = 3L,
                                 threads = 2L, max_fits = most),
      matrix = best_submodels(X, d[[cs[[1]]]], family = fam, n_best = 3L, max_fits = most))
    for (k in names(runs)) {
      got <- runs[[k]]
      lab <- paste(what, k)
      expect_true(attr(got, "optimal"), label = lab)
      expect_identical(got$model, ref$model, label = lab)
      expect_equal(got$bic, ref$crit, tolerance = 1e-7, label = lab)
    }
    strip <- function(x) {
      attr(x, "n_fits") <- NULL
      attr(x, "refit") <- NULL
      x
    }
    expect_identical(strip(runs$formula_2), strip(runs$formula_1), label = what)
  }
})
