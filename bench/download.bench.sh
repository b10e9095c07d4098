#!/usr/bin/env bash
# Download job: both passes, the section index and the two other work files,
# on the two 60,000-row tables of the set (9999 consumers of 1 to 11 rows in
# 4 sections, and each consumer in a section of its own), side by side with
# one shapelib walk of the same table and with the floor: two plain reading
# passes of the file (read_passes_floor). Interleaved whole-process runs,
# medians; peak memory with /usr/bin/time -v; the in-process time from
# Google Benchmark.
# Usage: bench/download.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
# Targets: the job <= 0.25 x one shapelib walk with 4 sections, <= 0.30 x
# with 9999; peak memory < 16 MB.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
bench_setup download.bench.sh "$@"

ours=$(find_bin download_bench)
peer=$(find_bin table_walk_shapelib)
floor=$(find_bin read_passes_floor)
bench_tables
work="$out/download_work"
rm -rf "$work"
mkdir -p "$work"
for t in "$table_sections4" "$table_sections9999"; do
  echo "$(basename "$t"): $(stat -c %s "$t") bytes; job: $("$ours" --once "$t" "$work")"
done

interleave --json "$out/download.interleave.json" \
  --case "job, 4 sections" "$ours --once $table_sections4 $work" \
  --case "job, 9999 sections" "$ours --once $table_sections9999 $work" \
  --case "shapelib walk" "$peer $table_sections4" \
  --case "shapelib walk, 9999-section table" "$peer $table_sections9999" \
  --case "floor: two reading passes" "$floor $table_sections4 2" \
  --ratio "download job, 4 sections" "job, 4 sections" "shapelib walk" 0.25 \
  --ratio "download job, 9999 sections" "job, 9999 sections" "shapelib walk, 9999-section table" 0.30 \
  --ratio "floor (two plain reading passes)" "floor: two reading passes" "shapelib walk" -

memory_row "download job, 4 sections" "$(peak_kb "$ours" --once "$table_sections4" "$work")" 16
memory_row "download job, 9999 sections" "$(peak_kb "$ours" --once "$table_sections9999" "$work")" 16

RAVELINK_BENCH_TABLE="$table_sections4" RAVELINK_BENCH_WORK_DIR="$work" "$ours" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$out/download.gbench.json" --benchmark_out_format=json >/dev/null
"$python" - "$out/download.gbench.json" <<'PY'
import json, sys
gb = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
median = gb.get("BM_DownloadJob_median")
if median:
    print("  in process (Google Benchmark, median of 5, 4 sections): %.1f ms per job"
          % median["real_time"])
PY
