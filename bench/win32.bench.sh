#!/usr/bin/env bash
# The download through Ravelink.dll under Wine, beside the Linux
# `ravelink download` of the same table (the 60,000-row table whose 9999
# consumers each have a section of their own, into an empty handheld).
# Ravelink.dll is timed in one process by bench/win32_bench_host.cpp (CPU
# time of each call after a warm-up call), so Wine's process and DLL
# start-up are not counted; the Linux tool's CPU time is its whole process
# (user + system, /usr/bin/time), less the CPU of `ravelink --version`
# (its start-up).
# Usage: bench/win32.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
#   RAVELINK_WIN32_BIN   the win32 build's bin/ (default build/win32/bin)
#   RAVELINK_BENCH_RUNS  calls / runs per side (default 9)
# Target: the DLL's CPU per download <= 1.25 x the Linux tool's.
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
bench_tables
table="$table_sections9999"
device="$out/win32_device"
work="$out/win32_work"
prefix="$out/wine-prefix"
rm -rf "$device" "$work"
mkdir -p "$device"
mkdir -p -m 700 "$work"
printf 'K1.760\0' >"$device/banben.dat"

# Wine sees / as drive Z:.
winpath() { echo "Z:$1" | tr / '\\'; }
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$prefix/drive_c" ] || { env -u DISPLAY wineboot -i >/dev/null 2>&1; wineserver -w; }
wine_out="$out/win32_host.txt"
(cd "$win_bin" && env -u DISPLAY RAVELINK_UNATTENDED=abort H7720_DEVICE_DIR="$(winpath "$device")" \
   RAVELINK_WORK_DIR="$(winpath "$work")" \
   wine ./ravelink_bench_host.exe download "$(winpath "$table")" "$(winpath "$device")" "$runs") \
   >"$wine_out"
tr -d '\r' <"$wine_out" | sed 's/^/  wine: /'
wine_cpu=$(tr -d '\r' <"$wine_out" | awk '/^median/ {print $3}')

# The median of `runs` CPU times (user + system, ms) of a command.
cpu_median() {
  local i
  for ((i = 0; i < runs; i++)); do
    rm -f "$device"/kdata.dat "$device"/index.dat "$device"/tqdat.dat "$device"/DataBase.dbf
    /usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -n1
  done | awk '{print ($1 + $2) * 1000}' | sort -n | awk '{v[NR] = $1} END {
    print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'
}
export RAVELINK_UNATTENDED=abort
linux_cpu=$(cpu_median "$tool" download --work-dir "$work" --device "$device" "$table")
start_cpu=$(cpu_median "$tool" --version)
linux_job=$(awk -v a="$linux_cpu" -v b="$start_cpu" 'BEGIN { printf "%.1f", a - b }')
ratio=$(awk -v w="$wine_cpu" -v l="$linux_job" 'BEGIN { printf "%.2f", w / l }')
met=MISSED
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.25) }' && met=met
echo "  Linux ravelink download: $linux_cpu ms CPU, start-up $start_cpu ms: job $linux_job ms"
echo "  Ravelink.dll under Wine: $wine_cpu ms CPU per download (in process): ratio $ratio (target <= 1.25: $met)"
printf 'download 9999 sections, CPU\tRavelink.dll (Wine)\t%s ms\tLinux ravelink download\t%s ms\t%s\t<= 1.25\t%s\n' \
  "$wine_cpu" "$linux_job" "$ratio" "$met" >>"$summary"
