#!/usr/bin/env bash
# Cross-builds the Windows programs (scripts/build-windows.sh) and checks,
# under wine, that they write the same bytes as the Linux build: the
# programs' -render (reading the bank from the Windows system directory) and
# velmora render (with --bank). The Linux build must exist (default build/).
#   scripts/check-windows.sh [WINDOWS_BUILD_DIR [LINUX_BUILD_DIR]]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
windows_build="$(realpath -m "${1:-build-windows}")"
linux_build="$(realpath -m "${2:-build}")"

./scripts/build-windows.sh "$windows_build" -DVELMORA_WERROR=ON

work="$(mktemp -d)"
# A prefix of our own, made on first start, quiet.
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's server writes its registry files as it shuts down: stop it and
# wait for it before the prefix is removed.
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
wine wineboot -i >/dev/null 2>&1
system32="$WINEPREFIX/drive_c/windows/system32"
mkdir -p "$system32/drivers"
cp "$linux_build/bank/drivers/gm.dls" "$system32/drivers/gm.dls"

same() {
  if cmp "$1" "$2"; then
    echo "same bytes: $3"
  else
    echo "Windows and Linux builds differ: $3" >&2
    exit 1
  fi
}

mkdir -p "$work/linux" "$work/windows"
(cd "$work/linux" && VELMORA_SYSTEM_DIR="$linux_build/bank" "$linux_build/player/velmora-compo" -render >/dev/null)
(cd "$work/windows" && env -u VELMORA_SYSTEM_DIR wine "$windows_build/player/velmora-compo.exe" -render >/dev/null)
same "$work/linux/marnek_-_velmora_(compo_version).wav" "$work/windows/marnek_-_velmora_(compo_version).wav" \
  "velmora-compo -render"

"$linux_build/tools/velmora" render "$root/songs/velmora-final.bin" --bank "$linux_build/bank/drivers/gm.dls" \
  -o "$work/linux/final.wav" 2>/dev/null
wine "$windows_build/tools/velmora.exe" render "$root/songs/velmora-final.bin" \
  --bank "$linux_build/bank/drivers/gm.dls" -o "$work/windows/final.wav" 2>"$work/windows/render.err"
if [ -s "$work/windows/render.err" ]; then
  cat "$work/windows/render.err" >&2
  exit 1
fi
same "$work/linux/final.wav" "$work/windows/final.wav" "velmora render songs/velmora-final.bin"
wine "$windows_build/tools/velmora.exe" info "$root/songs/velmora-final.bin" | grep '^samples:'
