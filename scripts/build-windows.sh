#!/usr/bin/env bash
# Cross-builds the Windows x86-64 programs with mingw-w64 into BUILD_DIR
# (default build-windows/): velmora-compo.exe, velmora-final.exe and
# velmora.exe, linked statically so that they run on a bare Windows. Installs
# the Debian packages it needs when any is missing (the compiler, zlib for
# the tool, and wine, which runs them here). Checks that the programs import
# nothing but system DLLs.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build-windows}"

packages=(g++-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 cmake)
missing=()
for package in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)"
  [ "$status" = installed ] || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${@:2}" >/dev/null
cmake --build "$build_dir" -j"${VELMORA_JOBS:-$(nproc)}" --target velmora-compo velmora-final velmora

# What a bare Windows has: the kernel, the C runtime, the window system,
# DirectSound and the Audio Compression Manager.
system_dlls=" KERNEL32.dll msvcrt.dll USER32.dll DSOUND.dll MSACM32.dll "
for program in player/velmora-compo.exe player/velmora-final.exe tools/velmora.exe; do
  while read -r dll; do
    if [[ "$system_dlls" != *" $dll "* ]]; then
      echo "$build_dir/$program imports $dll, which Windows does not have" >&2
      exit 1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$build_dir/$program" | awk '/DLL Name:/ { print $3 }')
done
echo "Windows programs in $build_dir: player/velmora-compo.exe player/velmora-final.exe tools/velmora.exe"
