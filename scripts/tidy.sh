#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the project's own
# sources (the libraries, the programs, the tools, the tests and the
# benchmark, and the headers they include), every finding an error.
#
#   scripts/tidy.sh [BUILD_DIR]
#
# It reads BUILD_DIR/compile_commands.json (BUILD_DIR defaults to build/),
# configuring the build there first if it has none; nothing needs to be built.
# CLANG_TIDY names another clang-tidy, JOBS the number run at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tidy="${CLANG_TIDY:-clang-tidy}"
jobs="${JOBS:-$(nproc)}"

if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S "$root" -B "$build" >/dev/null
fi
build="$(cd "$build" && pwd)"

# The C++ sources of the compile commands, each once (a test may compile a
# tool's source again), none generated into the build tree.
mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\.cpp\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  grep -v "^$build/" | sort -u)
if [ "${#sources[@]}" -eq 0 ]; then
  echo "tidy.sh: no C++ sources in $build/compile_commands.json" >&2
  exit 1
fi

echo "clang-tidy: ${#sources[@]} files, $jobs at a time"
# clang-tidy says how many warnings it suppressed in system headers; only the
# findings are of interest.
if printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$jobs" "$tidy" -p "$build" --quiet --warnings-as-errors='*' \
    --extra-arg=-Wno-unknown-warning-option 2> >(grep -v '^[0-9]* warnings\{0,1\} generated\.$' >&2); then
  echo "clang-tidy: no findings"
else
  echo "clang-tidy: findings above" >&2
  exit 1
fi
