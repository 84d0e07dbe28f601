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
