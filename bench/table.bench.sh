#!/usr/bin/env bash
# Table walk: MeterReadingSet against shapelib's DBF reader, side by side in
# one run, over a 60,000-row, 46-column table made by make_bench_table.py.
# Interleaved whole-process runs (medians), peak memory with /usr/bin/time -v,
# and the in-process time per walk from Google Benchmark.
# Usage: bench/table.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
# Targets: our time <= 0.25 x shapelib's, our peak memory < 16 MB.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
bench_setup table.bench.sh "$@"

ours=$(find_bin table_walk_bench)
peer=$(find_bin table_walk_shapelib)

bench_tables
table="$table_sections4"
echo "table: $table ($(stat -c %s "$table") bytes)"

# Both walks must see the same rows and values.
a=$("$ours" --once "$table")
b=$("$peer" "$table")
echo "ours:     $a"
echo "shapelib: $b"
if [ "$a" != "$b" ]; then
  echo "table.bench.sh: the two walks disagree" >&2
  exit 1
fi

interleave --json "$out/table_walk.interleave.json" \
  --case "table walk" "$ours --once $table" --case "shapelib walk (table)" "$peer $table" \
  --ratio "table walk (MeterReadingSet)" "table walk" "shapelib walk (table)" 0.25
memory_row "table walk" "$(peak_kb "$ours" --once "$table")" 16

RAVELINK_BENCH_TABLE="$table" "$ours" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$out/table_walk.gbench.json" --benchmark_out_format=json >/dev/null
"$python" - "$out/table_walk.gbench.json" <<'PY'
import json, sys
gb = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
median = gb.get("BM_TableWalk_median")
if median:
    print("  in process (Google Benchmark, median of 5): %.1f ms per walk" % median["real_time"])
PY
