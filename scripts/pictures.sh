#!/usr/bin/env bash
# Renders both songs and draws their pictures into docs/images/, printing
# each render's levels (peaks, clipping, DC offset, loudness, silences) on the way.
# VELMORA=path/to/velmora picks another build of the tool; the granular
# instrument reads the bank the build writes (VELMORA_BANK to name another).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
velmora="${VELMORA:-$root/build/tools/velmora}"
if [ ! -x "$velmora" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" -j"$(nproc)" --target velmora
fi
bank="${VELMORA_BANK:-$root/build/bank/drivers/gm.dls}"
bankOption=()
[ -f "$bank" ] && bankOption=(--bank "$bank")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$root/docs/images"
for song in velmora-compo velmora-final; do
  "$velmora" render "$root/songs/$song.bin" -o "$work/$song.wav" "${bankOption[@]}"
  "$velmora" picture "$work/$song.wav" -o "$root/docs/images/$song.png"
  echo "== $song"
  "$velmora" stats "$work/$song.wav" --song "$root/songs/$song.bin" --rows 128 "${bankOption[@]}"
done
