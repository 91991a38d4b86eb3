#!/usr/bin/env bash
# Builds the job, e-mail pass, feed, save and API tests with ThreadSanitizer and runs them; any data race or
# lock-order report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tsan
targets=(jobs_store_test jobs_runner_test jobs_enrich_test app_test)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DVNL_TSAN=ON -DVNL_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
for t in "${targets[@]}"; do
  echo "== $t"
  "$build/tests/$t"
done
