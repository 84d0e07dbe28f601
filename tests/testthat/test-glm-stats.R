test_that("placeholder for the runner", expect_true(TRUE))
