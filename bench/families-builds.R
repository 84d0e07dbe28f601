# General-family fits of one installed build, for comparing builds in
# alternating processes (bench/compare-builds.sh ... families-builds.R):
# fit_glm() on the families and links of bench/families.R that are not the
# canonical Poisson and binomial ones, at n = 1e5, p = 5 (N and P to change
# them), each case both as the whole fit_glm() call and as the compiled entry
# point alone on a fit problem built beforehand ("_native").  Prints one line:
# the median CPU seconds (user and system) of one call of each case over REPS
# runs (each run repeats a call for about 200 ms), as name=value pairs.
#
#   R_LIBS=/tmp/lib-x REPS=5 Rscript bench/families-builds.R
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                   value = TRUE))), "common.R"))
suppressPackageStartupMessages(library(velbrinox))
source(file.path(bench_dir, "workloads.R"))  # make_family_data(), print_cpu_medians()
reps <- max(1L, as.integer(Sys.getenv("REPS", "5")))
n <- as.numeric(Sys.getenv("N", "1e5"))
p <- as.integer(Sys.getenv("P", "5"))
vx <- asNamespace("velbrinox")

families <- list(probit = binomial("probit"), cloglog = binomial("cloglog"), gaussian = gaussian(),
                 gamma_log = Gamma("log"), gamma_inverse = Gamma("inverse"),
                 invgauss_log = inverse.gaussian("log"), quasipoisson = quasipoisson(),
                 poisson_sqrt = poisson("sqrt"), negbin_theta2 = MASS::negative.binomial(2))
cases <- list()
for (nm in names(families)) local({
  fam <- families[[nm]]
  d <- make_family_data(n, p, fam)
  problem <- vx$new_fit_problem(d$X, d$y, family = vx$check_family(fam, "fit"))
  cases[[nm]] <<- function() fit_glm(d$X, d$y, family = fam)
  cases[[paste0(nm, "_native")]] <<- function() vx$glm_fit_cpp(problem)
})

print_cpu_medians(cases, reps)
