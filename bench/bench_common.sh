# Set-up shared by the benchmark scripts; source it, then call
#   bench_setup NAME BUILD_DIR OUT_DIR
# which sets $here, $build, $out (absolute) and $python, and gives
#   find_bin PROGRAM   the path of a built benchmark program
#   bench_table PATH [make_bench_table.py options]   makes the table once
#   peak_kb COMMAND...   the peak resident memory of one run, in KiB
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

bench_setup() {
  bench_name=$1
  build=$(cd "${2:?build directory}" && pwd)
  out=${3:?output directory}
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  python=/usr/bin/python3
  [ -x "$python" ] || python=python3
}

find_bin() {
  local d
  for d in "$build/bin" "$build/bench" "$build"; do
    if [ -x "$d/$1" ]; then echo "$d/$1"; return; fi
  done
  echo "$bench_name: $1 not built in $build" >&2
  exit 1
}

bench_table() {
  local path=$1
  shift
  if [ ! -s "$path" ]; then
    "$python" "$here/make_bench_table.py" "$path" "$@"
  fi
}

peak_kb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}'
}
