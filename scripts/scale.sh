#!/usr/bin/env bash
# The result store at scale: builds the optimised executable and the measuring tools in
# build-bench, then measures start-up, memory, a save, the first full feed and a poll at each
# size given (default 1,000, 100,000 and 1,000,000 listings) next to their anchors, Python's json
# module and `cp` then `sync`. RUNS (default 3) runs per size; the table shows the medians.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build-bench/build.ninja ]]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVNL_TESTS=OFF -DVNL_BENCH=ON >/dev/null
fi
cmake --build build-bench --target varnolist make_results store_scale >/dev/null
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1000 100000 1000000)
measure=(/usr/bin/python3 scripts/scale.py build-bench "${RUNS:-3}" "${sizes[@]}")
# The program always tries port 47821 first and hands over to whatever answers there. In a network
# namespace of its own (root only) it neither meets nor disturbs other instances on this machine;
# elsewhere the script takes the end-to-end tests' lock and waits for the port to be free.
if [[ $(id -u) == 0 ]] && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${measure[@]}"
fi
exec "${measure[@]}"
