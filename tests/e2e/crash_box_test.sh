#!/bin/sh
# End-to-end test of the crash reporter under Wine: the box for an exception
# that leaves the program entry, one that leaves a window procedure and an
# access violation; the report file they leave; the program's last clean-up
# before a fatal end; the screenshot.
#
# usage: crash_box_test.sh WINE_RUN CRASH_PROGRAM CLICKER PNG_CHECK WORK_DIR VERSION
#
# Everything runs under one virtual display of its own, so the clicker sees
# the box and the screen has a known size (scripts/wine-env: 1024 x 768).
set -eu
. "$(dirname "$0")/../../scripts/wine-env"
unset DISPLAY
qorn_display_start
trap qorn_display_stop EXIT

wine_run=$1 program=$2 clicker=$3 png_check=$4 work=$5 version=$6
rm -rf "$work"
mkdir -p "$work"
cp "$program" "$work/crash_program.exe"
report="$work/bugreport.txt"

fail() {
  echo "FAIL: $*"
  [ -f "$report" ] && { echo "--- bugreport.txt:"; cat "$report"; }
  exit 1
}

# Runs the crash program in MODE, clicks through its box and leaves the
# program's output in $work/MODE.out and its exit code in $status.
crash() {
  mode=$1
  "$wine_run" "$work/crash_program.exe" "$mode" >"$work/$mode.out" 2>&1 &
  pid=$!
  if ! "$wine_run" "$clicker" "Crash test" "$2" >"$work/$mode.clicker" 2>&1; then
    cat "$work/$mode.clicker"
    kill "$pid" 2>/dev/null || true
    fail "$mode: the box was not as expected"
  fi
  status=0
  wait "$pid" || status=$?
  echo "--- $mode"
  cat "$work/$mode.clicker" "$work/$mode.out"
}

starts() { grep -c '^=== bug report ===' "$report" | tr -d '\r'; }

crash entry "Invalid stream format"
[ "$status" -eq 0 ] || fail "entry: exit code $status"
grep -q "repeat reported: no" "$work/entry.out" || fail "entry: the same exception was reported twice"
[ -f "$report" ] || fail "no bugreport.txt in the temporary folder (the program's own)"
grep -q "exception class   : EReadError" "$report" || fail "entry: no class"
grep -q "exception message : Invalid stream format" "$report" || fail "entry: no message"
grep -q "^version           : $version" "$report" || fail "entry: no version"
for section in "threads:" "registers (" "stack dump:" "machine code around" "modules:" "processes:" "hardware:"; do
  grep -q "^$section" "$report" || fail "entry: no section $section"
done
[ "$(starts)" -eq 1 ] || fail "entry: $(starts) reports"
[ ! -e "$work/last clean-up ran" ] || fail "entry: the last clean-up ran although the program went on"

crash window "Invalid stream format"
[ "$status" -eq 0 ] || fail "window: exit code $status"
[ "$(starts)" -eq 2 ] || fail "window: the second report was not appended ($(starts) reports)"

crash access "EAccessViolation"
[ "$status" -ne 0 ] || fail "access: the process went on after the fault"
[ "$(tr -d '\r' <"$work/last clean-up ran")" = ran ] || fail "access: the last clean-up did not run once"
rm -f "$work/last clean-up ran"
[ "$(starts)" -eq 3 ] || fail "access: $(starts) reports"
grep -q "exception class   : EAccessViolation" "$report" || fail "access: no class"
grep -q "Write of address 0*10" "$report" || fail "access: no fault address"
grep -q "^registers (at the exception)" "$report" || fail "access: no registers of the fault"
[ "$(wc -c <"$report")" -le 50000 ] || fail "report file beyond 50000 bytes"

# Here the class comes from std::terminate's pending exception: the same
# exception as "entry", but a new process, so it is reported and appended.
crash uncaught "Invalid stream format"
[ "$status" -eq 3 ] || fail "uncaught: exit code $status"
[ "$(tr -d '\r' <"$work/last clean-up ran")" = ran ] || fail "uncaught: the last clean-up did not run once"
[ "$(starts)" -eq 4 ] || fail "uncaught: $(starts) reports"
[ "$(grep -c "exception class   : EReadError" "$report")" -eq 3 ] || fail "uncaught: not reported as EReadError"

"$wine_run" "$work/crash_program.exe" screenshot "$work/screenshot.png" >"$work/screenshot.out" 2>&1 ||
  fail "screenshot: $(cat "$work/screenshot.out")"
cat "$work/screenshot.out"
grep -q "png 1024x768 screen 1024x768" "$work/screenshot.out" || fail "screenshot: wrong size"
python3 "$png_check" "$work/screenshot.png" 1024 768 || fail "screenshot: not a valid PNG"
echo "PASS"
