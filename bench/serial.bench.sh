#!/usr/bin/env bash
# Serial throughput: TxGetData of libhhlink.so receiving from lrzsz's sz over
# a pseudo-terminal paced to a real 115200 8N1 line, against its byte time and
# against lrzsz's rz over the same line. Needs socat and lrzsz.
# Usage: bench/serial.bench.sh BUILD_DIR OUT_DIR [RECORDS]   (default 800 records, ~43 s a run)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
out=${2:-$build/bench-out}
lib=$build/bin/libhhlink.so
[ -e "$lib" ] || lib=$build/devices/hhlink/libhhlink.so
exec /usr/bin/python3 "$here/serial_bench.py" "$lib" "$out" "${3:-${SERIAL_BENCH_RECORDS:-800}}"
