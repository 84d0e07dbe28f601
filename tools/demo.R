# The package's main job on R's built-in data: score every submodel of a
# binomial model (MASS::birthwt), of a Poisson model (MASS::quine) and of a
# Poisson rate model with an offset (MASS::Insurance) by BIC, with Pearson
# risk and dispersion p-values; plot BIC and Pearson risk against size into
# PNG files; follow the overdispersed quine counts from the dispersion test
# to quasi-Poisson and negative binomial fits (against MASS::glm.nb()) and to
# the best negative binomial submodels; find the best submodels by the exact
# search; and check the chosen models against base R's glm() and
# MASS::glm.nb().
#
# Run from the package's root: `bash tools/demo.sh` (installs everything
# first). The PNG files go to demo-output/ (or to the folder given as the
# first argument).
suppressPackageStartupMessages(library(velbrinox))

args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) >= 1L) args[[1L]] else "demo-output"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

rule <- function(title) cat("\n", strrep("=", 78), "\n", title, "\n", strrep("=", 78), "\n", sep = "")

# Refits the submodel with the smallest BIC with fit_glm() and with glm() on
# the same formula and prints both sets of numbers side by side.
compare_with_glm <- function(scores, data, family) {
  f <- submodel_formula(scores)
  environment(f) <- environment()
  best <- scores[which.min(scores$bic), ]
  ours <- fit_glm(f, data = data, family = family)
  g <- glm(f, data = data, family = get(family, mode = "function")())
  x2 <- sum(residuals(g, type = "pearson")^2)
  df <- g$df.residual
  glm_p <- 2 * min(pchisq(x2, df), pchisq(x2, df, lower.tail = FALSE))
  cat("Chosen model (smallest BIC): ", deparse(f), "\n\n", sep = "")
  ours_v <- c(best$bic, ours$loglik, ours$pearson_stat, best$pearson_risk, best$p_value)
  glm_v <- c(BIC(g), as.numeric(logLik(g)), x2, x2 / nobs(g), glm_p)
  rel <- abs(ours_v - glm_v) / abs(glm_v)
  diff_mu <- max(abs(fitted(ours) - fitted(g)))
  tab <- data.frame(
    quantity = c("BIC", "log-likelihood", "Pearson statistic", "Pearson risk",
                 "chi-square p-value", "fitted means"),
    velbrinox = c(formatC(ours_v, digits = 11, format = "g"), ""),
    glm = c(formatC(glm_v, digits = 11, format = "g"), ""),
    difference = c(paste("rel.", formatC(rel, digits = 1, format = "e")),
                   paste("max abs.", formatC(diff_mu, digits = 1, format = "e")))
  )
  print(tab, row.names = FALSE, right = FALSE)
  agree <- all(rel < 1e-6) && diff_mu < 1e-6 &&
    isTRUE(all.equal(ours$bic, best$bic))
  cat("\nvelbrinox and glm() agree (relative differences below 1e-6): ", agree, "\n", sep = "")
  agree
}

# ---------------------------------------------------------------- binomial
rule("Binomial: low birth weight (MASS::birthwt, n = 189)")
bw <- MASS::birthwt
bw$race <- factor(bw$race, labels = c("white", "black", "other"))
full_bw <- low ~ age + lwt + race + smoke + ptl + ht + ui + ftv
cat("Full model: ", deparse(full_bw), "\n", sep = "")
cat("Every subset of the 8 terms (race is one term with 2 columns), intercept always in.\n\n")
sc_bw <- score_submodels(full_bw, data = bw, family = "binomial")
print(sc_bw, n = 10)

cat("\nBootstrap p-values (B = 500) of the Pearson dispersion for the 5 best submodels:\n\n")
top5 <- order(sc_bw$bic)[1:5]
set.seed(2024)
boot_bw <- score_submodels(full_bw, data = bw, family = "binomial",
                           submodels = attr(sc_bw, "term_sets")[top5],
                           method = "bootstrap", B = 500)
print(boot_bw)

png_bw <- file.path(out_dir, "birthwt-submodels.png")
png(png_bw, width = 1200, height = 600, res = 110)
best_bw <- plot(sc_bw, main = "Logistic models of low birth weight (MASS::birthwt)")
invisible(dev.off())
cat("\nPlot of BIC and Pearson risk against the number of terms: ", png_bw, "\n", sep = "")
cat("Best submodel of each size:\n")
print(best_bw, row.names = FALSE, digits = 6)
cat("\n")
ok_bw <- compare_with_glm(sc_bw, bw, "binomial")

# ---------------------------------------------------------------- Poisson
rule("Poisson: days absent from school (MASS::quine, n = 146)")
qn <- MASS::quine
full_qn <- Days ~ Eth * Sex + Age + Lrn
cat("Full model: ", deparse(full_qn), "\n", sep = "")
cat("Subsets that keep Eth:Sex only with Eth and Sex, intercept always in.\n\n")
sc_qn <- score_submodels(full_qn, data = qn, family = "poisson")
print(sc_qn, n = 8)
cat("\nA Pearson risk far above 1 with p-values near 0 says that these counts are\n",
    "overdispersed for a Poisson model: the BIC ranking should be read with that in mind.\n",
    sep = "")
