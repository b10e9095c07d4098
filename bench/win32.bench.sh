#!/usr/bin/env bash
# The download and the merge through Ravelink.dll under Wine, each beside
# the Linux tool's run of the same input:
#  - download: TxSendDataFromDbf over USB of the 60,000-row table whose 9999
#    consumers each have a section of their own, into an empty handheld,
#    beside `ravelink download`;
#  - merge: TxGetDataToDbf over USB, fetching the 9999 records of a whole
#    download, every one read (merge_bench --prepare), and merging them into
#    merge.bench.sh's 60,000-row table, beside `ravelink upload`. The
#    handheld is the one a download of that table left (its DataBase.dbf,
#    index.dat, tqdat.dat, banben.dat), with those records as its kdata.dat;
#    each call starts from a fresh copy of the table as downloaded. The
#    table after one DLL merge must equal the table after one Linux upload,
#    apart from the header's update date, or the script fails.
# Ravelink.dll is timed in one process by bench/win32_bench_host.cpp (CPU
# and wall time of each call after an untimed warm-up call; the mean over
# the calls, as Wine's process CPU clock ticks in 10 ms steps), so Wine's
# process and DLL start-up are not counted. The Linux tool's CPU time is its
# whole process (user + system from the rusage of os.wait4, median of the
# runs after an untimed warm-up run), less the CPU of `ravelink --version`
# (its start-up) measured the same way.
# Usage: bench/win32.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
#   RAVELINK_WIN32_BIN   the win32 build's bin/ (default build/win32/bin)
#   RAVELINK_BENCH_RUNS  calls / runs per side (default 9)
# Target: the DLL's CPU per download <= 1.25 x the Linux tool's (the merge
# row has none).
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
bench_setup win32.bench.sh "$@"

win_bin=${RAVELINK_WIN32_BIN:-$here/../build/win32/bin}
runs=${RAVELINK_BENCH_RUNS:-9}
if ! command -v wine >/dev/null || [ ! -x "$win_bin/ravelink_bench_host.exe" ]; then
  echo "win32.bench.sh: skipped (needs wine and the win32 build with ravelink_bench_host.exe in $win_bin)"
  exit 0
fi
win_bin=$(cd "$win_bin" && pwd)
tool=$(find_bin ravelink)
merge_bench=$(find_bin merge_bench)
bench_tables
table="$table_sections9999"
device="$out/win32_device"
merge_device="$out/win32_merge_device"
work="$out/win32_work"
prefix="$out/wine-prefix"
rm -rf "$device" "$merge_device" "$work"
mkdir -p "$device" "$merge_device"
mkdir -p -m 700 "$work"
printf 'K1.760\0' >"$device/banben.dat"
printf 'K1.760\0' >"$merge_device/banben.dat"

# Wine sees / as drive Z:.
winpath() { echo "Z:$1" | tr / '\\'; }
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$prefix/drive_c" ] || { env -u DISPLAY wineboot -i >/dev/null 2>&1; wineserver -w; }

# Runs the bench host: OUT_FILE DEVICE_DIR HOST_ARGS...; shows its lines.
run_host() {
  local host_out=$1 host_device=$2 status=0
  shift 2
  (cd "$win_bin" && env -u DISPLAY RAVELINK_UNATTENDED=abort \
     H7720_DEVICE_DIR="$(winpath "$host_device")" RAVELINK_WORK_DIR="$(winpath "$work")" \
     wine ./ravelink_bench_host.exe "$@") >"$host_out" || status=$?
  tr -d '\r' <"$host_out" | sed 's/^/  wine: /'
  if [ "$status" != 0 ]; then
    echo "win32.bench.sh: ravelink_bench_host.exe $1 failed (exit status $status;" \
      "every call must return 1)" >&2
    exit 1
  fi
}
# The host's mean CPU and wall per call, "CPU WALL" (ms).
host_mean() { tr -d '\r' <"$1" | awk '/^mean/ {print $3, $5}'; }

