#!/usr/bin/env bash
# `ravelink download` of the 60,000-row table whose 9999 consumers each have
# a section of their own, into an empty handheld (a device directory that
# holds only banben.dat "K1.760\0", so no file is replaced: replacing one
# pauses 500 ms, as the handheld needs), side by side with `cp` of the table
# into the same directory followed by `sync` of the copy, and with one
# shapelib walk of the table. Interleaved whole-process runs, medians; one
# run over a device that already holds the files is timed too.
# Usage: bench/cli_download.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
# Target: <= 2 x cp + sync.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
bench_setup cli_download.bench.sh "$@"

tool=$(find_bin ravelink)
peer=$(find_bin table_walk_shapelib)
bench_tables
table="$table_sections9999"
device="$out/cli_device"
work="$out/cli_work"
rm -rf "$device" "$work"
mkdir -p "$device"
mkdir -p -m 700 "$work"  # a work directory only its user may write
printf 'K1.760\0' >"$device/banben.dat"
export RAVELINK_UNATTENDED=abort
clean="rm -f $device/kdata.dat $device/index.dat $device/tqdat.dat $device/DataBase.dbf $device/copy.dbf"

"$tool" download --work-dir "$work" --device "$device" "$table"
echo "device after one download:"; ls -l "$device"
if [ -n "$(ls -A "$work")" ]; then echo "cli_download.bench.sh: work files left" >&2; exit 1; fi

interleave --json "$out/cli_download.interleave.json" --runs 15 \
  --case "ravelink download" "$tool download --work-dir $work --device $device $table" \
  --prepare "$clean" \
  --case "cp + sync of the table" "sh -c 'cp $table $device/copy.dbf && sync $device/copy.dbf'" \
  --prepare "$clean" \
  --case "shapelib walk (download)" "$peer $table" \
  --ratio "ravelink download, empty handheld" "ravelink download" "cp + sync of the table" 2 \
  --ratio "ravelink download vs one walk" "ravelink download" "shapelib walk (download)" -

$clean
"$tool" download --work-dir "$work" --device "$device" "$table"  # the files are there now
replace_s=$( { /usr/bin/time -f '%e' "$tool" download --work-dir "$work" --device "$device" "$table"; } 2>&1 | tail -1)
echo "  replacing the four files already on the device: $replace_s s (4 x 500 ms pause included)"
