#!/usr/bin/env bash
# Runs the whole test suite under valgrind (memcheck) and summarises the log.
#
#   bash tools/valgrind.sh [LOG]        (default LOG: valgrind.log)
#
# Installs velbrinox (with debug information) into a fresh temporary library,
# runs tools/run-tests.R through `R -d valgrind` with full leak checking, and
# prints: the test summary, valgrind's error summary, the number of errors
# whose stack passes through velbrinox's own code, and the number of
# definitely-lost blocks allocated from velbrinox's code.  Exits non-zero when
# a test fails or either of the two velbrinox counts is not 0.  Takes a while
# (the interpreter runs some 20-50 times slower under memcheck).
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(realpath -m "${1:-valgrind.log}")

bash tools/install-deps.sh
if ! command -v valgrind >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends valgrind >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Build from a private copy of the sources: R CMD INSTALL compiles inside src/,
# and object files must not be shared with another build running meanwhile.
mkdir "$work/src"
tar --exclude=.git --exclude='*.o' --exclude='*.so' --exclude='*.gch' --exclude='*.gch.d' --exclude='*.Rcheck' -cf - . | tar -xf - -C "$work/src"
# Keep R's optimisation but make sure the library carries debug information.
printf 'CXXFLAGS = -g -O2\nCXX11FLAGS = -g -O2\nCXX14FLAGS = -g -O2\nCXX17FLAGS = -g -O2\n' >"$work/Makevars"
mkdir "$work/lib"
R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --preclean -l "$work/lib" "$work/src" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; exit 1; }

start=$(date +%s)
set +e
R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" R --vanilla --no-echo \
  -d "valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
      --errors-for-leak-kinds=definite --num-callers=50 --log-file=$log" \
  -f tools/run-tests.R >"$work/tests.out" 2>&1
status=$?
set -e
secs=$(( $(date +%s) - start ))

# Split the log into records (valgrind separates them with an empty "==pid== "
# line) and count those whose stack passes through the package: a frame in
# velbrinox.so or, with debug information, one of its entry routines.
count_records() {  # $1: awk regex selecting the record's first line
  awk -v head="$1" '
    /^==[0-9]+== $/ { if (rec ~ head && rec ~ /velbrinox\.so|_velbrinox_/) n++; rec = ""; next }
    { rec = rec "\n" $0 }
    END { if (rec ~ head && rec ~ /velbrinox\.so|_velbrinox_/) n++; print n + 0 }' "$log"
}
pkg_errors=$(count_records '(Invalid (read|write|free)|uninitialised|Conditional jump|Mismatched free|overlap|Syscall param|Source and destination|fishy value)')
pkg_lost=$(count_records 'definitely lost in loss record')

tail -n 1 "$work/tests.out"
echo "valgrind: $(grep -h 'ERROR SUMMARY' "$log" | tail -n 1 | sed 's/^==[0-9]*== //')"
echo "valgrind: $(grep -h -A4 'LEAK SUMMARY' "$log" | grep 'definitely lost' | tail -n 1 | sed 's/^==[0-9]*== *//') (whole R process)"
echo "valgrind: $pkg_errors errors in velbrinox code, $pkg_lost definitely-lost records from velbrinox code"
echo "valgrind: run took ${secs}s; full log in $log"
if [ "$status" -ne 0 ] || [ "$pkg_errors" -ne 0 ] || [ "$pkg_lost" -ne 0 ]; then
  exit 1
fi
