#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (folder build-fuzz, ccache when present) and runs
# each one for a bounded time on a temporary copy of its seed corpus, two at a time. Prints per
# target the executions, the coverage (cov and ft of libFuzzer's last report), the slowest input's
# time in seconds, the peak memory and any finding;
# exits non-zero on any crash, sanitizer report, failed check, time-out or memory overrun. The
# inputs behind findings are kept in build-fuzz/findings/<target>/.
#
#   scripts/fuzz.sh [seconds-per-target]   (default 30)
#
# VNL_FUZZ_JOBS: targets run side by side (default 2). VNL_FUZZ_ONLY: a space-separated list of
# targets to run instead of all.
set -euo pipefail

seconds=${1:-30}
jobs=${VNL_FUZZ_JOBS:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz

# name, longest input (bytes), dictionary (fuzz/dict/<name>.dict, or -)
targets=(
  "gelbeseiten 16384 html"
  "gelbeseiten_load_more 16384 json"
  "herold 16384 json"
  "qwik_state 8192 json"
  "pagesjaunes 16384 html"
  "eniro 16384 html"
  "pagesdor 16384 html"
  "editus 16384 html"
  "searchch 16384 xml"
  "vrisko 16384 html"
  "zllv 16384 html"
  "lt1551 16384 html"
  "overpass 16384 json"
  "nominatim 4096 json"
  "jsonld 16384 html"
  "html_text 4096 html"
  "b64 1024 -"
  "email_finder 8192 html"
  "url 1024 url"
  "gzip 8192 -"
  "results_file 8192 json"
  "settings 1024 json"
  "dictionary 4096 json"
  "job_request 2048 json"
  "csv_table 4096 -"
  "version_document 4096 json"
)
if [[ -n "${VNL_FUZZ_ONLY:-}" ]]; then
  chosen=()
  for t in "${targets[@]}"; do
    for only in $VNL_FUZZ_ONLY; do [[ "${t%% *}" == "$only" ]] && chosen+=("$t"); done
  done
  targets=("${chosen[@]}")
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
start=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_COMPILER=clang++ \
  -DVNL_FUZZ=ON -DVNL_TESTS=OFF -DVNL_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz
echo "fuzz build: $((SECONDS - start)) s"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=$build/findings
rm -rf "$findings"

# Runs one target in its own folder of $work; libFuzzer's output goes to its log.
run_target() {
  local name=$1 max_len=$2 dict=$3
  local dir=$work/$name
  mkdir -p "$dir/corpus" "$dir/artifacts"
  [[ -d "$root/fuzz/corpus/$name" ]] && cp -R "$root/fuzz/corpus/$name/." "$dir/corpus/"
  local target fixture
  while read -r target fixture; do
    [[ "$target" == "$name" ]] && cp "$root/tests/fixtures/$fixture" "$dir/corpus/"
  done < <(grep -v '^#' "$root/fuzz/fixture_seeds.txt")
  local args=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
              -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
  [[ "$dict" != - ]] && args+=(-dict="$root/fuzz/dict/$dict.dict")
  local rc=0
  (cd "$dir" && UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz/fuzz_$name" "${args[@]}" corpus) \
    >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

start=$SECONDS
running=0
for t in "${targets[@]}"; do
  read -r name max_len dict <<<"$t"
  if [[ $running -ge $jobs ]]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$name" "$max_len" "$dict" &
  running=$((running + 1))
done
wait || true
elapsed=$((SECONDS - start))

failed=0
printf '%-24s %12s %8s %8s %8s %8s  %s\n' target executions cov ft slowest rss_mb result
for t in "${targets[@]}"; do
  read -r name _ _ <<<"$t"
  dir=$work/$name
  log=$dir/log
  rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$log" | tail -n 1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
  # The last status line ("#1234 DONE cov: 56 ft: 78 ..." or a pulse) carries the final coverage.
  status=$(grep -E '^#[0-9]+.*cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$status")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$status")
  result=ok
  if [[ "$rc" != 0 ]] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|fuzz check failed' "$log" ||
     compgen -G "$dir/artifacts/*" >/dev/null; then
    failed=1
    result="FAILED (exit $rc): $(grep -m 1 -E 'SUMMARY:|ERROR:|fuzz check failed|runtime error:' "$log" || echo 'see log')"
    mkdir -p "$findings/$name"
    cp "$log" "$findings/$name/log"
    cp -R "$dir/artifacts/." "$findings/$name/" 2>/dev/null || true
  fi
  printf '%-24s %12s %8s %8s %8s %8s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${slowest:-?}" \
    "${rss:-?}" "$result"
done
echo "fuzz run: ${#targets[@]} targets, $seconds s each, $jobs at a time: $elapsed s"
if [[ $failed -ne 0 ]]; then
  echo "findings kept in $findings"
  exit 1
fi
