#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target sonvexa
exec ./build/bin/sonvexa "$@"
