# Tables of submodels under data-frame operations, rows dropped for missing
# values, and refits of their rows.

table_fixtures <- function() {
  d <- MASS::birthwt
  list(
    scores = score_submodels(low ~ age + lwt + smoke, data = d, family = "binomial"),
    best = best_submodels(low ~ age + lwt + smoke, data = d, family = "binomial", n_best = 4)
  )
}

test_that("tables keep printing as tables, or as plain data frames, after [, subset() and head()", {
  skip_if_not_installed("MASS")
  for (nm in c("scores", "best")) {
    tab <- table_fixtures()[[nm]]
    for (op in list(function(x) x[, c("model", "bic")], function(x) x["bic"],
                    function(x) subset(x, select = c(model, aic)),
                    function(x) { x$bic_rank <- NULL; x })) {
      small <- op(tab)
      out <- utils::capture.output(print(small))
      expect_false(any(grepl("interrupted|\\?|NA fits", out)), info = nm)
      expect_true(grepl(names(small)[1], out[1], fixed = TRUE), info = nm)
      expect_s3_class(as.data.frame(small), "data.frame")
    }
    # row subsets and reorderings stay tables: print, formulas and refits work
    for (rows in list(2:3, c(3, 1), order(tab$aic))) {
      sub <- tab[rows, ]
      out <- utils::capture.output(print(sub))
      expect_match(out[1], paste0("binomial GLM .*\\(", length(rows), " submodels?, n = 189\\)|",
                                  "Best ", length(rows)), info = nm)
      expect_identical(submodel_formula(sub, sub$submodel[1]),
                       submodel_formula(tab, sub$submodel[1]))
    }
    expect_s3_class(head(tab, 2), class(tab)[1])
    expect_error(submodel_formula(tab[0, ]), "has no submodels")
    expect_match(utils::capture.output(print(tab[0, ]))[1], "(0 submodels|Best 0)")
    expect_identical(capture.output(print(subset(tab, n_terms == 1)))[1],
                     capture.output(print(tab[tab$n_terms == 1, ]))[1])
    plain <- as.data.frame(tab)
    expect_identical(class(plain), "data.frame")
    expect_null(attr(plain, "refit"))
    expect_identical(plain$bic, tab$bic)
  }
  # a search's first rows are still its best ones; other rows are scored submodels
  best <- table_fixtures()$best
  expect_s3_class(head(best, 2), "velbrinox_best_submodels")
  expect_false(inherits(best[c(2, 1), ], "velbrinox_best_submodels"))
})

test_that("rows with missing values: a message, and refits on the same rows as the table", {
  skip_if_not_installed("MASS")
  bw <- MASS::birthwt
  bw$age[c(2, 5, 9)] <- NA
  expect_message(sc <- score_submodels(low ~ age + lwt + smoke, data = bw, family = "binomial"),
                 "3 rows with missing values dropped.*same 186 rows")
  expect_message(best <- best_submodels(low ~ age + lwt + smoke, data = bw,
                                        family = "binomial", n_best = 3), "same 186 rows")
  used <- bw[!is.na(bw$age), ]
  for (tab in list(sc, best)) {
    for (i in tab$submodel) {
      fit <- refit_submodel(tab, i)
      g <- glm(submodel_formula(tab, i), data = used, family = binomial)
      row <- tab$submodel == i
      expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(g)), tolerance = 1e-9)
      expect_equal(BIC(fit), tab$bic[row], tolerance = 1e-12)
      expect_equal(AIC(fit), tab$aic[row], tolerance = 1e-12)
      expect_identical(nobs(fit), 186L)
    }
  }
  # the default refit is the best submodel; the refit of a formula table predicts
  fit <- refit_submodel(sc)
  expect_equal(BIC(fit), min(sc$bic))
  expect_equal(predict(fit, newdata = bw[1:3, ], type = "response"),
               predict(glm(formula(fit), data = used, family = binomial), bw[1:3, ],
                       type = "response"), tolerance = 1e-7)
  # glm() on all rows differs where the submodel does not use age
  g_all <- glm(low ~ lwt, data = bw, family = binomial)
  expect_false(isTRUE(all.equal(BIC(g_all), sc$bic[sc$model == "lwt"])))
  # no message when no row is dropped
  expect_silent(score_submodels(low ~ lwt + smoke, data = bw, family = "binomial"))
})

test_that("refit_submodel() refits matrix-form tables, weights and offsets included", {
  ins <- MASS::Insurance
  X <- model.matrix(~ District + Age, ins)
  sc <- score_submodels(X, ins$Claims, family = "poisson", offset = log(ins$Holders),
                        weights = rep(c(1, 2), 32), keep = 1)
  for (i in c(1, nrow(sc))) {
    cols <- c(1, if (i > 1) 2:ncol(X))
    g <- glm.fit(X[, cols, drop = FALSE], ins$Claims, weights = rep(c(1, 2), 32),
                 offset = log(ins$Holders), family = poisson())
    fit <- refit_submodel(sc, i)
    expect_equal(coef(fit), g$coefficients, tolerance = 1e-7)
    expect_equal(BIC(fit), sc$bic[i], tolerance = 1e-12)
  }
  expect_error(refit_submodel(sc, 99), "`submodel` must be a whole number from 1 to")
  expect_error(refit_submodel(sc[2:3, ], 1), "not a row of the table")
  expect_error(refit_submodel(as.data.frame(sc)), "must be a table of score_submodels")
  expect_error(refit_submodel(sc[0, ]), "must be a table of score_submodels")
})
