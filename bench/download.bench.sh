#!/usr/bin/env bash
# Download job: both passes, the section index and the two other work files,
# side by side with one shapelib walk of the same 60,000-row table (9999
# consumers of 1 to 11 rows, sections of up to 3000), made by
# make_bench_table.py. Whole-process time with hyperfine, peak memory with
# /usr/bin/time -v, and the in-process time from Google Benchmark.
# Usage: bench/download.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
# Targets: our time <= 0.5 x one shapelib walk, peak memory <= 32 MB.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
bench_setup download.bench.sh "$@"

ours=$(find_bin download_bench)
peer=$(find_bin table_walk_shapelib)

table="$out/table_walk_60000.dbf"
bench_table "$table" --rows 60000
work="$out/download_work"
rm -rf "$work"
mkdir -p "$work"
echo "table: $table ($(stat -c %s "$table") bytes)"
echo "job:      $("$ours" --once "$table" "$work")"
ls -l "$work"
echo "shapelib: $("$peer" "$table")"

json="$out/download.hyperfine.json"
hyperfine -N --warmup 3 --runs 30 --export-json "$json" \
  -n download "$ours --once $table $work" -n shapelib "$peer $table" >"$out/download.hyperfine.txt"

ours_kb=$(peak_kb "$ours" --once "$table" "$work")
peer_kb=$(peak_kb "$peer" "$table")

RAVELINK_BENCH_TABLE="$table" RAVELINK_BENCH_WORK_DIR="$work" "$ours" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$out/download.gbench.json" --benchmark_out_format=json >/dev/null

"$python" - "$json" "$out/download.gbench.json" "$ours_kb" "$peer_kb" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours, peer = runs["download"], runs["shapelib"]
ratio = ours["mean"] / peer["mean"]
gb = {b["name"]: b for b in json.load(open(sys.argv[2]))["benchmarks"]}
median = gb.get("BM_DownloadJob_median")
ours_mb, peer_mb = int(sys.argv[3]) / 1024, int(sys.argv[4]) / 1024
print("whole process (hyperfine, mean +- sd of %d runs):" % len(ours["times"]))
print("  download job    %7.1f ms +- %.1f" % (ours["mean"] * 1e3, ours["stddev"] * 1e3))
print("  shapelib walk   %7.1f ms +- %.1f" % (peer["mean"] * 1e3, peer["stddev"] * 1e3))
print("  ratio           %7.3f   (target <= 0.5: %s)" % (ratio, "met" if ratio <= 0.5 else "MISSED"))
if median:
    print("in process (Google Benchmark, median of 5): %.1f ms per job" % median["real_time"])
print("peak memory: download %.1f MB (target <= 32 MB: %s), shapelib %.1f MB"
      % (ours_mb, "met" if ours_mb <= 32 else "MISSED", peer_mb))
PY
