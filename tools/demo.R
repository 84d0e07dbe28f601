# Scores every submodel of the warpbreaks Poisson model that keeps the intercept.
library(velbrinox)
X <- cbind(intercept = 1, woolB = warpbreaks$wool == "B",
           tensionM = warpbreaks$tension == "M", tensionH = warpbreaks$tension == "H")
y <- warpbreaks$breaks
subsets <- c(list(1), lapply(1:7, function(m) c(1, 1 + which(bitwAnd(m, c(1, 2, 4)) > 0))))
res <- velbrinox:::eval_submodels_cpp(X, y, "poisson", subsets, "chi-square", 0L)
tab <- data.frame(
  model = vapply(subsets, function(s) paste(colnames(X)[s], collapse = " + "), ""),
  pearson_risk = res$pearson_risk[, 1], pval = res$pval[, 1], bic = res$bic[, 1]
)
print(tab[order(tab$bic), ], row.names = FALSE)
