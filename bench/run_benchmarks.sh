#!/usr/bin/env bash
# Runs every benchmark script bench/*.bench.sh against a release build.
# Usage: bench/run_benchmarks.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
out=${2:-$build/bench-out}
mkdir -p "$out"
for script in "$here"/*.bench.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$script")"
  bash "$script" "$build" "$out"
done
