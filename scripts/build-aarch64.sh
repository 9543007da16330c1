#!/usr/bin/env bash
# Cross-builds for 64-bit ARM Linux (aarch64) into BUILD_DIR, to run there or
# here under qemu-user:
#
#   scripts/build-aarch64.sh BUILD_DIR [TARGET...] [-- CMAKE_OPTION...]
#
# Installs what is missing from Debian first: the cross compiler, qemu-user,
# and the arm64 libraries the programs link (Debian multiarch). Without
# TARGETs it builds velmora, velmora-compo and velmora-final; `velmora-golden`
# builds the golden test programs too, which ctest then runs under qemu
# (ctest --test-dir BUILD_DIR -L golden). Run a program with
#
#   qemu-aarch64 BUILD_DIR/tools/velmora render SONG
#
# qemu then runs multiarch's arm64 loader and C library, which this installs;
# `-L /usr/aarch64-linux-gnu` would pair the cross tree's loader with them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ] || [ "$1" = --help ]; then
  echo "usage: scripts/build-aarch64.sh BUILD_DIR [TARGET...] [-- CMAKE_OPTION...]" >&2
  exit 2
fi
build="$1"
shift
targets=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  targets+=("$1")
  shift
done
[ "${1:-}" = -- ] && shift
[ "${#targets[@]}" -eq 0 ] && targets=(velmora velmora-compo velmora-final)

# Host tools, then the arm64 libraries (headers included) the build finds
# with find_package and pkg-config, and the C++ runtime the programs load
# under qemu. libebur128 is for the tool's stats command; GoogleTest, MPFR
# and GMP for the test programs.
host_packages=(g++-aarch64-linux-gnu qemu-user cmake pkg-config)
target_packages=(libasound2-dev:arm64 libgsm1-dev:arm64 zlib1g-dev:arm64 libebur128-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64 libmpfr-dev:arm64 libgmp-dev:arm64 libstdc++6:arm64)
missing=()
for package in "${host_packages[@]}" "${target_packages[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)"
  [ "$status" = installed ] || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
  fi
  # Other jobs on the machine may hold the package lock for a while.
  apt=(apt-get -o DPkg::Lock::Timeout=600)
  [ -n "$SUDO" ] && apt=("$SUDO" "${apt[@]}")
  "${apt[@]}" update
  "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "${targets[@]}"
