#' Print scored submodels, best first
#'
#' Shows the submodels of a [score_submodels()] result ordered by its
#' criterion (BIC unless `criterion` chose another), the best (smallest)
#' first, ties in input order, with the BIC, the AIC and the criterion. The
#' header names the family, the link and the criterion (with c-hat for
#' QAIC, QAICc and QBIC). The object itself keeps the input order.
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
  if (!intact_table(x, c("submodel", "model", "n_terms", "n_columns", "pearson_risk",
                         "p_value", "rank", criterion_column(x)))) {
    return(print_plain(x, n))
  }
  K <- nrow(x)
  method <- attr(x, "method")
  B <- attr(x, "B")
  cat("Submodels of a ", glm_label(x), " scored by ", criterion_label(x), " (",
      K, " submodel", if (K != 1L) "s", ", n = ", attr(x, "nobs"), ")\n", sep = "")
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
  problem <- attr(x, "refit")$problem
  fam <- if (!is.null(problem)) problem_family(problem)
  if (!is.null(fam) && fam$free_dispersion) {
    cat("P-values of the dispersion: none (the ", attr(x, "family"), " family's dispersion ",
        "is a free parameter)\n", sep = "")
  } else if (!is.null(fam) && !is.null(method) &&
             !method %in% strsplit(fam$dispersion_methods, ",", fixed = TRUE)[[1L]]) {
    cat("P-values of the dispersion: none by ", method, " for the ", attr(x, "family"),
        " family (method = \"bootstrap\" gives them)\n", sep = "")
  } else if (!is.null(method)) {
    cat("P-values of the dispersion: ", method,
        if (!is.null(B)) paste0(" (B = ", B, " replicates)"), "\n", sep = "")
  }
  if (K == 0L) return(invisible(x))
  ord <- order(x[[criterion_column(x)]], x$submodel, na.last = TRUE)
  shown <- utils::head(ord, n)
  tab <- data.frame(c(list(rank = x$rank[shown], "#" = x$submodel[shown],
                           terms = x$n_terms[shown], cols = x$n_columns[shown],
                           pearson_risk = format(signif(x$pearson_risk[shown], digits)),
                           p_value = format.pval(x$p_value[shown], digits = digits)),
                      criterion_cells(x, shown)),
                    check.names = FALSE, stringsAsFactors = FALSE)
  # Numbers first, right-aligned; the label last, so a long one does not
  # push the numbers onto a second line.
  cells <- lapply(names(tab), function(nm) {
    format(c(nm, as.character(tab[[nm]])), justify = "right")
  })
  lines <- do.call(paste, c(cells, list(sep = "  ")))
  lines <- paste(lines, c("model", row_labels(x, shown)), sep = "  ")
  cat(lines, sep = "\n")
  if (K > length(shown)) {
    cat("... ", K - length(shown), " more submodel", if (K - length(shown) != 1L) "s",
        " (print(x, n = Inf) shows all)\n", sep = "")
  }
  print_fit_notes(x)
  invisible(x)
}

# Whether a table still has the columns and attributes its print method
# reads; a table that lost some (by `[`, subset() or `$<-`) prints as a
# plain data frame.
intact_table <- function(x, columns, attrs = c("family", "nobs")) {
  all(columns %in% names(x)) &&
    all(vapply(attrs, function(a) !is.null(attr(x, a)), logical(1)))
}

print_plain <- function(x, n) {
  df <- as.data.frame(x)
  print(utils::head(df, n))
  if (nrow(df) > n) {
    cat("... ", nrow(df) - n, " more rows (print(x, n = Inf) shows all)\n", sep = "")
  }
  invisible(x)
}

# The labels of rows `rows`, with what glm() would say of their fits:
# aliased columns, separation, no convergence, or why there is no fit.
row_labels <- function(x, rows) {
  notes <- function(col, fun) {
    v <- x[[col]]
    if (is.null(v)) rep("", length(rows)) else fun(v[rows])
  }
  parts <- cbind(
    notes("reason", function(v) ifelse(!is.na(v) & nzchar(v), v, "")),
    notes("aliased", function(v) ifelse(!is.na(v) & nzchar(v), paste0("aliased: ", v), "")),
    notes("separated", function(v) ifelse(v %in% TRUE, "separated", "")),
    notes("converged", function(v) ifelse(v %in% FALSE, "not converged", "")),
    notes("coding_differs", function(v) ifelse(v %in% TRUE, "coding differs", "")))
  why <- apply(parts, 1L, function(r) paste(r[nzchar(r)], collapse = "; "))
  ifelse(nzchar(why), paste0(x$model[rows], "  [", why, "]"), x$model[rows])
}

# Counts of the rows with notes, below the table.
print_fit_notes <- function(x) {
  K <- nrow(x)
  count <- function(v) sum(v, na.rm = TRUE)
  rows <- function(k) paste0(k, " submodel", if (k != 1L) "s")
  reason <- x$reason %||% rep("", K)
  failed <- which(!is.na(reason) & nzchar(reason))
  if (length(failed) > 0L) {
    why <- table(reason[failed])
    why <- why[order(-why, names(why))]
    cat(rows(length(failed)), " without scores (glm() stops on them; NA, ranked last): ",
        paste0(names(why), ifelse(why > 1L, paste0(" (", why, ")"), ""), collapse = "; "),
        "\n", sep = "")
  }
  k <- count(nzchar(x$aliased %||% character(0)))
  if (k > 0L) {
    cat(rows(k), " with aliased columns, dropped as glm() drops them (the criteria count ",
        "the rank)\n", sep = "")
  }
  k <- count(x$separated)
  if (k > 0L) {
    cat(rows(k), " with fitted ", if (identical(attr(x, "family"), "binomial"))
          "probabilities 0 or 1" else "means 0",
        " (separation): scored as glm() scores them\n", sep = "")
  }
  k <- count(!x$converged)
  if (k > 0L) cat(rows(k), " not converged: scored at the last iteration, as glm()\n", sep = "")
  k <- count(x$coding_differs)
  if (k > 0L) {
    cat(rows(k), " coded as in the full model, not as glm() codes the submodel's own ",
        "formula (see ?best_submodels)\n", sep = "")
  }
}
