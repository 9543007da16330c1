#!/usr/bin/env bash
# Renders both songs with the 64-bit ARM programs under qemu-user and with the
# x86-64 velmora tool, and compares the WAV files byte for byte:
#
#   scripts/compare-aarch64.sh ARM_BUILD_DIR [X86_BUILD_DIR]
#
# ARM_BUILD_DIR is a build of scripts/build-aarch64.sh (velmora-compo and
# velmora-final); X86_BUILD_DIR (default build/) holds the x86-64 velmora
# tool and the bank file. Both renders read that bank. On a difference it
# names the first differing sample. Exits 1 if a song differs. A render under
# qemu takes some five to seven minutes on two cores.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ "$1" = --help ]; then
  echo "usage: scripts/compare-aarch64.sh ARM_BUILD_DIR [X86_BUILD_DIR]" >&2
  exit 2
fi
for dir in "$1" "${2:-$root/build}"; do
  if [ ! -d "$dir" ]; then
    echo "compare-aarch64.sh: $dir: no such build directory" >&2
    exit 1
  fi
done
arm="$(cd "$1" && pwd)"
x86="$(cd "${2:-$root/build}" && pwd)"
bank="$x86/bank/drivers/gm.dls"
for file in "$x86/tools/velmora" "$bank" "$arm/player/velmora-compo" "$arm/player/velmora-final"; do
  if [ ! -f "$file" ]; then
    echo "compare-aarch64.sh: $file: not built" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The first differing byte of two WAV files as a sample: frame, channel,
# time, and both values.
describe_difference() {
  local offset="$1" first="$2" second="$3"
  if [ "$offset" -le 44 ]; then
    echo "  the headers differ (byte $offset)"
    return
  fi
  local sample=$(((offset - 45) / 2))
  local frame=$((sample / 2))
  local channel=left
  [ $((sample % 2)) -eq 1 ] && channel=right
  local value_at=$((44 + 2 * sample))
  local a b
  a="$(od -An -t d2 -j "$value_at" -N 2 "$first" | tr -d ' ')"
  b="$(od -An -t d2 -j "$value_at" -N 2 "$second" | tr -d ' ')"
  echo "  first difference: frame $frame ($(awk "BEGIN { printf \"%.3f\", $frame / 44100 }") s), $channel: x86-64 $a, aarch64 $b"
}

status=0
# VELMORA_ARM_SONGS narrows the list (CI renders the shorter song only).
for song in ${VELMORA_ARM_SONGS:-velmora-compo velmora-final}; do
  case "$song" in
    velmora-compo) wav="marnek_-_velmora_(compo_version).wav" ;;
    velmora-final) wav="marnek_-_velmora.wav" ;;
  esac
  "$x86/tools/velmora" render "$root/songs/$song.bin" -o "$work/x86.wav" --bank "$bank"
  mkdir -p "$work/arm"
  start=$SECONDS
  (cd "$work/arm" && VELMORA_SYSTEM_DIR="$x86/bank" qemu-aarch64 "$arm/player/$song" -render >/dev/null)
  seconds=$((SECONDS - start))
  if difference="$(cmp "$work/x86.wav" "$work/arm/$wav" 2>&1)"; then
    echo "$song: aarch64 under qemu (${seconds} s) renders the same bytes as x86-64"
  else
    echo "$song: aarch64 under qemu (${seconds} s) renders other bytes than x86-64"
    offset="$(echo "$difference" | sed -n 's/.* differ: byte \([0-9]*\),.*/\1/p')"
    if [ -n "$offset" ]; then
      describe_difference "$offset" "$work/x86.wav" "$work/arm/$wav"
    else
      echo "  $difference"
    fi
    status=1
  fi
  rm -f "$work/x86.wav" "$work/arm/$wav"
done
exit "$status"
