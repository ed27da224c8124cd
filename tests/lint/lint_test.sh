#!/bin/sh
# scripts/lint on small trees made here: a clean tree passes, and each kind of
# breach fails its check with a line that names the file.
#   lint_test.sh SOURCE_ROOT WORK_FOLDER
set -eu
root=$1
work=$2
failures=0

# A tree with one subsystem, its tests folder and a platform backend file.
make_tree() {
  rm -rf "$work"
  mkdir -p "$work/scripts" "$work/src/thing" "$work/tests/thing" "$work/src/platform/win32"
  cp "$root/scripts/lint" "$root/scripts/windows-code" "$work/scripts/"
  cp "$root/.clang-format" "$work/"
  # Only the seam's line of the allowed list: the others name files this
  # tree does not have.
  grep -E '^(#|src/platform/win32/)' "$root/scripts/windows-code" >"$work/scripts/windows-code"
  printf 'qorn_library(thing SOURCES thing.cc)\n' >"$work/src/thing/CMakeLists.txt"
  printf 'qorn_test(thing_test SOURCES thing_test.cc)\n' >"$work/tests/thing/CMakeLists.txt"
  printf '#include "thing/thing.h"\n\nnamespace qorn::thing {\n\nint Twice(int x) { return 2 * x; }\n\n}  // namespace qorn::thing\n' \
    >"$work/src/thing/thing.cc"
  printf '#pragma once\n\nnamespace qorn::thing {\n\nint Twice(int x);\n\n}  // namespace qorn::thing\n' \
    >"$work/src/thing/thing.h"
  printf '#include <windows.h>\n\nnamespace qorn::platform {}  // namespace qorn::platform\n' \
    >"$work/src/platform/win32/thing.cc"
  git -C "$work" init -q
}

# expect NAME STATUS PATTERN [CHECK]: lint's exit status and a line of its
# output, of all checks or of CHECK alone.
expect() {
  name=$1
  status=$2
  pattern=$3
  actual=0
  output=$(cd "$work" && bash scripts/lint ${4:-} 2>&1) || actual=$?
  if [ "$actual" -ne "$status" ] || ! printf '%s\n' "$output" | grep -q -- "$pattern"; then
    echo "FAIL: $name: exit $actual (want $status), output:"
    printf '%s\n' "$output"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

make_tree
expect "a clean tree" 0 "clean"

make_tree
printf 'int  Badly( int x ){return x;}\n' >>"$work/src/thing/thing.cc"
expect "a misformatted file" 1 "lint: format: src/thing/thing.cc" format

make_tree
printf '#include <windows.h>\n' | cat - "$work/src/thing/thing.cc" >"$work/x" && mv "$work/x" "$work/src/thing/thing.cc"
expect "<windows.h> outside the seam" 1 "lint: windows: src/thing/thing.cc includes <windows.h>" windows

make_tree
printf '#ifdef _WIN32\nint y = 1;\n#endif\n' >>"$work/src/thing/thing.cc"
expect "the Windows macro outside the seam" 1 "lint: windows: src/thing/thing.cc tests the Windows macro" windows

make_tree
rm -r "$work/tests/thing"
expect "a subsystem without tests" 1 "lint: tests: src/thing has no tests/thing/" tests

make_tree
printf '#include <cstdint>\n#include <span>\n\nnamespace qorn::thing {\n\nint ParseThing(std::span<const uint8_t> bytes);\n\n}  // namespace qorn::thing\n' \
  >"$work/src/thing/parser.h"
expect "a parser without a fuzz target" 1 "lint: fuzz: src/thing/parser.h" fuzz

make_tree
printf '\nnamespace qorn::thing {\n\nconst bool registered = RegisterThing(1);\n\n}  // namespace qorn::thing\n' \
  >>"$work/src/thing/thing.cc"
expect "an object that registers itself" 1 "lint: startup: src/thing/thing.cc" startup

make_tree
printf 'target_link_options(thing PRIVATE -Wl,--whole-archive)\n' >>"$work/src/thing/CMakeLists.txt"
expect "whole-archive linking" 1 "lint: startup: src/thing/CMakeLists.txt" startup

rm -rf "$work"
[ "$failures" -eq 0 ]
