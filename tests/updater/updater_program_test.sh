#!/bin/sh
# The Linux updater and `patchpack companion` as programs: exit codes (and
# that README.md shows the table --help prints), the stderr lines of each
# ending, what each UI mode prints, the log of each run, and full runs into
# the folder that "psProgramFiles" names on Linux ("Program Files" below the
# current folder).
#
# usage: updater_program_test.sh UPDATER PATCHPACK WORK_DIR VERSION README
set -eu
updater=$1 patchpack=$2 work=$3 version=$4 readme=$5
rm -rf "$work"
mkdir -p "$work/pkg" "$work/cwd" "$work/tmp"
cp "$updater" "$work/pkg/updater"
status=0
# Each run's log goes to the temp folder: this test's own.
export TMPDIR="$work/tmp"
log="$work/tmp/Velmora XQV update.log"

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
run_updater() { sh -c "cd '$work/cwd' && exec '$work/pkg/updater'"; }

expect "help" 0 "" "$work/pkg/updater" --help
grep -qxF "  1223  the administrator prompt was declined; nothing was changed" "$work/out" ||
  fail "help: the exit codes are not listed"
grep -qxF "  4     it failed and could not be fully undone; run it again to put the files back" "$work/out" ||
  fail "help: the not-undone exit code is not listed"
# The exit codes are one table: --help prints it, and README.md's
# "Deploying a patch" section shows the same rows.
sed -n 's/^  \([0-9][0-9]*\)  *\(.*\)$/| \1 | \2 |/p' "$work/out" >"$work/help-codes"
awk '/^## Deploying a patch/ { on = 1; next } /^## / { on = 0 } on && /^[|] [0-9]+ [|]/' "$readme" >"$work/readme-codes"
[ -s "$work/help-codes" ] && cmp -s "$work/help-codes" "$work/readme-codes" ||
  { fail "help: README.md's exit codes differ"; diff "$work/help-codes" "$work/readme-codes" || true; }
expect "unknown argument" 2 "updater: error: unknown argument '--now' (see updater --help)" "$work/pkg/updater" --now

expect "no companion file" 2 "updater: error: The companion file $work/pkg/Updater.PVS is missing" run_updater
grep -qxF "updater: Nothing was changed." "$work/err" || fail "no companion file: no word on the installed files"

printf 'QPVS\001\000\000\000' >"$work/pkg/Updater.PVS"
expect "damaged companion file" 2 \
  "updater: error: The companion file $work/pkg/Updater.PVS is damaged: it has 8 bytes, fewer than its 16-byte header" \
  run_updater

expect "unknown overwrite mode" 2 "patchpack: error: --overwrite: ask not in {always,never,version,date,versiondate}" \
  "$patchpack" companion -o "$work/pkg/Updater.PVS" --overwrite ask
expect "unknown specifier" 2 \
  "patchpack: error: --target: 'psNowhere' is not a path specifier the updater knows (psBDEDLL, psCommonFiles, psDesktopMenu, psProgramFiles, psProgramMenu, psStartMenu, psStartupMenu, psSystem, psWindow, psBorlandLib)" \
  "$patchpack" companion -o "$work/pkg/Updater.PVS" --target 'psNowhere\X'
expect "specifier of an install component" 2 \
  "patchpack: error: --target: 'psMainInstall' needs an install component, which the updater has not" \
  "$patchpack" companion -o "$work/pkg/Updater.PVS" --target 'psMainInstall\X'

# What the updater refuses on every machine is refused where the maker can
# still mend it, by the check the updater makes.
rm -f "$work/pkg/Updater.PVS"
expect "the Windows folder" 2 \
  "patchpack: error: --target: 'psWindow' is the Windows folder, which the updater refuses" \
  "$patchpack" companion -o "$work/pkg/Updater.PVS" --target 'psWindow'
expect "the system folder" 2 \
  "patchpack: error: --target: 'psSystem\\' is the system folder, which the updater refuses" \
  "$patchpack" companion -o "$work/pkg/Updater.PVS" --target 'psSystem\'
expect "dots" 2 \
  "patchpack: error: --target: 'psProgramFiles\\..\\x' has \".\" or \"..\" in it, which the updater refuses" \
  "$patchpack" companion -o "$work/pkg/Updater.PVS" --target 'psProgramFiles\..\x'
[ ! -e "$work/pkg/Updater.PVS" ] || fail "refused targets: a companion file was written"

expect "archive name with a folder" 1 \
  "patchpack: error: '$work/pkg/Updater.PVS': Cannot write the companion file: the archive name '../files.1' has a folder part" \
  "$patchpack" companion -o "$work/pkg/Updater.PVS" --archive ../files.1

printf 'one\n' >"$work/one.txt"
printf 'two\n' >"$work/two.txt"
(cd "$work" && "$patchpack" archive create -o pkg/files.1 one.txt two.txt >/dev/null)

# No IDE is installed here: the location names no folder, and the updater
# refuses it rather than write below the current folder.
expect "specifier of another program" 0 \
  "patchpack: warning: --target: psBorlandLib names a folder of another program, which may not be installed on a user's machine; there the updater refuses the patch" \
  "$patchpack" companion -o "$work/pkg/Updater.PVS" --target 'psBorlandLib\Foo'
expect "specifier names nothing here" 2 \
  "updater: error: The target location psBorlandLib\\Foo cannot be used on this computer: psBorlandLib names no folder here (the program it refers to may not be installed)." \
  run_updater
