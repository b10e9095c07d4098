#!/usr/bin/env bash
# Merge: the 9999 records of a whole download, every one read, merged into
# the 60,000-row table, side by side with a shapelib program that writes the
# same ten fields of every row (merge_shapelib.c). The table is made by
# make_merge_table.py (make_bench_table.py's table with THIS_YMD wide enough
# for the date text); each timed run starts from a fresh copy of it (the copy
# is not timed, and is on the disk before the run starts). Interleaved
# whole-process runs, medians; peak memory.
# Usage: bench/merge.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
# Targets: our time <= 0.40 x shapelib's; peak memory < 16 MB.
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
  echo "tables after the merge: identical"
else
  echo "merge.bench.sh: the tables differ after the merge (first difference:" \
    "$(cmp <(tail -c +5 "$a") <(tail -c +5 "$b") | head -1))" >&2
  exit 1
fi

# Each fresh copy is flushed before its timed run: the merge flushes the
# table it wrote, and must not pay for writing out the untimed copy too.
interleave --json "$out/merge.interleave.json" --runs 15 \
  --case "merge" "$ours --once $a $kdata" --prepare "sh -c 'cp $pristine $a && sync $a'" \
  --case "shapelib writing ten fields" "$peer $b $kdata" \
  --prepare "sh -c 'cp $pristine $b && sync $b'" \
  --ratio "merge of 9999 records" "merge" "shapelib writing ten fields" 0.40

cp "$pristine" "$a"
memory_row "merge of 9999 records" "$(peak_kb "$ours" --once "$a" "$kdata")" 16

RAVELINK_BENCH_TABLE="$pristine" RAVELINK_BENCH_KDATA="$kdata" RAVELINK_BENCH_WORK_DIR="$out" \
  "$ours" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$out/merge.gbench.json" \
  --benchmark_out_format=json >/dev/null
"$python" - "$out/merge.gbench.json" <<'PY'
import json, sys
gb = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
median = gb.get("BM_Merge_median")
if median:
    print("  in process (Google Benchmark, median of 5): %.1f ms per merge" % median["real_time"])
PY
