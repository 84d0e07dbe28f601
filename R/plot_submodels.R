#' Plot BIC and Pearson risk against submodel size
#'
#' Draws two panels with base graphics: the BIC of every submodel against its
#' number of terms, and its Pearson risk against the same size. In both
#' panels the submodel with the smallest BIC of each size is marked (filled
#' and joined by a line) and the overall best is circled and named above
#' the BIC panel. The Pearson risk
#' panel has a reference line at 1 (always in view), the dispersion that the Poisson and
#' binomial families assume. Submodels that could not be fitted are left out.
#'
#' @param x The result of [score_submodels()].
#' @param y Ignored.
#' @param size `"terms"` (number of terms) or `"columns"` (number of design
#'   columns) on the horizontal axis.
#' @param main Overall title; `NULL` for a default one.
#' @param ... Further graphical parameters passed to [graphics::plot()]
#'   (other than `xlim` and `ylim`).
#' @return The best submodel of each size, a data frame (invisibly).
#' @examples
#' sc <- score_submodels(low ~ age + lwt + race + smoke + ht + ui,
#'                       data = MASS::birthwt, family = "binomial", max_size = 4)
#' plot(sc)
#' @export
plot.velbrinox_submodels <- function(x, y, size = "terms", main = NULL, ...) {
  size <- check_plot_size(size)
  sz <- if (size == "terms") x$n_terms else x$n_columns
  ok <- is.finite(x$bic)
  if (!any(ok)) stop_arg("no submodel could be fitted, so there is nothing to plot.")
  d <- data.frame(size = sz[ok], bic = x$bic[ok], risk = x$pearson_risk[ok],
                  model = x$model[ok], submodel = x$submodel[ok], stringsAsFactors = FALSE)
  d <- d[order(d$size, d$bic, d$submodel), ]
  best <- d[!duplicated(d$size), ]
  top <- best[which.min(best$bic), ]
  if (is.null(main)) {
    main <- paste0("Submodels of a ", attr(x, "family") %||% "", " GLM")
  }
  xlab <- if (size == "terms") "Number of terms" else "Number of design columns"

  old <- graphics::par(mfrow = c(1L, 2L), oma = c(2.5, 0, 2, 0), mar = c(4.5, 4.5, 3, 1))
  on.exit(graphics::par(old))
  xr <- range(d$size) + c(-0.3, 0.3)
  panel <- function(yv, yb, ytop, ylab, title, reference = NULL) {
    yr <- range(c(yv, reference))
    graphics::plot(d$size, yv, xlim = xr, ylim = yr, xlab = xlab, ylab = ylab,
                   col = "grey45", pch = 1, xaxt = "n", ...)
    graphics::title(main = title, line = 1.6)
    graphics::axis(1, at = sort(unique(d$size)))
    if (!is.null(reference)) graphics::abline(h = reference, lty = 2, col = "grey60")
    graphics::lines(best$size, yb, col = "firebrick", lwd = 2)
    graphics::points(best$size, yb, col = "firebrick", pch = 19, cex = 1.4)
    graphics::points(top$size, ytop, col = "navy", pch = 1, cex = 2.6, lwd = 2)
  }
  best_label <- paste0("best: ", top$model, " (BIC ", format(round(top$bic, 2), nsmall = 2), ")")
  panel(d$bic, best$bic, top$bic, "BIC", "BIC (smaller is better)")
  graphics::mtext(best_label, side = 3, line = 0.3, cex = 0.8, col = "navy")
  panel(d$risk, best$risk, top$risk, "Pearson risk (X2 / n)", "Pearson risk",
        reference = 1)
  graphics::mtext("dashed line: dispersion 1", side = 3, line = 0.3, cex = 0.8, col = "grey40")
  graphics::mtext(main, outer = TRUE, cex = 1.2, font = 2)
  # legend in the bottom margin, below both panels
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::legend("bottom", horiz = TRUE, bty = "n", cex = 0.9,
                   legend = c("submodel", "smallest BIC of its size", "smallest BIC overall"),
                   col = c("grey45", "firebrick", "navy"), pch = c(1, 19, 1),
                   pt.cex = c(1, 1.4, 2), lwd = c(NA, 2, 2), lty = c(NA, 1, NA))
  rownames(best) <- NULL
  invisible(best[, c("size", "submodel", "model", "bic", "risk")])
}
