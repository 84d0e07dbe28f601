#' Print scored submodels, best first
#'
#' Shows the submodels of a [score_submodels()] result ordered by BIC, the
#' best (smallest BIC) first, ties in input order. The object itself keeps
#' the input order.
#'
#' @param x The result of [score_submodels()].
#' @param n Number of submodels to show; `Inf` shows them all.
#' @param digits Significant digits for the Pearson risk and the p-value.
#' @param ... Ignored.
#' @return `x`, invisibly.
#' @examples
#' sc <- score_submodels(low ~ age + lwt + smoke + ht, data = MASS::birthwt,
#'                       family = "binomial")
#' print(sc, n = 5)
#' @export
print.velbrinox_submodels <- function(x, n = 10L, digits = 4L, ...) {
  n <- check_show_count(n)
  K <- nrow(x)
  method <- attr(x, "method")
  B <- attr(x, "B")
  cat("Submodels of a ", attr(x, "family") %||% "?", " GLM scored by BIC (",
      K, " submodel", if (K != 1L) "s", ", n = ", attr(x, "nobs") %||% "?", ")\n", sep = "")
  if (!is.null(attr(x, "formula"))) {
    cat("Full model: ", paste(deparse(attr(x, "formula")), collapse = " "),
        if (isTRUE(attr(x, "intercept"))) "; intercept in every submodel", "\n", sep = "")
  }
  if (length(attr(x, "offset_terms")) > 0L) {
    cat("Offset in every submodel: ", paste(attr(x, "offset_terms"), collapse = " + "), "\n",
        sep = "")
  }
  if (length(attr(x, "keep")) > 0L) {
    cat("Columns in every submodel: ", paste(attr(x, "keep"), collapse = ", "), "\n", sep = "")
  }
  if (!is.null(method)) {
    cat("P-values of the dispersion: ", method,
        if (!is.null(B)) paste0(" (B = ", B, " replicates)"), "\n", sep = "")
  }
  if (K == 0L) return(invisible(x))
  ord <- order(x$bic, x$submodel, na.last = TRUE)
  shown <- utils::head(ord, n)
  tab <- data.frame(rank = x$bic_rank[shown], "#" = x$submodel[shown],
                    terms = x$n_terms[shown], cols = x$n_columns[shown],
                    pearson_risk = format(signif(x$pearson_risk[shown], digits)),
                    p_value = format.pval(x$p_value[shown], digits = digits),
                    bic = format(round(x$bic[shown], 2), nsmall = 2),
                    check.names = FALSE, stringsAsFactors = FALSE)
  # Numbers first, right-aligned; the label last, so a long one does not
  # push the numbers onto a second line.
  cells <- lapply(names(tab), function(nm) {
    format(c(nm, as.character(tab[[nm]])), justify = "right")
  })
  lines <- do.call(paste, c(cells, list(sep = "  ")))
  reason <- x$reason %||% rep("", K)
  label <- x$model[shown]
  why <- reason[shown]
  label[!is.na(why) & nzchar(why)] <- paste0(label, "  [", why, "]")[!is.na(why) & nzchar(why)]
  lines <- paste(lines, c("model", label), sep = "  ")
  cat(lines, sep = "\n")
  if (K > length(shown)) {
    cat("... ", K - length(shown), " more submodel", if (K - length(shown) != 1L) "s",
        " (print(x, n = Inf) shows all)\n", sep = "")
  }
  failed <- which(!is.na(reason) & nzchar(reason))
  if (length(failed) > 0L) {
    why <- table(reason[failed])
    why <- why[order(-why, names(why))]
    cat(length(failed), " submodel", if (length(failed) != 1L) "s", " without scores ",
        "(NA, ranked last): ", sep = "")
    cat(paste0(names(why), ifelse(why > 1L, paste0(" (", why, ")"), ""),
               collapse = "; "), "\n", sep = "")
  }
  invisible(x)
}
