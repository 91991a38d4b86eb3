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
# A workbook past Excel's row limit, as the export route writes it, read back part by part against
# the limits (EXPORT_LISTINGS, default 1,100,000; the file is removed afterwards).
echo "== export_scale"
listings=${EXPORT_LISTINGS:-1100000}
build-bench/bench/export_scale "$listings" build-bench/export-scale.xlsx
timer=()
[[ -x /usr/bin/time ]] && timer=(/usr/bin/time -f "  reading: %e s, peak %M KB")
"${timer[@]}" /usr/bin/python3 bench/check_export_limits.py build-bench/export-scale.xlsx "$listings"
rm -f build-bench/export-scale.xlsx
# The result store at scale beside its anchors (1,000,000 listings: ./scripts/scale.sh 1000000).
echo "== scale.sh"
RUNS=${RUNS:-3} ./scripts/scale.sh 1000 100000
