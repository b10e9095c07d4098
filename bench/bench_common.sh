# Set-up shared by the benchmark scripts; source it, then call
#   bench_setup NAME BUILD_DIR OUT_DIR
# which sets $here, $build, $out (absolute) and $python, and gives
#   find_bin PROGRAM   the path of a built benchmark program
#   bench_table PATH [make_bench_table.py options]   makes the table once
#   peak_kb COMMAND...   the peak resident memory of one run, in KiB
#   interleave ARGS...   bench/interleave.py with its JSON in $out and its
#                        ratios added to $summary (run_benchmarks.sh's table)
#   memory_row WORK KB LIMIT_MB   adds a peak-memory row to $summary
# and the two 60,000-row tables of the set (54 MB, 9999 consumers):
#   $table_sections4   sections of 3000 consumers (4 sections)
#   $table_sections9999  every consumer in a section of its own
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

bench_setup() {
  bench_name=$1
  build=$(cd "${2:?build directory}" && pwd)
  out=${3:?output directory}
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  python=/usr/bin/python3
  [ -x "$python" ] || python=python3
  summary="$out/summary.tsv"
  table_sections4="$out/table_walk_60000.dbf"
  table_sections9999="$out/table_one_section_each_60000.dbf"
}

interleave() {
  "$python" "$here/interleave.py" --summary "$summary" "$@"
}

memory_row() {
  local mb
  mb=$(awk -v kb="$2" 'BEGIN { printf "%.1f", kb / 1024 }')
  local met=MISSED
  awk -v mb="$mb" -v limit="$3" 'BEGIN { exit !(mb < limit) }' && met=met
  printf '%s\tpeak memory\t%s MB\t-\t-\t-\t< %s MB\t%s\n' "$1" "$mb" "$3" "$met" >>"$summary"
  echo "  peak memory of $1: $mb MB (target < $3 MB: $met)"
}

# Makes both tables of the set once.
bench_tables() {
  bench_table "$table_sections4" --rows 60000
  bench_table "$table_sections9999" --rows 60000 --section-size 1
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
