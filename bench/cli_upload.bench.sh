#!/usr/bin/env bash
# `ravelink upload` over USB: the handheld (a device directory served by
# libh7720.so) holds its copy of the 60,000-row table and the 9999 records
# of a whole download, every one read; the upload copies both to the PC,
# puts the handheld's table in place of TABLE and merges the results into
# it. Side by side with shapelib writing the same ten fields of every row
# of a fresh copy of the table (merge_shapelib.c; the copy is not timed,
# and is flushed before the run so that no run writes out another's copy).
# Interleaved whole-process runs, medians.
# Usage: bench/cli_upload.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
# Target: <= 0.8 x shapelib writing the ten fields.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
bench_setup cli_upload.bench.sh "$@"

tool=$(find_bin ravelink)
prepare=$(find_bin merge_bench)
peer=$(find_bin merge_shapelib)

pristine="$out/merge_60000.dbf"
if [ ! -s "$pristine" ]; then
  "$python" "$here/make_merge_table.py" "$pristine" --rows 60000
fi
kdata="$out/merge_kdata.dat"
[ -s "$kdata" ] || TMPDIR="$out" "$prepare" --prepare "$pristine" "$kdata"
device="$out/upload_device"
work="$out/upload_work"
rm -rf "$device" "$work"
mkdir -p "$device"
mkdir -p -m 700 "$work"  # a work directory only its user may write
printf 'K1.760\0' >"$device/banben.dat"
cp "$kdata" "$device/kdata.dat"
cp "$pristine" "$device/DataBase.dbf"
export RAVELINK_UNATTENDED=abort

# The upload and the peer must leave the same table (apart from the date).
a="$out/upload_ours.dbf"
b="$out/upload_shapelib.dbf"
cp "$pristine" "$a"
cp "$pristine" "$b"
"$tool" upload --work-dir "$work" --device "$device" "$a"
"$peer" "$b" "$kdata" >/dev/null
if ! cmp -s <(tail -c +5 "$a") <(tail -c +5 "$b"); then
  echo "cli_upload.bench.sh: the tables differ after the upload" >&2
  exit 1
fi
echo "tables after the upload: identical"

interleave --json "$out/cli_upload.interleave.json" --runs 15 \
  --case "ravelink upload (USB)" "$tool upload --work-dir $work --device $device $a" \
  --prepare "sh -c 'cp $pristine $a && sync $a'" \
  --case "shapelib writing ten fields (upload)" "$peer $b $kdata" \
  --prepare "sh -c 'cp $pristine $b && sync $b'" \
  --ratio "ravelink upload over USB" "ravelink upload (USB)" "shapelib writing ten fields (upload)" 0.8
