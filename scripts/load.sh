#!/usr/bin/env bash
# The program under load: builds the optimised executable and the load run in build-load, then
# runs it (100,000 stored results, 50 polling clients, a running job and exports, 60 s) and prints
# its figures. VNL_LOAD_RESULTS, VNL_LOAD_CLIENTS and VNL_LOAD_SECONDS change the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-load
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVNL_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build "$build" --target load_test
"$build/tests/load_test"
