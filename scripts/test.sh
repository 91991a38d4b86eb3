#!/usr/bin/env bash
# Installs what is missing, cross-builds the Windows executable, builds everything else with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test: the Linux ones and the
# Windows executable's smoke test under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --windows

./scripts/build-windows.sh

build=build-test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVNL_SANITIZE=ON \
  -DVNL_WINDOWS_EXE="$PWD/build-windows/src/varnolist.exe" >/dev/null
cmake --build "$build"

# The keyword file must match the per-language tables it is generated from.
python3 scripts/keywords/build.py --check

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