# The median CPU time (user + system, ms) of `runs` runs of a command, each
# after PREPARE (a shell command, untimed; empty for none), after one untimed
# warm-up run (interleave.py, one case): rusage_cpu_median PREPARE COMMAND...
# Fails when a run fails.
rusage_cpu_median() {
  local prepare=$1 json="$out/win32_linux.interleave.json"
  shift
  local args=(--runs "$runs" --warmup 1 --json "$json" --case linux "$(printf '%q ' "$@")")
  [ -z "$prepare" ] || args+=(--prepare "sh -c $(printf '%q' "$prepare")")
  "$python" "$here/interleave.py" "${args[@]}" >/dev/null
  "$python" -c 'import json, sys
print("%.1f" % (json.load(open(sys.argv[1]))["cpu_medians"]["linux"] * 1e3))' "$json"
}
export RAVELINK_UNATTENDED=abort
start_cpu=$(rusage_cpu_median "" "$tool" --version)
job_ms() { awk -v a="$1" -v b="$start_cpu" 'BEGIN { printf "%.1f", a - b }'; }
ratio_of() { awk -v w="$1" -v l="$2" 'BEGIN { printf "%.2f", w / l }'; }

# The download.
run_host "$out/win32_host.txt" "$device" download "$(winpath "$table")" "$(winpath "$device")" "$runs"
read -r wine_cpu wine_wall < <(host_mean "$out/win32_host.txt")
clear_device="rm -f $(printf '%q/kdata.dat %q/index.dat %q/tqdat.dat %q/DataBase.dbf' \
  "$device" "$device" "$device" "$device")"
linux_cpu=$(rusage_cpu_median "$clear_device" \
  "$tool" download --work-dir "$work" --device "$device" "$table")
linux_job=$(job_ms "$linux_cpu")
ratio=$(ratio_of "$wine_cpu" "$linux_job")
met=MISSED
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.25) }' && met=met
echo "  Linux ravelink download: $linux_cpu ms CPU, start-up $start_cpu ms: job $linux_job ms"
echo "  Ravelink.dll under Wine: $wine_cpu ms CPU (wall $wine_wall ms) per download, mean in" \
  "process: ratio $ratio (target <= 1.25: $met)"
printf 'download 9999 sections, CPU\tRavelink.dll (Wine), mean\t%s ms (wall %s ms)\tLinux ravelink download\t%s ms\t%s\t<= 1.25\t%s\n' \
  "$wine_cpu" "$wine_wall" "$linux_job" "$ratio" "$met" >>"$summary"

# The merge: merge.bench.sh's table and records.
pristine="$out/merge_60000.dbf"
if [ ! -s "$pristine" ]; then
  "$python" "$here/make_merge_table.py" "$pristine" --rows 60000
fi
kdata="$out/merge_kdata.dat"
TMPDIR="$out" "$merge_bench" --prepare "$pristine" "$kdata"
dll_table="$out/win32_merge_dll.dbf"
linux_table="$out/win32_merge_linux.dbf"
run_host "$out/win32_host_upload.txt" "$merge_device" upload "$(winpath "$dll_table")" \
  "$(winpath "$pristine")" "$(winpath "$merge_device")" "$(winpath "$kdata")" "$runs"
read -r wine_merge_cpu wine_merge_wall < <(host_mean "$out/win32_host_upload.txt")
fresh_table="rm -f $(printf '%q' "$linux_table.ravelink-backup") &&"
fresh_table+=" cp $(printf '%q %q' "$pristine" "$linux_table") && sync $(printf '%q' "$linux_table")"
linux_merge_cpu=$(rusage_cpu_median "$fresh_table" \
  "$tool" upload --quiet --work-dir "$work" --device "$merge_device" "$linux_table")
if cmp -s <(tail -c +5 "$dll_table") <(tail -c +5 "$linux_table"); then
  echo "  tables after the DLL's merge and the Linux upload: identical (apart from the update date)"
else
  echo "win32.bench.sh: the tables differ after the DLL's merge and the Linux upload" \
    "(first difference: $(cmp <(tail -c +5 "$dll_table") <(tail -c +5 "$linux_table") | head -1))" >&2
  exit 1
fi
linux_merge_job=$(job_ms "$linux_merge_cpu")
merge_ratio=$(ratio_of "$wine_merge_cpu" "$linux_merge_job")
echo "  Linux ravelink upload: $linux_merge_cpu ms CPU, start-up $start_cpu ms: job $linux_merge_job ms"
echo "  Ravelink.dll under Wine: $wine_merge_cpu ms CPU (wall $wine_merge_wall ms) per merge, mean" \
  "in process: ratio $merge_ratio"
printf 'merge of 9999 records, CPU\tRavelink.dll (Wine), mean\t%s ms (wall %s ms)\tLinux ravelink upload\t%s ms\t%s\t-\t-\n' \
  "$wine_merge_cpu" "$wine_merge_wall" "$linux_merge_job" "$merge_ratio" >>"$summary"
