#' Plot BIC and Pearson risk against submodel size
#'
#' Draws two panels with base graphics: the BIC of every submodel against its
#' number of terms (for the quasi families, which have no BIC, the table's
#' criterion), and its Pearson risk against the same size. In both
#' panels the submodel with the smallest BIC of each size is marked (filled
#' and joined by a line) and the overall best is circled and named under the
#' title; a long name is wrapped onto a second line and shortened to fit the
#' device. The Pearson risk panel has a reference line at 1 (always in
#' view), the dispersion that the Poisson and binomial families assume.
#' Submodels that could not be fitted are left out.
#'
#' @param x The result of [score_submodels()].
#' @param y Ignored.
#' @param size `"terms"` (number of terms) or `"columns"` (number of design
#'   columns) on the horizontal axis.
#' @param main Overall title; `NULL` for a default one.
#' @param ... Further graphical parameters for the points of the submodels,
#'   passed to [graphics::plot()] in both panels: for example `col`, `pch`
#'   and `cex` (which replace the defaults, grey open circles, and show in the
#'   legend), `xlab`, `ylab`, `xlim` or `ylim`. `las` and `cex.axis` also
#'   apply to the axis of sizes.
#' @return The best submodel of each size, a data frame (invisibly).
#' @examples
#' sc <- score_submodels(low ~ age + lwt + race + smoke + ht + ui,
#'                       data = MASS::birthwt, family = "binomial", max_size = 4)
#' plot(sc)
#' plot(sc, col = "steelblue", pch = 20, main = "Low birth weight")
#' @export
plot.velbrinox_submodels <- function(x, y, size = "terms", main = NULL, ...) {
  size <- check_plot_size(size)
  # BIC, or the table's own criterion where it has none (quasi families)
  col <- if ("bic" %in% names(x)) "bic" else criterion_column(x)
  label <- if (col == "bic") "BIC" else attr(x, "criterion")
  check_plot_fits(x, col, label)
  sz <- if (size == "terms") x$n_terms else x$n_columns
  ok <- is.finite(x[[col]])
  d <- data.frame(size = sz[ok], crit = x[[col]][ok], risk = x$pearson_risk[ok],
                  model = x$model[ok], submodel = x$submodel[ok], stringsAsFactors = FALSE)
  d <- d[order(d$size, d$crit, d$submodel), ]
  best <- d[!duplicated(d$size), ]
  top <- best[which.min(best$crit), ]
  if (is.null(main)) {
    main <- paste0("Submodels of a ", attr(x, "family") %||% "", " GLM")
  }
  xlab <- if (size == "terms") "Number of terms" else "Number of design columns"
  user <- list(...)
  # the user's settings replace the defaults of the points of the submodels
  with_defaults <- function(defaults) c(user, defaults[setdiff(names(defaults), names(user))])
  cloud <- with_defaults(list(col = "grey45", pch = 1, cex = 1))
  axis_args <- user[intersect(names(user), c("las", "cex.axis", "col.axis", "font.axis"))]

  old <- graphics::par(mfrow = c(1L, 2L), oma = c(2.5, 0, 3.6, 0), mar = c(4.5, 4.5, 3, 1))
  on.exit(graphics::par(old))
  xr <- range(d$size) + c(-0.3, 0.3)
  panel <- function(yv, yb, ytop, ylab, title, reference = NULL) {
    args <- with_defaults(list(xlim = xr, ylim = range(c(yv, reference)), xlab = xlab,
                               ylab = ylab, xaxt = "n", col = cloud$col, pch = cloud$pch,
                               cex = cloud$cex))
    do.call(graphics::plot, c(list(d$size, yv), args))
    # the panel's title, centred over the plot region, shrinks on a narrow
    # device so that it stays within its figure
    title_cex <- graphics::par("cex.main")
    wide <- graphics::strwidth(title, units = "inches", cex = title_cex, font = 2)
    room <- graphics::par("pin")[1L] + 2 * graphics::par("mai")[4L]
    title_cex <- title_cex * min(1, 0.95 * room / wide)
    graphics::title(main = title, line = 1.6, cex.main = title_cex)
    do.call(graphics::axis, c(list(1, at = sort(unique(d$size))), axis_args))
    if (!is.null(reference)) graphics::abline(h = reference, lty = 2, col = "grey60")
    graphics::lines(best$size, yb, col = "firebrick", lwd = 2)
    graphics::points(best$size, yb, col = "firebrick", pch = 19, cex = 1.4)
    graphics::points(top$size, ytop, col = "navy", pch = 1, cex = 2.6, lwd = 2)
  }
  panel(d$crit, best$crit, top$crit, label, paste(label, "(smaller is better)"))
  panel(d$risk, best$risk, top$risk, "Pearson risk (X2 / n)", "Pearson risk",
        reference = 1)
  graphics::mtext("dashed line: dispersion 1", side = 3, line = 0.3, cex = 0.8, col = "grey40")

  # the overall title and, below it, the best submodel on one or two lines
  # as wide as the device
  width <- 0.96 * grDevices::dev.size("in")[1L]
  best_lines <- wrap_terms(strsplit(top$model, " + ", fixed = TRUE)[[1L]], "best: ",
                           paste0(" (", label, " ", format(round(top$crit, 2), nsmall = 2), ")"),
                           width, cex = 0.85)
  graphics::mtext(shorten_text(main, width, cex = 1.2, font = 2), outer = TRUE, cex = 1.2,
                  font = 2, line = 2.2)
  at <- if (length(best_lines) == 1L) 0.8 else c(1.1, 0.3)
  for (i in seq_along(best_lines)) {
    graphics::mtext(best_lines[i], outer = TRUE, line = at[i], cex = 0.85, col = "navy")
  }

  # the legend in the bottom margin, below both panels, shrunk to fit
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  legend_args <- list("bottom", horiz = TRUE, bty = "n",
                      legend = c("submodel", paste("smallest", label, "of its size"),
                                 paste("smallest", label, "overall")),
                      col = c(cloud$col[1L], "firebrick", "navy"),
                      pch = c(cloud$pch[1L], 19, 1), pt.cex = c(cloud$cex[1L], 1.4, 2),
                      lwd = c(NA, 2, 2), lty = c(NA, 1, NA))
  cex <- 0.9
  wide <- do.call(graphics::legend, c(legend_args, list(cex = cex, plot = FALSE)))$rect$w
  if (wide > 0.98) cex <- max(0.5, cex * 0.98 / wide)
  do.call(graphics::legend, c(legend_args, list(cex = cex)))
  rownames(best) <- NULL
  names(best)[names(best) == "crit"] <- col
  invisible(best[, c("size", "submodel", "model", col, "risk")])
}

