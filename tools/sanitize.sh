#!/usr/bin/env bash
# Runs the whole test suite (its files shared by two processes side by
# side) against a build of velbrinox instrumented with
# AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   bash tools/sanitize.sh
#
# The package is compiled (line-number debug information only, -g1) with
# -fsanitize=address,undefined
# -fno-omit-frame-pointer through a user Makevars (R_MAKEVARS_USER, in a
# temporary directory) into a separate temporary library; R itself is not
# instrumented, so the ASan runtime is preloaded into it.  Leak detection is
# off (R does not free everything at exit); UBSan stops at its first report.
# Prints the test output, the number of sanitizer reports and the time taken;
# the last line is "N passed, N failed", where every sanitizer report (and a
# run that died before its summary) counts as a failure.  Exits non-zero on
# any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
start=$(date +%s)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Build from a private copy of the sources: R CMD INSTALL compiles inside src/,
# and object files must not be shared with another build running meanwhile.
mkdir "$work/src"
tar --exclude=.git --exclude='*.o' --exclude='*.so' --exclude='*.gch' --exclude='*.gch.d' --exclude='*.Rcheck' -cf - . | tar -xf - -C "$work/src"

san='-fsanitize=address,undefined -fno-omit-frame-pointer'
cat >"$work/Makevars" <<MK
CXXFLAGS = -g1 -O1 $san
CXX11FLAGS = -g1 -O1 $san
CXX14FLAGS = -g1 -O1 $san
CXX17FLAGS = -g1 -O1 $san
LDFLAGS = $san
MK
mkdir "$work/lib" "$work/logs"
# The instrumented build is the slow part: compile on all cores.
if ! MAKEFLAGS="-j$(nproc)" R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --preclean --no-test-load \
     -l "$work/lib" "$work/src" >"$work/install.log" 2>&1; then
  cat "$work/install.log"; echo "0 passed, 1 failed"; exit 1
fi

if ! nm -D "$work/lib/velbrinox/libs/velbrinox.so" | grep __asan_report >/dev/null; then
  echo "the installed library carries no sanitizer instrumentation"; echo "0 passed, 1 failed"; exit 1
fi
libasan=$(gcc -print-file-name=libasan.so)
# The suite in two processes side by side, which share its files through a
# queue (run-tests.R --queue): the instrumented tests are the long part of
# the pass, and each process keeps about one core busy.  Their outputs are
# printed one after the other.
shards=2
mkdir "$work/queue"
set +e
for i in $(seq 1 $shards); do
  LD_PRELOAD="$libasan" \
  ASAN_OPTIONS="detect_leaks=0:log_path=$work/logs/asan:print_stacktrace=1" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$work/logs/ubsan" \
  R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" \
    R --vanilla --no-echo -f tools/run-tests.R --args --queue "$work/queue" >"$work/tests-$i.out" 2>&1 &
done
wait
set -e
: >"$work/tests.out"
passed=0
failed=0
for i in $(seq 1 $shards); do
  cat "$work/tests-$i.out" | tee -a "$work/tests.out"
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$work/tests-$i.out" | tail -n 1 || true)
  if [ -z "$line" ]; then
    line="0 passed, 1 failed"     # the share died before printing its summary
  fi
  p=${line%% passed*}; f=${line#*, }; f=${f%% failed}
  passed=$(( passed + p )); failed=$(( failed + f ))
done

# Reports go to the log files; UBSan may also write to the test output.
reports=$(cat "$work"/logs/* "$work/tests.out" 2>/dev/null |
  grep -cE 'ERROR: AddressSanitizer|runtime error:' || true)
if [ -n "$(ls -A "$work/logs")" ]; then
  echo "---- sanitizer logs ----"
  cat "$work"/logs/*
fi
failed=$(( failed + reports ))
echo "sanitizer: $reports reports (AddressSanitizer + UndefinedBehaviorSanitizer)"
echo "sanitizer: pass took $(( $(date +%s) - start ))s (build and tests)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
