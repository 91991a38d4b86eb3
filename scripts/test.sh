#!/usr/bin/env bash
# Installs what is missing, cross-builds the Windows executable, builds everything else with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test: the Linux ones and the
# Windows executable's smoke test under Wine. Then the optimised program under load, the downloads
# (scripts/package.sh) tried under Wine and with dpkg, the job, e-mail pass, feed, save and API
# tests under ThreadSanitizer, and every fuzz target for 30 s.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --windows

# Each phase's time goes to the output, to keep the whole run within its budget.
started=$SECONDS
phase() { echo "== $1 (at $((SECONDS - started)) s)"; }

phase "Windows executable"
./scripts/build-windows.sh

# Sanitizer reports need file and line only: line tables (-g1) build in about half the time of
# full debug information.
# The downloads' tests (label "packages") try the packages of this version in dist/ and, for the
# upgrade, the same packages stamped with the next version in build-package/newer.
version=$(sed -n 's/.*kAppVersion = "\([^"]*\)".*/\1/p' src/core/version.h)
newer=${version%.*}.$((${version##*.} + 1))

phase "sanitizer build"
build=build-test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DVNL_SANITIZE=ON -DVNL_BENCH=OFF -DVNL_WINDOWS_EXE="$PWD/build-windows/src/varnolist.exe" \
  -DVNL_PACKAGES_DIR="$PWD/dist" -DVNL_NEWER_PACKAGES_DIR="$PWD/build-package/newer" \
  -DVNL_NEWER_PACKAGE_VERSION="$newer" >/dev/null
cmake --build "$build"

# The keyword file must match the per-language tables it is generated from.
python3 scripts/keywords/build.py --check

phase "tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE packages

# The optimised program under load, in its own tree, where the benchmarks are built as well so
# that they keep compiling.
phase "load"
./scripts/load.sh
cmake --build build-load --target benches

# After the optimised tree: the Debian package's program shares its compiled files through the
# compiler cache.
phase "packages"
./scripts/package.sh
VNL_DIST="$PWD/build-package/newer" ./scripts/package.sh "$newer" >/dev/null
ctest --test-dir "$build" --output-on-failure -L packages

phase "ThreadSanitizer"
./scripts/tsan.sh

phase "fuzzing"
./scripts/fuzz.sh 30
phase "done"
