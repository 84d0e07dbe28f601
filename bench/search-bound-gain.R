# How much a certified per-size bound from the upper model's information
# would raise the search's node bound, on the 60-candidate logistic design of
# search-curve.R (seed 1).  The search's bound for a node with lower model L
# and upper model U is dev(U) + |L| log n.  The logistic loss is generalised
# self-concordant (|phi'''| <= phi''), so along d = beta - beta_U
#   dev(U - K) - dev(U) >= 2 (exp(-c sqrt(W)) + c sqrt(W) - 1) / c^2,
# with W the Wald statistic of the dropped terms K and
# c^2 = max_i x_i' H^-1 x_i; W >= lambda_min(Schur complement of H on the
# free terms V) * (sum of K's squared coefficients).  Minimising over the
# number of free terms kept gives a bound for every model of the node.
# Printed per node: the current bound, that bound, the Wald statistic's
# quadratic bound (not certified: it ignores the curvature's change), c, and
# the lower model's own BIC.
#
#   Rscript bench/search-bound-gain.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))
src <- readLines(file.path(bench_dir, "search-curve.R"))
first <- grep("^curve_data <- function", src)
last <- first + which(src[(first + 1):length(src)] == "}")[1]
eval(parse(text = src[first:last]))
d <- curve_data(60, 1)
X <- as.matrix(d[, -1]); y <- d$y; n <- nrow(X); ln <- log(n)

node_bounds <- function(L, U) {
  Xu <- cbind(1, X[, U, drop = FALSE])
  f <- glm.fit(Xu, y, family = binomial())
  w <- f$fitted.values * (1 - f$fitted.values)
  Hi <- solve(crossprod(Xu * sqrt(w)))
  c2 <- max(rowSums((Xu %*% Hi) * Xu))
  free <- match(setdiff(U, L), U) + 1L
  lam <- min(eigen(solve(Hi[free, free]), only.values = TRUE)$values)
  b2 <- sort(coef(f)[free]^2)
  squash <- function(W) 2 * (exp(-sqrt(c2 * W)) + sqrt(c2 * W) - 1) / c2
  kept <- 0:length(free)
  W <- vapply(kept, function(j) lam * sum(b2[seq_len(length(free) - j)]), 0)
  pen <- (1 + length(L) + kept) * ln
  lower <- glm.fit(cbind(1, X[, L, drop = FALSE]), y, family = binomial())$deviance
  c(current = f$deviance + (1 + length(L)) * ln,
    certified = min(f$deviance + squash(W) + pen),
    quadratic = min(f$deviance + W + pen), c = sqrt(c2),
    lower_bic = lower + (1 + length(L)) * ln)
}
nodes <- list(list(integer(0), 1:60), list(1:2, 1:60), list(1:4, 1:40),
              list(c(1, 2, 7), 1:20), list(1:3, c(1:10, 30:40)))
out <- t(vapply(nodes, function(nd) node_bounds(nd[[1]], nd[[2]]), numeric(5)))
rownames(out) <- vapply(nodes, function(nd) sprintf("L = {%s}, |U| = %d",
  paste(nd[[1]], collapse = ","), length(nd[[2]])), "")
print(round(out, 2))