# `terms` joined by " + " after `prefix` and followed by `suffix`, on at most
# `max_lines` lines no wider than `width` inches at `cex`; the terms that do
# not fit are replaced by "+ ... (k more)".
wrap_terms <- function(terms, prefix, suffix, width, cex, max_lines = 2L) {
  fits <- function(s) graphics::strwidth(s, units = "inches", cex = cex) <= width
  n <- length(terms)
  tokens <- paste0(c("", rep("+ ", n - 1L)), terms)
  tokens[1L] <- paste0(prefix, tokens[1L])
  tokens[n] <- paste0(tokens[n], suffix)
  join <- function(idx, ...) paste(c(tokens[idx], ...), collapse = " ")
  lines <- character(0)
  current <- integer(0)
  i <- 1L
  while (i <= n) {
    if (length(current) == 0L || fits(join(c(current, i)))) {
      current <- c(current, i)
      i <- i + 1L
    } else if (length(lines) < max_lines - 1L) {
      lines <- c(lines, join(current))
      current <- integer(0)
    } else {
      break
    }
  }
  if (i <= n) {
    # the last line ends with the number of terms left out
    repeat {
      tail <- paste0("+ ... (", n - max(current), " more)", suffix)
      if (length(current) == 1L || fits(join(current, tail))) break
      current <- current[-length(current)]
    }
    lines <- c(lines, join(current, tail))
  } else {
    lines <- c(lines, join(current))
  }
  vapply(lines, shorten_text, character(1), width = width, cex = cex, USE.NAMES = FALSE)
}

# `s`, cut at the end and marked with "..." until it is no wider than
# `width` inches at `cex`.
shorten_text <- function(s, width, cex, font = 1) {
  wide <- function(s) graphics::strwidth(s, units = "inches", cex = cex, font = font) > width
  if (!wide(s)) return(s)
  keep <- nchar(s)
  while (keep > 1L && wide(paste0(substr(s, 1L, keep), "..."))) keep <- keep - 1L
  paste0(substr(s, 1L, keep), "...")
}
