#!/usr/bin/env bash
# Runs every benchmark script bench/*.bench.sh against a release build, then
# prints the figures of all of them side by side: each work's median, its
# peer's, the ratio and its target.
# Usage: bench/run_benchmarks.sh BUILD_DIR [OUT_DIR] [--only NAME,NAME...]
#   --only download,merge   runs only those scripts (names without .bench.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
shift
out=$build/bench-out
only=
while [ $# -gt 0 ]; do
  case $1 in
    --only) only=" ${2//,/ } "; shift 2 ;;
    *) out=$1; shift ;;
  esac
done
mkdir -p "$out"
rm -f "$out/summary.tsv"
for script in "$here"/*.bench.sh; do
  [ -e "$script" ] || continue
  name=$(basename "$script" .bench.sh)
  if [ -n "$only" ] && [[ $only != *" $name "* ]]; then continue; fi
  echo "== $(basename "$script")"
  bash "$script" "$build" "$out"
done
if [ -s "$out/summary.tsv" ]; then
  echo
  echo "== summary (medians of interleaved whole-process runs)"
  /usr/bin/python3 - "$out/summary.tsv" <<'PY'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
head = ["work", "ours", "median", "peer", "median", "ratio", "target", ""]
widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
for r in [head] + rows:
    print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
PY
fi
