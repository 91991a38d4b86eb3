#!/usr/bin/env bash
# The page at scale: builds the optimised executable in build-load, makes a results file of
# LISTINGS listings (default 100,000), starts the program on it and measures the page in Debian's
# chromium (bench/page_bench.mjs; RUNS runs, default 3). Takes the end-to-end tests' lock, since
# the program always tries port 47821 first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [[ ! -f build-load/build.ninja ]]; then
  cmake -S . -B build-load -G Ninja -DCMAKE_BUILD_TYPE=Release -DVNL_BENCH=ON >/dev/null
fi
cmake --build build-load --target varnolist make_results >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build-load/bench/make_results "${LISTINGS:-100000}" "$work/resultats.json" >/dev/null
cp build-load/src/varnolist "$work/"
exec 9>"${TMPDIR:-/tmp}/varnolist-e2e.lock"
flock 9
cd "$work"
VNL_NO_BROWSER=1 ./varnolist >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 300); do
  grep -q "listening on http://127.0.0.1:" varnolist.log 2>/dev/null && break
  sleep 0.1
done
port=$(grep -o "listening on http://127.0.0.1:[0-9]*" varnolist.log | head -1 | grep -o "[0-9]*$")
node "$root/bench/page_bench.mjs" "http://127.0.0.1:$port/"
