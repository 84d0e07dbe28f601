library(testthat)
library(velbrinox)

test_check("velbrinox")
