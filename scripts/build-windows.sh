#!/usr/bin/env bash
# Cross-builds the Windows program, build-windows/src/varnolist.exe: one static x86-64 executable
# with the web files embedded. Installs what is missing, builds the outside libraries once into a
# cache outside the clone (scripts/windows/build-libs.sh), then the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --windows
prefix=$(./scripts/windows/build-libs.sh | tail -1)
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVNL_TESTS=OFF -DVNL_BENCH=OFF -DVNL_WINDOWS_PREFIX="$prefix" >/dev/null
cmake --build build-windows --target varnolist
echo "built $PWD/build-windows/src/varnolist.exe ($(stat -c %s build-windows/src/varnolist.exe) bytes)"
