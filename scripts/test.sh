#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test, and syntax-checks the Windows platform layer with the mingw-w64 cross compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=build-test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVNL_SANITIZE=ON >/dev/null
cmake --build "$build"

./scripts/check-windows.sh
# The keyword file must match the per-language tables it is generated from.
python3 scripts/keywords/build.py --check

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
