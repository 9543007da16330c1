#!/usr/bin/env bash
# Installs the packages that are missing, builds, and runs every test: the
# test suite (which also checks that the engine takes no inexact function
# from the C maths library); clang-tidy over the sources (scripts/tidy.sh);
# the golden tests in a GCC Release build and in a Clang build (every build
# renders the same bytes); the Windows build's renders under wine and the
# 64-bit ARM build's under qemu (the competition version), compared with the
# Linux x86-64 build's; the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer; and a bounded fuzzing run over the song loader.
# The main, Release, Clang, Windows and ARM builds treat warnings as errors.
# --quick builds and runs the suite only.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

./scripts/deps.sh
./scripts/build.sh -DVELMORA_WERROR=ON
ctest --test-dir build --output-on-failure -j"$(nproc)"
[ "$quick" -eq 1 ] && exit 0

echo "== clang-tidy"
# Reads build/compile_commands.json; about five minutes on two cores.
./scripts/tidy.sh build

echo "== golden tests in a GCC Release build and a Clang build"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=ON >/dev/null
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
for dir in build-release build-clang; do
  cmake --build "$dir" -j"$(nproc)" --target velmora-golden
  ctest --test-dir "$dir" -L golden --output-on-failure -j"$(nproc)"
done

echo "== the Windows build under wine: the same bytes as build/"
# Cross-builds with mingw-w64 (installing it and wine when missing) into
# build-windows/, renders the stand-ins under wine in a prefix of its own and
# compares the files with the Linux build's.
./scripts/check-windows.sh build-windows build

echo "== 64-bit ARM: the competition version under qemu, byte for byte as on x86-64"
# The programs and the tool cross-built for aarch64 (warnings as errors); the
# shorter song rendered once under qemu-user, some 20 times slower than
# natively (scripts/compare-aarch64.sh alone renders both).
./scripts/build-aarch64.sh build-aarch64 velmora velmora-compo velmora-final -- -DVELMORA_WERROR=ON \
  -DBUILD_TESTING=OFF
VELMORA_ARM_SONGS=velmora-compo ./scripts/compare-aarch64.sh build-aarch64 build

echo "== test suite under the sanitizers"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"

echo "== fuzzing the song loader"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target velmora-fuzz-song velmora-fuzz-seeds
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
build-fuzz/tests/fuzz/velmora-fuzz-seeds "$corpus"
build-fuzz/tests/fuzz/velmora-fuzz-song -max_total_time="${VELMORA_FUZZ_SECONDS:-60}" -rss_limit_mb=4096 \
  -max_len=65536 -timeout=30 -print_final_stats=1 "$corpus"
echo "fuzzing: no crash"