[ ! -e "$work/cwd/Foo" ] || fail "specifier names nothing here: a folder was made below the current folder"

"$patchpack" companion -o "$work/pkg/Updater.PVS" two.txt
target="$work/cwd/Program Files/Velmora XQV"
expect "applied" 0 "updater: 1 file updated, 0 kept." run_updater
for line in "Updater $version started, arguments: none" \
  "package: $work/pkg (companion file format 1, archive files.1, target psProgramFiles\\Velmora XQV, overwrite always, ui full, close apps no)" \
  "add two.txt from two.txt (4 bytes)" "the new files are in place" \
  "end: exit code 0 (the update was applied): 1 file updated, 0 kept"; do
  cut -c21- "$log" | grep -qxF -- "$line" || { fail "applied: the log lacks '$line'"; cat "$log"; }
done
cmp -s "$work/two.txt" "$target/two.txt" || fail "applied: two.txt differs"
[ ! -e "$target/one.txt" ] || fail "applied: one.txt was not listed but is there"
[ "$(ls -A "$target")" = "two.txt" ] || fail "applied: more than two.txt in the target: $(ls -A "$target")"

# Another program (this script's shell) holds the installed file with a
# lock as this library's own opens take it: the run names the program and
# changes nothing (no one answers the question: stdin is no terminal).
printf 'two, changed\n' >"$work/two.txt"
(cd "$work" && "$patchpack" archive create -o pkg/files.1 one.txt two.txt >/dev/null)
cp -p "$target/two.txt" "$work/two.before"
exec 9<"$target/two.txt"
flock -x 9
expect "held" 32 \
  "updater: error: $target/two.txt is in use by $(cat /proc/$$/comm) (process $$). Close that program and run the update again." \
  run_updater 9<&-
exec 9<&-
grep -qxF "updater: What the update did is in its log: $log" "$work/err" || fail "held: the message does not name the log"
cut -c21- "$log" | grep -qxF "held by: $(cat /proc/$$/comm) (process $$), cannot be closed by the system" ||
  { fail "held: the log does not name the holder"; cat "$log"; }
cut -c21- "$log.1" | grep -qxF "end: exit code 0 (the update was applied): 1 file updated, 0 kept" ||
  fail "held: the log before is not kept as .1"
cmp -s "$work/two.before" "$target/two.txt" || fail "held: the installed two.txt changed"
[ "$(ls -A "$target")" = "two.txt" ] || fail "held: something was left in the target: $(ls -A "$target")"

# An earlier run left a journal this program cannot use: the product may be
# half updated and nothing can tell, so the run stops with the code that
# says so (4), and --recover says the same.
mkdir -m 700 "$target/.update-staging"
printf 'not a journal\n' >"$target/.update-staging/journal"
expect "not undone" 4 \
  "updater: error: The folder $target/.update-staging, left by an earlier update, holds a journal this program cannot use (it does not begin with \"update-journal 2\"). Restore the product's files from its installer, then remove that folder." \
  run_updater
expect "not undone, recovering" 4 \
  "updater: error: The folder $target/.update-staging, left by an earlier update, holds a journal this program cannot use (it does not begin with \"update-journal 2\"). Restore the product's files from its installer, then remove that folder." \
  sh -c "cd '$work/cwd' && exec '$work/pkg/updater' --recover"
rm -r "$target/.update-staging"

# A folder of that name that this program did not make is not used at all.
mkdir -m 755 "$target/.update-staging"
expect "planted staging folder" 1 \
  "updater: error: The update's working folder $target/.update-staging was not made by this program: it is open to other users. Nothing in it was used. Remove it (an administrator may have to) and run the update again." \
  run_updater
rmdir "$target/.update-staging"
expect "nothing to recover" 0 "updater: Nothing was left to put right." \
  sh -c "cd '$work/cwd' && exec '$work/pkg/updater' --recover"

# What the package's UI mode lets the Linux updater print: nothing at all in
# a silent run, also when it fails (the log says what happened); the
# progress lines without the end message in a progress run.
expect "unknown UI mode" 2 "patchpack: error: --ui: quiet not in {full,progress,silent}" \
  "$patchpack" companion -o "$work/pkg/Updater.PVS" --ui quiet
printf 'two, once more\n' >"$work/two.txt"
(cd "$work" && "$patchpack" archive create -o pkg/files.1 one.txt two.txt >/dev/null)
"$patchpack" companion -o "$work/pkg/Updater.PVS" --ui silent two.txt
expect "silent" 0 "" run_updater
cmp -s "$work/two.txt" "$target/two.txt" || fail "silent: two.txt was not applied"
cut -c21- "$log" | grep -qxF "end: exit code 0 (the update was applied): 1 file updated, 0 kept" ||
  { fail "silent: the log lacks its end"; cat "$log"; }
exec 9<"$target/two.txt"
flock -x 9
expect "silent, held" 32 "" run_updater 9<&-
exec 9<&-
cut -c21- "$log" | grep -qxF "decided by the package's settings: cancel" || { fail "silent, held: no decision logged"; cat "$log"; }
"$patchpack" companion -o "$work/pkg/Updater.PVS" --ui progress two.txt
expect "progress" 0 "updater: applying 1 file to $target (0 kept)" run_updater
! grep -q "file updated" "$work/err" || fail "progress: an end message was printed"

[ $status -eq 0 ] && echo "updater program: all cases passed"
exit $status
