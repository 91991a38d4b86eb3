#!/usr/bin/env bash
# Builds the benchmarks optimised, without sanitizers, and runs each of them.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVNL_TESTS=OFF -DVNL_BENCH=ON >/dev/null
cmake --build build-bench
for b in build-bench/bench/*_bench; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
# The exports' reference: the same rows written by Python's csv module and openpyxl.
if /usr/bin/python3 -c "import openpyxl" 2>/dev/null; then
  echo "== export_reference.py"
  /usr/bin/python3 bench/export_reference.py
fi
# The result store at scale beside its anchors (1,000,000 listings: ./scripts/scale.sh 1000000).
echo "== scale.sh"
RUNS=${RUNS:-3} ./scripts/scale.sh 1000 100000
