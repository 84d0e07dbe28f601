test_that("plot draws into a PNG and returns the best submodel of each size", {
  d <- binomial_data()
  # some submodels are separated (a warning): they are scored as glm() scores them
  sc <- suppressWarnings(score_submodels(am ~ wt + hp + cyl + qsec, data = d,
                                         family = "binomial"))
  png_file <- tempfile(fileext = ".png")
  grDevices::png(png_file, width = 900, height = 450)
  best <- plot(sc)
  grDevices::dev.off()
  expect_gt(file.size(png_file), 1000)
  expect_true(any(sc$separated))
  scored <- sc
  expect_identical(best$size, sort(unique(scored$n_terms)))
  for (k in best$size) {
    same <- scored[scored$n_terms == k, ]
    expect_identical(best$bic[best$size == k], min(same$bic))
    expect_identical(best$model[best$size == k], same$model[which.min(same$bic)])
  }
  cols <- plot_to_null(sc, size = "columns")
  expect_identical(cols$size, sort(unique(scored$n_columns)))
})

test_that("plot leaves out failed fits and refuses a table without any fit", {
  X <- cbind(1, 1:6, 0)
  y <- c(1, 3, 2, 5, 4, 7)
  # glm() stops on the empty model, whose offset gives infinite means
  sc <- score_submodels(X, y, family = "poisson", offset = rep(800, 6),
                        submodels = list(integer(0), 1, c(1, 2)))
  best <- plot_to_null(sc)
  expect_identical(best$submodel, c(2L, 3L))
  none <- score_submodels(X, y, family = "poisson", offset = rep(800, 6),
                          submodels = list(integer(0)))
  expect_error(plot_to_null(none), "no submodel could be fitted")
  expect_error(plot_to_null(sc, size = "rows"), "`size` must be")
})

# Draws on a null device of the given size and returns the display list as
# (routine name, arguments) pairs.
recorded_plot <- function(x, ..., width = 9, height = 4.5) {
  grDevices::pdf(NULL, width = width, height = height)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  value <- plot(x, ...)
  calls <- lapply(grDevices::recordPlot()[[1]], function(e) {
    list(name = e[[2]][[1]]$name, args = e[[2]][-1])
  })
  list(value = value, calls = calls)
}

drawn <- function(rec, name) Filter(function(e) e$name == name, rec$calls)

test_that("plot takes col, pch, cex and main from the user instead of its defaults", {
  sc <- score_submodels(breaks ~ wool * tension, data = poisson_data(), family = "poisson",
                        hierarchical = FALSE)
  rec <- recorded_plot(sc, col = "red", pch = 4, cex = 0.7, main = "Warp breaks",
                       xlab = "terms", las = 1)
  expect_identical(rec$value$size, 0:3)
  # the points of the submodels in both panels: plot.xy(xy, type, pch, lty, col, bg, cex, ...)
  pts <- Filter(function(e) identical(e$args[[2]], "p") && identical(e$args[[5]], "red"),
                drawn(rec, "C_plotXY"))
  expect_length(pts, 2L)
  for (p in pts) {
    expect_identical(p$args[[3]], 4)
    expect_identical(p$args[[7]], 0.7)
  }
  expect_identical(sort(pts[[1]]$args[[1]]$y), sort(sc$bic))
  expect_identical(sort(pts[[2]]$args[[1]]$y), sort(sc$pearson_risk))
  texts <- unlist(lapply(drawn(rec, "C_mtext"), function(e) e$args[[1]]))
  expect_true("Warp breaks" %in% texts)
  titles <- unlist(lapply(drawn(rec, "C_title"), function(e) Filter(is.character, e$args)))
  expect_true("terms" %in% titles)
  # the legend shows the user's symbol for the submodels
  legend_pts <- Filter(function(e) length(e$args[[5]]) == 3L, drawn(rec, "C_plotXY"))
  expect_identical(legend_pts[[1]]$args[[5]][1], "red")
  expect_equal(legend_pts[[1]]$args[[3]][1], 4)
  # the defaults stay when nothing is given
  plain <- recorded_plot(sc)
  cloud <- Filter(function(e) identical(e$args[[5]], "grey45"), drawn(plain, "C_plotXY"))
  expect_length(cloud, 2L)
})

test_that("a long best submodel is wrapped onto two lines that fit the device, the rest counted", {
  n <- 60
  set.seed(5)
  d <- as.data.frame(matrix(stats::rnorm(n * 7), n, 7))
  names(d) <- paste0("a_rather_long_covariate_name_number_", 1:7)
  d$y <- stats::rpois(n, exp(1 + 0.4 * rowSums(d[, 1:7])))
  f <- stats::reformulate(names(d)[1:7], "y")
  sc <- score_submodels(f, data = d, family = "poisson")
  top_terms <- attr(sc, "term_sets")[[which.min(sc$bic)]]
  expect_gt(length(top_terms), 4L)
  for (width in c(9, 5)) {
    rec <- recorded_plot(sc, width = width)
    texts <- unlist(lapply(drawn(rec, "C_mtext"), function(e) e$args[[1]]))
    best <- grep("best: |BIC [0-9]", texts, value = TRUE)
    expect_length(best, 2L)
    grDevices::pdf(NULL, width = width, height = 4.5)
    graphics::plot.new()
    widths <- graphics::strwidth(best, units = "inches", cex = 0.85)
    grDevices::dev.off()
    expect_true(all(widths <= width), info = paste("width", width))
    # the terms shown and the number left out add up to the best submodel
    shown <- regmatches(best, gregexpr("a_rather_long_covariate_name_number_[0-9]", best))
    shown <- unlist(shown)
    left <- as.integer(sub(".*\\(([0-9]+) more\\).*", "\\1", grep("more\\)", best, value = TRUE)))
    expect_identical(shown, top_terms[seq_along(shown)])
    expect_identical(length(shown) + if (length(left)) left else 0L, length(top_terms))
    expect_match(best[2], sprintf("(BIC %.2f)", min(sc$bic)), fixed = TRUE)
  }
})
