test_that("all_submodels lists every subset by size, in combn order", {
  s <- all_submodels(c("a", "b", "c"))
  expect_identical(s, list("a", "b", "c", c("a", "b"), c("a", "c"), c("b", "c"),
                           c("a", "b", "c")))
  expect_identical(all_submodels(c("a", "b", "c"), max_size = 1, min_size = 0),
                   list(character(0), "a", "b", "c"))
  expect_identical(all_submodels(3:4), list(3L, 4L, 3:4))
  for (m in 1:6) for (k in 0:m) {
    expect_length(all_submodels(letters[seq_len(m)], max_size = k, min_size = 0),
                  sum(choose(m, 0:k)))
  }
  expect_identical(all_submodels(character(0), max_size = 0, min_size = 0), list(character(0)))
})

test_that("all_submodels rejects bad candidates and sizes", {
  expect_error(all_submodels(c("a", "a")), "without missing values or repeats")
  expect_error(all_submodels(c("a", NA)), "without missing values")
  expect_error(all_submodels(list("a")), "`candidates` must be")
  expect_error(all_submodels(c("a", "b"), max_size = 3), "`max_size` must be a whole number from 0 to 2")
  expect_error(all_submodels(c("a", "b"), max_size = 1, min_size = 2), "`min_size` must be a whole number from 0 to 1")
  expect_error(all_submodels(c("a", "b"), max_size = 1.5), "`max_size`")
})

test_that("submodel_list takes submodels as arguments or as one list and checks them", {
  expect_identical(submodel_list("a", c("a", "b")), list("a", c("a", "b")))
  expect_identical(submodel_list(list(1, c(1, 3))), list(1, c(1, 3)))
  expect_identical(submodel_list(), list())
  expect_error(submodel_list("a", c("b", "b")), "submodel 2 names \"b\" twice")
  expect_error(submodel_list(c(1, NA)), "submodel 1 contains a missing value")
  expect_error(submodel_list(1.5), "not whole numbers")
  expect_error(submodel_list(list("a", list("b"))), "submodel 2 must be a character vector")
  expect_error(submodel_list(TRUE), "submodel 1 must be")
})

# The subsets of 1..m with min_size to max_size elements as base R's combn()
# lists them, size by size.
combn_subsets <- function(m, min_size, max_size) {
  out <- list()
  for (k in seq.int(min_size, length.out = max(0, max_size - min_size + 1))) {
    out <- c(out, if (k == 0) list(integer(0)) else utils::combn(m, k, simplify = FALSE))
  }
  out
}

test_that("all_submodels follows combn() for any sizes, also past 30 and 60 candidates", {
  cases <- list(c(m = 1, lo = 0, hi = 1), c(m = 5, lo = 0, hi = 5), c(m = 7, lo = 2, hi = 4),
                c(m = 8, lo = 3, hi = 3), c(m = 9, lo = 1, hi = 9), c(m = 31, lo = 1, hi = 2),
                c(m = 33, lo = 0, hi = 2), c(m = 65, lo = 2, hi = 2), c(m = 62, lo = 3, hi = 3))
  for (cs in cases) {
    m <- cs[["m"]]
    got <- all_submodels(seq_len(m), max_size = cs[["hi"]], min_size = cs[["lo"]])
    expect_identical(got, combn_subsets(m, cs[["lo"]], cs[["hi"]]),
                     info = paste(names(cs), cs, collapse = " "))
  }
  labels <- paste0("t", 1:40)
  expect_identical(all_submodels(labels, max_size = 2),
                   lapply(combn_subsets(40, 1, 2), function(i) labels[i]))
  expect_identical(all_submodels(c(9, 2, 5), min_size = 2), list(c(9, 2), c(9, 5), c(2, 5), c(9, 2, 5)))
})

test_that("all_submodels stops above max_submodels before building and names the ways out", {
  expect_length(all_submodels(letters[1:7], max_submodels = 127), 127L)
  expect_length(all_submodels(letters[1:7], max_size = 3, max_submodels = 63), 63L)
  expect_error(all_submodels(letters[1:7], max_submodels = 126),
               "127 submodels, more than `max_submodels` = 126")
  err <- expect_error(all_submodels(letters[1:7], max_submodels = 100), class = "error")
  expect_match(conditionMessage(err), "all subsets of the 7 candidates with 1 to 7 of them are 127 submodels")
  expect_match(conditionMessage(err), "more than `max_submodels` = 100")
  # 7 + 21 + 35 + 35 = 98 subsets up to size 4, 119 up to size 5
  expect_match(conditionMessage(err), "smaller `max_size` (4 or less", fixed = TRUE)
  expect_match(conditionMessage(err), "best_submodels()", fixed = TRUE)
  expect_match(conditionMessage(err), "raise `max_submodels` to 127", fixed = TRUE)
  # the default limit: all subsets of 20 candidates, not of 21
  err <- expect_error(all_submodels(letters[1:21]), "2,097,151 submodels, more than `max_submodels` = 1,048,576")
  expect_error(all_submodels(paste0("t", 1:60), max_size = 30),
               "all subsets of the 60 candidates with 1 to 30 of them")
})

test_that("all_submodels explains empty candidates, sizes below the default and a bad limit", {
  expect_error(all_submodels(character(0)), "`candidates` is empty")
  expect_identical(all_submodels(character(0), min_size = 0), list(character(0)))
  expect_error(all_submodels(c("a", "b"), max_size = 0), "`max_size` is 0.*give min_size = 0")
  expect_identical(all_submodels(c("a", "b"), max_size = 0, min_size = 0), list(character(0)))
  for (bad in list(0, NA, 1.5, -Inf, "10", c(5, 6))) {
    expect_error(all_submodels(letters[1:3], max_submodels = bad), "`max_submodels` must be",
                 info = deparse(bad))
  }
})
