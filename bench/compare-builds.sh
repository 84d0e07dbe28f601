#!/bin/sh
# Compares two installed builds of velbrinox (libraries A and B) on the
# chi-square variant of W2, in alternating processes so that both see the
# same states of the machine: ROUNDS x (A, then B), each process timing
# REPS calls on THREADS threads.  Prints one line per process.
#
#   sh bench/compare-builds.sh /tmp/lib-before /tmp/lib-after [ROUNDS] [THREADS] [REPS]
A=$1; B=$2; ROUNDS=${3:-3}; THREADS=${4:-2}; REPS=${5:-4}
dir=$(dirname "$0")
i=1
while [ "$i" -le "$ROUNDS" ]; do
  for lib in "$A" "$B"; do
    printf '%s: %s' "$lib" "$(R_LIBS="$lib" THREADS="$THREADS" REPS="$REPS" Rscript "$dir/w2-chisq.R")"
    echo
  done
  i=$((i + 1))
done
