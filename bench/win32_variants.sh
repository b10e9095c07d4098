#!/usr/bin/env bash
# (Not one of run_benchmarks.sh's *.bench.sh: it compares builds given to it.)
# Several builds of Ravelink.dll side by side under Wine: each round runs
# ravelink_bench_host once per build (every other round in the opposite
# order), and the rounds repeat, so a slow spell of the machine falls on all
# of them alike. For each build: the mean CPU and wall time per call of the
# download of both bench tables (4 sections, 9999 sections) and of the merge,
# averaged over the rounds. This is how the figures of docs/performance.md
# for the DLL were taken (one optimisation off against on).
# Usage: bench/win32_variants.sh [--rounds R] [--calls N] OUT_DIR NAME=WIN32_BIN...
#   OUT_DIR    a directory where bench/win32.bench.sh has run (its tables,
#              merge records, handheld directories and Wine prefix)
#   WIN32_BIN  a win32 build's bin/ with Ravelink.dll and ravelink_bench_host.exe
set -euo pipefail
rounds=10
calls=10
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --calls) calls=$2; shift 2 ;;
    *) break ;;
  esac
done
out=$(cd "${1:?OUT_DIR}" && pwd)
shift
[ $# -gt 0 ] || { echo "win32_variants.sh: no NAME=WIN32_BIN given" >&2; exit 2; }
for f in table_walk_60000.dbf table_one_section_each_60000.dbf merge_60000.dbf merge_kdata.dat \
         win32_merge_device/DataBase.dbf; do
  [ -s "$out/$f" ] || { echo "win32_variants.sh: $out/$f missing: run bench/win32.bench.sh first" >&2; exit 2; }
done
winpath() { echo "Z:$1" | tr / '\\'; }
export WINEPREFIX=$out/wine-prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
device="$out/variants_device"
work="$out/variants_work"
rm -rf "$device" "$work"
mkdir -p "$device"
mkdir -p -m 700 "$work"
printf 'K1.760\0' >"$device/banben.dat"

# One host process: WORK BIN -> "CPU WALL" (its mean line).
host() {
  local what=$1 bin=$2 dev=$device args
  case $what in
    download4) args=(download "$(winpath "$out/table_walk_60000.dbf")" "$(winpath "$device")" "$calls") ;;
    download9999) args=(download "$(winpath "$out/table_one_section_each_60000.dbf")" "$(winpath "$device")" "$calls") ;;
    merge)
      dev=$out/win32_merge_device
      args=(upload "$(winpath "$out/variants_merge.dbf")" "$(winpath "$out/merge_60000.dbf")"
            "$(winpath "$dev")" "$(winpath "$out/merge_kdata.dat")" "$calls") ;;
  esac
  (cd "$bin" && env -u DISPLAY RAVELINK_UNATTENDED=abort H7720_DEVICE_DIR="$(winpath "$dev")" \
     RAVELINK_WORK_DIR="$(winpath "$work")" wine ./ravelink_bench_host.exe "${args[@]}") |
    tr -d '\r' | awk '/^mean/ {print $3, $5}'
}

builds=("$@")
for what in download4 download9999 merge; do
  results=$(for ((r = 1; r <= rounds; r++)); do
    order=("${builds[@]}")
    if ((r % 2 == 0)); then
      order=()
      for ((i = ${#builds[@]} - 1; i >= 0; i--)); do order+=("${builds[$i]}"); done
    fi
    for nb in "${order[@]}"; do
      read -r cpu wall < <(host "$what" "${nb#*=}") || true
      if [ -z "${wall:-}" ]; then
        echo "win32_variants.sh: ravelink_bench_host $what failed in ${nb#*=}" >&2
        exit 1
      fi
      echo "${nb%%=*} $cpu $wall"
    done
  done)
  echo "== $what ($rounds rounds of $calls calls): mean CPU and wall per call, ms"
  awk '{c[$1] += $2; w[$1] += $3; n[$1]++}
       END {for (s in c) printf "  %-16s CPU %7.1f  wall %7.1f\n", s, c[s] / n[s], w[s] / n[s]}' \
    <<<"$results" | sort
done
