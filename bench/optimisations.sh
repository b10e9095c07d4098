#!/usr/bin/env bash
# (Not one of run_benchmarks.sh's *.bench.sh: it compares builds given to it.)
# One optimisation off against on: each OFF_BUILD is a release build of the
# sources with one optimisation replaced by its plain form, ON_BUILD the
# release build as it stands. For each OFF_BUILD: the work files of the
# download job (both tables) and the table after the merge must be byte for
# byte the same from both builds; then one interleaved run of the download
# job (on and off, 4 sections and 9999 sections) and, unless --no-merge, one
# of the merge (bench/interleave.py: medians of wall and of CPU time,
# user + sys). The tables are bench/download.bench.sh's and merge.bench.sh's.
# Usage: bench/optimisations.sh [--runs N] [--no-merge] [--no-download]
#          ON_BUILD OUT_DIR OFF_BUILD...
set -euo pipefail
runs=21
merge=1
download=1
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --no-merge) merge=0; shift ;;
    --no-download) download=0; shift ;;
    *) break ;;
  esac
done
source "$(dirname "$0")/bench_common.sh"
bench_setup optimisations.sh "$1" "$2"
on_build=$build
shift 2
[ $# -gt 0 ] || { echo "optimisations.sh: no OFF_BUILD given" >&2; exit 2; }

bench_tables
pristine="$out/merge_60000.dbf"
[ -s "$pristine" ] || "$python" "$here/make_merge_table.py" "$pristine" --rows 60000
kdata="$out/merge_kdata.dat"
export TMPDIR="$out"
build=$on_build
[ -s "$kdata" ] || "$(find_bin merge_bench)" --prepare "$pristine" "$kdata"

for off_dir in "$@"; do
  build=$on_build
  on_dl=$(find_bin download_bench)
  on_mg=$(find_bin merge_bench)
  build=$(cd "$off_dir" && pwd)
  off_dl=$(find_bin download_bench)
  off_mg=$(find_bin merge_bench)
  name=$(basename "$build")
  echo "== $name (off: $build, on: $on_build)"

  won="$out/work_on" woff="$out/work_off"
  if [ $download = 1 ]; then
    for t in "$table_sections4" "$table_sections9999"; do
      rm -rf "$won" "$woff"
      mkdir -p "$won" "$woff"
      "$on_dl" --once "$t" "$won" >/dev/null
      "$off_dl" --once "$t" "$woff" >/dev/null
      if diff -r -q "$won" "$woff" >/dev/null; then
        echo "  work files of $(basename "$t"): identical ($(ls "$won" | wc -l) files)"
      else
        echo "  work files of $(basename "$t") DIFFER:" >&2
        diff -r -q "$won" "$woff" >&2 || true
        exit 1
      fi
    done
    "$python" "$here/interleave.py" --runs "$runs" --json "$out/$name.download.json" \
      --case "off, 4 sections" "$off_dl --once $table_sections4 $woff" \
      --case "on, 4 sections" "$on_dl --once $table_sections4 $won" \
      --case "off, 9999 sections" "$off_dl --once $table_sections9999 $woff" \
      --case "on, 9999 sections" "$on_dl --once $table_sections9999 $won" \
      --pair "off, 4 sections" "on, 4 sections" \
      --pair "off, 9999 sections" "on, 9999 sections"
  fi

  if [ $merge = 1 ]; then
    a="$out/merge_on.dbf" b="$out/merge_off.dbf"
    cp "$pristine" "$a"
    cp "$pristine" "$b"
    "$on_mg" --once "$a" "$kdata"
    "$off_mg" --once "$b" "$kdata"
    if cmp -s "$a" "$b"; then
      echo "  tables after the merge: identical"
    else
      echo "  tables after the merge DIFFER: $(cmp "$a" "$b" | head -1)" >&2
      exit 1
    fi
    "$python" "$here/interleave.py" --runs "$runs" --json "$out/$name.merge.json" \
      --case "off, merge" "$off_mg --once $b $kdata" --prepare "sh -c 'cp $pristine $b && sync $b'" \
      --case "on, merge" "$on_mg --once $a $kdata" --prepare "sh -c 'cp $pristine $a && sync $a'" \
      --pair "off, merge" "on, merge"
  fi
done
