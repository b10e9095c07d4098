#!/usr/bin/env bash
# `ravelink download` of the 60,000-row table into a device directory
# (H7720_DEVICE_DIR holding banben.dat "K1.760\0"), whole process with
# hyperfine, side by side with `cp` of the table file into the same
# directory. Each run starts from a device without the four work files, so
# none is replaced (replacing a file pauses 500 ms, as the handheld needs);
# one run over a device that already holds them is timed too.
# Usage: bench/cli_download.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
bench_setup cli_download.bench.sh "$@"

tool="$build/bin/ravelink"
[ -x "$tool" ] || { echo "cli_download.bench.sh: $tool not built" >&2; exit 1; }

table="$out/table_walk_60000.dbf"
bench_table "$table" --rows 60000
device="$out/cli_device"
work="$out/cli_work"
rm -rf "$device" "$work"
mkdir -p "$device" "$work"
printf 'K1.760\0' >"$device/banben.dat"
export RAVELINK_UNATTENDED=abort
clean="rm -f $device/kdata.dat $device/index.dat $device/tqdat.dat $device/DataBase.dbf $device/copy.dbf"

"$tool" download --work-dir "$work" --device "$device" "$table"
echo "device after one download:"; ls -l "$device"
if [ -n "$(ls -A "$work")" ]; then echo "cli_download.bench.sh: work files left" >&2; exit 1; fi

json="$out/cli_download.hyperfine.json"
hyperfine -N --warmup 2 --runs 20 --export-json "$json" \
  --prepare "$clean" -n "ravelink download" \
  "$tool download --work-dir $work --device $device $table" \
  --prepare "$clean" -n cp "cp $table $device/copy.dbf" >"$out/cli_download.hyperfine.txt"

"$tool" download --work-dir "$work" --device "$device" "$table"  # the files are there now
replace_ms=$( { /usr/bin/time -f '%e' "$tool" download --work-dir "$work" --device "$device" "$table"; } 2>&1 | tail -1)

"$python" - "$json" "$replace_ms" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours, peer = runs["ravelink download"], runs["cp"]
print("whole process (hyperfine, mean +- sd of %d runs, new files on the device):" % len(ours["times"]))
print("  ravelink download  %7.1f ms +- %.1f" % (ours["mean"] * 1e3, ours["stddev"] * 1e3))
print("  cp of the table    %7.1f ms +- %.1f" % (peer["mean"] * 1e3, peer["stddev"] * 1e3))
print("  ratio              %7.2f" % (ours["mean"] / peer["mean"]))
print("replacing the four files already on the device: %.2f s (4 x 500 ms pause included)"
      % float(sys.argv[2]))
PY
