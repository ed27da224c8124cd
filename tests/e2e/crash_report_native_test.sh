#!/bin/sh
# End-to-end test of the crash reporter on Linux: an exception that leaves
# the program entry is saved to bugreport.txt in the temporary folder (the
# crash program makes its own folder its temporary folder) with one
# line on stderr; the same exception is not reported twice in a process; a
# second crash appends; the program's last clean-up runs before a fatal end
# only.
#
# usage: crash_report_native_test.sh CRASH_PROGRAM WORK_DIR VERSION
set -eu
program=$1 work=$2 version=$3
rm -rf "$work"
mkdir -p "$work"
cp "$program" "$work/crash_program"
report="$work/bugreport.txt"

fail() {
  echo "FAIL: $*"
  [ -f "$report" ] && { echo "--- bugreport.txt:"; cat "$report"; }
  exit 1
}

for run in 1 2; do
  "$work/crash_program" entry >"$work/out" 2>"$work/err" || fail "run $run: exit code $?"
  cat "$work/out" "$work/err"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "run $run: not one line on stderr"
  grep -q "bug report saved to $report\$" "$work/err" || fail "run $run: stderr does not name the report"
  grep -q "repeat reported: no" "$work/out" || fail "run $run: the same exception was reported twice"
  [ "$(grep -c '^=== bug report ===$' "$report")" -eq "$run" ] || fail "run $run: reports were not appended"
done
[ ! -e "$work/last clean-up ran" ] || fail "entry: the last clean-up ran although the program went on"
status=0
"$work/crash_program" uncaught >"$work/out" 2>"$work/err" || status=$?
cat "$work/err"
[ "$status" -eq 3 ] || fail "uncaught: exit code $status"
[ "$(cat "$work/last clean-up ran")" = ran ] || fail "uncaught: the last clean-up did not run once"
grep -q "bug report saved to $report\$" "$work/err" || fail "uncaught: stderr does not name the report"
[ "$(grep -c '^exception class   : EReadError$' "$report")" -eq 3 ] || fail "uncaught: not reported as EReadError"
grep -q "^exception class   : EReadError$" "$report" || fail "no class"
grep -q "^exception message : Invalid stream format$" "$report" || fail "no message"
grep -q "^version           : $version$" "$report" || fail "no version"
echo "PASS"
