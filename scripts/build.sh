#!/usr/bin/env bash
# Configures and builds everything into build/. Arguments go to the configure
# step: scripts/test.sh passes -DVELMORA_WERROR=ON. Without it the build does
# not treat warnings as errors, so that a newer compiler's new warnings do not
# stop a user who only wants to render the song (scripts/render.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=OFF "$@" >/dev/null
cmake --build build -j"$(nproc)"
