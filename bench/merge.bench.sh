#!/usr/bin/env bash
# Merge: the 9999 records of a whole download, every one read, merged into
# the 60,000-row table, side by side with a shapelib program that writes the
# same ten fields of every row (merge_shapelib.c). The table is made by
# make_merge_table.py (make_bench_table.py's table with THIS_YMD wide enough
# for the date text); each timed run starts from a fresh copy of it.
# Usage: bench/merge.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
# Target: our time <= 0.8 x shapelib's.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
bench_setup merge.bench.sh "$@"

ours=$(find_bin merge_bench)
peer=$(find_bin merge_shapelib)

pristine="$out/merge_60000.dbf"
if [ ! -s "$pristine" ]; then
  "$python" "$here/make_merge_table.py" "$pristine" --rows 60000
fi
kdata="$out/merge_kdata.dat"
export TMPDIR="$out"
"$ours" --prepare "$pristine" "$kdata"
echo "table: $pristine ($(stat -c %s "$pristine") bytes), records: $(( $(stat -c %s "$kdata") / 619 ))"

# Both must leave the same table (apart from the header's update date).
a="$out/merge_ours.dbf"
b="$out/merge_shapelib.dbf"
cp "$pristine" "$a"
cp "$pristine" "$b"
"$ours" --once "$a" "$kdata"
echo "shapelib: $("$peer" "$b" "$kdata")"
if cmp -s <(tail -c +5 "$a") <(tail -c +5 "$b"); then
  same="identical"
else
  same="DIFFERENT (first difference: $(cmp <(tail -c +5 "$a") <(tail -c +5 "$b") | head -1))"
fi
echo "tables after the merge: $same"

json="$out/merge.hyperfine.json"
hyperfine -N --warmup 2 --runs 20 --export-json "$json" \
  --prepare "cp $pristine $a" -n merge "$ours --once $a $kdata" \
  --prepare "cp $pristine $b" -n shapelib "$peer $b $kdata" >"$out/merge.hyperfine.txt"

RAVELINK_BENCH_TABLE="$pristine" RAVELINK_BENCH_KDATA="$kdata" RAVELINK_BENCH_WORK_DIR="$out" \
  "$ours" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$out/merge.gbench.json" \
  --benchmark_out_format=json >/dev/null

"$python" - "$json" "$out/merge.gbench.json" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours, peer = runs["merge"], runs["shapelib"]
ratio = ours["mean"] / peer["mean"]
gb = {b["name"]: b for b in json.load(open(sys.argv[2]))["benchmarks"]}
median = gb.get("BM_Merge_median")
print("whole process (hyperfine, mean +- sd of %d runs, fresh table each run):" % len(ours["times"]))
print("  merge     %7.1f ms +- %.1f" % (ours["mean"] * 1e3, ours["stddev"] * 1e3))
print("  shapelib  %7.1f ms +- %.1f" % (peer["mean"] * 1e3, peer["stddev"] * 1e3))
print("  ratio     %7.3f   (target <= 0.8: %s)" % (ratio, "met" if ratio <= 0.8 else "MISSED"))
if median:
    print("in process (Google Benchmark, median of 5): %.1f ms per merge" % median["real_time"])
PY
