#!/usr/bin/env bash
# Table walk: MeterReadingSet against shapelib's DBF reader, side by side in
# one run, over a 60,000-row, 46-column table made by make_bench_table.py.
# Whole-process time with hyperfine, peak memory with /usr/bin/time -v, and
# the in-process time per walk from Google Benchmark.
# Usage: bench/table.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
# Targets: our time <= 0.25 x shapelib's, our peak memory < 16 MB.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
bench_setup table.bench.sh "$@"

ours=$(find_bin table_walk_bench)
peer=$(find_bin table_walk_shapelib)

table="$out/table_walk_60000.dbf"
bench_table "$table" --rows 60000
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

json="$out/table_walk.hyperfine.json"
hyperfine -N --warmup 3 --runs 30 --export-json "$json" \
  -n ravelink "$ours --once $table" -n shapelib "$peer $table" >"$out/table_walk.hyperfine.txt"

ours_kb=$(peak_kb "$ours" --once "$table")
peer_kb=$(peak_kb "$peer" "$table")

RAVELINK_BENCH_TABLE="$table" "$ours" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$out/table_walk.gbench.json" --benchmark_out_format=json >/dev/null

"$python" - "$json" "$out/table_walk.gbench.json" "$ours_kb" "$peer_kb" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours, peer = runs["ravelink"], runs["shapelib"]
ratio = ours["mean"] / peer["mean"]
gb = {b["name"]: b for b in json.load(open(sys.argv[2]))["benchmarks"]}
median = gb.get("BM_TableWalk_median")
ours_mb, peer_mb = int(sys.argv[3]) / 1024, int(sys.argv[4]) / 1024
print("whole process (hyperfine, mean +- sd of %d runs):" % len(ours["times"]))
print("  ravelink  %7.1f ms +- %.1f" % (ours["mean"] * 1e3, ours["stddev"] * 1e3))
print("  shapelib  %7.1f ms +- %.1f" % (peer["mean"] * 1e3, peer["stddev"] * 1e3))
print("  ratio     %7.3f   (target <= 0.25: %s)" % (ratio, "met" if ratio <= 0.25 else "MISSED"))
if median:
    print("in process (Google Benchmark, median of 5): %.1f ms per walk" % median["real_time"])
print("peak memory: ravelink %.1f MB (target < 16 MB: %s), shapelib %.1f MB"
      % (ours_mb, "met" if ours_mb < 16 else "MISSED", peer_mb))
PY
