#!/usr/bin/env bash
# Installs the packages, builds, and runs every test: the test suite, the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# bounded fuzzing run over the song loader. --quick runs the suite only.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

./scripts/deps.sh
./scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
[ "$quick" -eq 1 ] && exit 0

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
