#!/bin/sh
# Compares two installed builds of velbrinox (libraries A and B) in
# alternating processes so that both see the same states of the machine:
# ROUNDS x (A, then B), each process running SCRIPT (default the chi-square
# variant of W2, bench/w2-chisq.R, timing REPS calls on THREADS threads;
# bench/canonical-builds.R times canonical fits and a search).  Prints one
# line per process.
#
#   sh bench/compare-builds.sh /tmp/lib-before /tmp/lib-after [ROUNDS] [THREADS] [REPS] [SCRIPT]
A=$1; B=$2; ROUNDS=${3:-3}; THREADS=${4:-2}; REPS=${5:-4}; SCRIPT=${6:-w2-chisq.R}
dir=$(dirname "$0")
i=1
while [ "$i" -le "$ROUNDS" ]; do
  for lib in "$A" "$B"; do
    printf '%s: %s' "$lib" "$(R_LIBS="$lib" THREADS="$THREADS" REPS="$REPS" Rscript "$dir/$SCRIPT")"
    echo
  done
  i=$((i + 1))
done
