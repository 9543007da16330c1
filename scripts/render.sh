#!/usr/bin/env bash
# Installs the packages, builds, installs the bank file, and renders the song to a WAV file in the current directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
# The bank file of the granular instrument goes where the programs look for it.
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO cmake --install "$root/build" >/dev/null
"$root/build/player/velmora-final" -render
