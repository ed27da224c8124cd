#!/bin/sh
# The Linux updater and `patchpack companion` as programs: exit codes, the
# stderr line of each failure, and a full run into the folder that
# "psProgramFiles" names on Linux ("Program Files" below the current folder).
#
# usage: updater_program_test.sh UPDATER PATCHPACK WORK_DIR
set -eu
updater=$1 patchpack=$2 work=$3
rm -rf "$work"
mkdir -p "$work/pkg" "$work/cwd"
cp "$updater" "$work/pkg/updater"
status=0

fail() { echo "FAIL: $*"; status=1; }
expect() {  # NAME EXPECTED_CODE EXPECTED_STDERR_LINE COMMAND...
  name=$1 code=$2 line=$3
  shift 3
  set +e
  "$@" >"$work/out" 2>"$work/err"
  got=$?
  set -e
  [ "$got" -eq "$code" ] || fail "$name: exit code $got, expected $code"
  if [ -z "$line" ]; then
    [ ! -s "$work/err" ] || { fail "$name: unexpected stderr"; cat "$work/err"; }
  else
    grep -qxF -- "$line" "$work/err" || { fail "$name: stderr lacks '$line'"; cat "$work/err"; }
  fi
}

expect "no companion file" 1 "updater: error: The companion file $work/pkg/Updater.PVS is missing" \
  sh -c "cd '$work/cwd' && exec '$work/pkg/updater'"

printf 'QPVS\001\000\000\000' >"$work/pkg/Updater.PVS"
expect "damaged companion file" 1 \
  "updater: error: The companion file $work/pkg/Updater.PVS is damaged: it has 8 bytes, fewer than its 16-byte header" \
  sh -c "cd '$work/cwd' && exec '$work/pkg/updater'"

expect "unknown overwrite mode" 2 "patchpack: error: --overwrite: ask not in {always,never,version,date,versiondate}" \
  "$patchpack" companion -o "$work/pkg/Updater.PVS" --overwrite ask
expect "unknown specifier" 0 "" "$patchpack" companion -o "$work/pkg/Updater.PVS" --target 'psNowhere\X'
expect "unknown specifier, applied" 1 "updater: error: Could not find the path specifier" \
  sh -c "cd '$work/cwd' && exec '$work/pkg/updater'"

expect "archive name with a folder" 1 \
  "patchpack: error: '$work/pkg/Updater.PVS': Cannot write the companion file: the archive name '../files.1' has a folder part" \
  "$patchpack" companion -o "$work/pkg/Updater.PVS" --archive ../files.1

printf 'one\n' >"$work/one.txt"
printf 'two\n' >"$work/two.txt"
(cd "$work" && "$patchpack" archive create -o pkg/files.1 one.txt two.txt >/dev/null)
"$patchpack" companion -o "$work/pkg/Updater.PVS" two.txt
target="$work/cwd/Program Files/Velmora XQV"
expect "applied" 0 "updater: Applied 1 file to $target" sh -c "cd '$work/cwd' && exec '$work/pkg/updater'"
cmp -s "$work/two.txt" "$target/two.txt" || fail "applied: two.txt differs"
[ ! -e "$target/one.txt" ] || fail "applied: one.txt was not listed but is there"

[ $status -eq 0 ] && echo "updater program: all cases passed"
exit $status
