#!/usr/bin/env bash
# Installs the Debian packages needed to build and test, if any is missing:
# on a machine that has them all it changes nothing and needs no root.
set -euo pipefail
packages=(
  build-essential cmake pkg-config libgtest-dev libgmock-dev
  libasound2-dev libgsm1-dev clang clang-tidy libclang-rt-14-dev sox libsox-fmt-all
  pulseaudio pulseaudio-utils libasound2-plugins zlib1g-dev libebur128-dev libmpfr-dev libgmp-dev
)
missing=()
for package in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)"
  [ "$status" = installed ] || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "Installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
