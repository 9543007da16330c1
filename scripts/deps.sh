#!/usr/bin/env bash
# Installs the Debian packages needed to build and test.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config libgtest-dev libgmock-dev \
  libasound2-dev libgsm1-dev clang libclang-rt-14-dev sox libsox-fmt-all \
  pulseaudio pulseaudio-utils libasound2-plugins zlib1g-dev
