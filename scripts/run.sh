#!/usr/bin/env bash
# Installs what is missing, builds the optimised program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVNL_TESTS=OFF -DVNL_BENCH=OFF >/dev/null
cmake --build build --target varnolist
exec ./build/src/varnolist
