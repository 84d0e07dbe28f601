# The roxygen comments are written in Markdown: their help pages must show
# none of it raw (backticks, bold stars, [fun()] links).
test_that("the help pages render without raw Markdown", {
  db <- tools::Rd_db("velbrinox")
  expect_true(all(c("score_submodels.Rd", "all_submodels.Rd", "plot.velbrinox_submodels.Rd") %in%
                    names(db)))
  for (nm in names(db)) {
    txt <- utils::capture.output(tools::Rd2txt(db[[nm]], options = list(underline_titles = FALSE)))
    raw <- grep("`|\\*\\*|\\[[[:alnum:]_.:]+\\(\\)\\]|\\]\\[", txt, value = TRUE)
    expect_identical(raw, character(0), info = nm)
  }
})