set.seed(7)
print(dispersion_test(submodel_formula(sc_qn), data = qn, family = "poisson",
                      method = "bootstrap", B = 200))

png_qn <- file.path(out_dir, "quine-submodels.png")
png(png_qn, width = 1200, height = 600, res = 110)
invisible(plot(sc_qn, main = "Poisson models of days absent (MASS::quine)"))
invisible(dev.off())
cat("Plot: ", png_qn, "\n\n", sep = "")
ok_qn <- compare_with_glm(sc_qn, qn, "poisson")

# ---------------------------------------------------------- overdispersion
rule("Overdispersed counts: quine as quasi-Poisson and negative binomial")
nb_formula <- Days ~ Eth + Sex + Age + Lrn
cat("Model: ", deparse(nb_formula), "\n\n", sep = "")
print(dispersion_test(nb_formula, data = qn, family = "poisson"))
quasi <- fit_glm(nb_formula, data = qn, family = quasipoisson())
cat("Quasi-Poisson: the same coefficients, standard errors scaled by sqrt(",
    format(quasi$dispersion, digits = 4), "), t tests, no likelihood (AIC ",
    format(AIC(quasi)), ").\n\n", sep = "")
nb <- fit_glm(nb_formula, data = qn, family = "negbin")
print(summary(nb))
ref_nb <- MASS::glm.nb(nb_formula, data = qn)
nb_ours <- c(coef(nb), theta = nb$theta, SE.theta = nb$SE.theta,
             logLik = as.numeric(logLik(nb)), AIC = AIC(nb), BIC = BIC(nb))
nb_ref <- c(coef(ref_nb), theta = ref_nb$theta, SE.theta = ref_nb$SE.theta,
            logLik = as.numeric(logLik(ref_nb)), AIC = AIC(ref_nb), BIC = BIC(ref_nb))
nb_rel <- abs(nb_ours - nb_ref) / pmax(abs(nb_ref), 1e-8)
cat("Negative binomial by fit_glm(family = \"negbin\") and by MASS::glm.nb():\n\n")
print(data.frame(velbrinox = formatC(nb_ours, digits = 10, format = "g"),
                 glm.nb = formatC(nb_ref, digits = 10, format = "g"),
                 rel.difference = formatC(nb_rel, digits = 1, format = "e")))
ok_nb <- all(nb_rel < 1e-6) && max(abs(vcov(nb) - vcov(ref_nb))) < 1e-8
cat("\nvelbrinox and glm.nb() agree (relative differences below 1e-6): ", ok_nb, "\n",
    "AIC ", format(AIC(nb), digits = 6), " against the Poisson model's ",
    format(AIC(fit_glm(nb_formula, data = qn, family = "poisson")), digits = 6),
    ": the negative binomial fits these counts far better.\n", sep = "")
cat("\nIs the negative binomial enough? Its dispersion against counts drawn from it,\n",
    "each refitted with theta estimated anew:\n", sep = "")
set.seed(8)
print(dispersion_test(nb, method = "bootstrap", B = 199))
nb_full <- Days ~ (Eth + Sex + Age + Lrn)^2
cat("\nThe best negative binomial submodels of ", deparse(nb_full), " (theta estimated\n",
    "in each, as glm.nb() estimates it), found by the exact search:\n\n", sep = "")
best_nb <- best_submodels(nb_full, data = qn, family = "negbin", n_best = 5)
print(best_nb)
bic_nb <- vapply(seq_len(nrow(best_nb)), function(i) {
  BIC(suppressWarnings(MASS::glm.nb(submodel_formula(best_nb, i), data = qn)))
}, numeric(1))
ok_best_nb <- isTRUE(all.equal(best_nb$bic, bic_nb, tolerance = 1e-7))
cat("\nTheir BIC as BIC(MASS::glm.nb()) of each model's formula gives it: ", ok_best_nb, "\n",
    sep = "")

# ---------------------------------------------------------------- offset
rule("Poisson rates: car insurance claims (MASS::Insurance, n = 64)")
ins <- MASS::Insurance
full_ins <- Claims ~ District + Group + Age + offset(log(Holders))
cat("Full model: ", deparse(full_ins), "\n", sep = "")
cat("The offset log(Holders) is in every submodel.\n\n")
sc_ins <- score_submodels(full_ins, data = ins, family = "poisson")
print(sc_ins)
cat("\n")
ok_ins <- compare_with_glm(sc_ins, ins, "poisson")

# ---------------------------------------------------------------- search
rule("The exact search: the 5 best of 2^8 submodels of birthwt, fewer fits")
best_bw5 <- best_submodels(full_bw, data = bw, family = "binomial", n_best = 5)
print(best_bw5)
same <- isTRUE(all.equal(best_bw5$bic, sort(sc_bw$bic)[1:5]))
cat("\nThe same 5 BIC values as scoring all ", nrow(sc_bw), " submodels: ", same,
    " (", attr(best_bw5, "n_fits"), " fits)\n", sep = "")

if (!(ok_bw && ok_qn && ok_nb && ok_best_nb && ok_ins && same)) {
  cat("\nThe chosen models do NOT agree with glm().\n")
  quit(status = 1)
}
cat("\nDone: the chosen models agree with glm(), and the search with full scoring.\n")
