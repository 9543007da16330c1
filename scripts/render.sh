#!/usr/bin/env bash
# Installs the packages, builds, and renders the song to a WAV file in the current directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
"$root/build/player/velmora-final" -render
