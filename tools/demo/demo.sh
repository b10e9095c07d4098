#!/usr/bin/env bash
# The demo round trip: a sample table goes to an emulated handheld, a reading
# round is entered there, and the results come back into the table, over USB
# and once more over the serial link through a pseudo-terminal pair.
#
# usage: tools/demo/demo.sh BUILD_DIR [--output DIR] [--consumers N] [--seed S] [--odbc]
#   --odbc  the USB round trip reaches the table through SQLite ODBC: the rows live in
#           OUTPUT/tesmer.db, the data source "tesmer" in OUTPUT/odbc (RAVELINK_TABLE_ACCESS=odbc)
# BUILD_DIR holds bin/ravelink, bin/ravelink-handheld and the device
# libraries. Every file of the run goes to DIR (default ./demo-output in the
# repository), which is emptied first, so the demo can run again and again.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
python=/usr/bin/python3

usage() { echo "usage: $0 BUILD_DIR [--output DIR] [--consumers N] [--seed S] [--odbc]" >&2; exit 2; }
[ $# -ge 1 ] || usage
build=$(cd "$1" && pwd) || usage
shift
out="$top/demo-output"
consumers=2000
seed=20261218
while [ $# -gt 0 ]; do
  case "$1" in
    --output) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    --consumers) [ $# -ge 2 ] || usage; consumers=$2; shift 2 ;;
    --seed) [ $# -ge 2 ] || usage; seed=$2; shift 2 ;;
    --odbc) odbc=1; shift ;;
    *) usage ;;
  esac
done

ravelink="$build/bin/ravelink"
handheld="$build/bin/ravelink-handheld"
for tool in "$ravelink" "$handheld"; do
  [ -x "$tool" ] || { echo "demo: $tool is missing; build first (./run build release)" >&2; exit 1; }
done
command -v socat >/dev/null || { echo "demo: socat is missing (./run deps installs it)" >&2; exit 1; }

# The output folder is ours: refuse a path that is obviously not.
case "$out" in
  ""|"/"|"$HOME"|"$top") echo "demo: refusing to use $out as the output folder" >&2; exit 2 ;;
esac
rm -rf -- "$out"
mkdir -p "$out/handheld"
mkdir -p -m 700 "$out/work"  # a work directory only its user may write
out=$(cd "$out" && pwd)

pids=()
cleanup() {
  local p
  for p in "${pids[@]:-}"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null || true
  done
}
trap cleanup EXIT

step() { printf '\n=== %s\n' "$*"; }
# Runs a command into a file in the output folder and shows its first lines.
show_head() {
  local lines=$1 file=$2
  shift 2
  "$@" >"$out/$file"
  head -n "$lines" "$out/$file"
}

export RAVELINK_WORK_DIR="$out/work"
export H7720_DEVICE_DIR="$out/handheld"
export RAVELINK_UNATTENDED=abort
export LC_ALL=C.UTF-8

step "1. a sample table of $consumers consumers ($out/table.dbf)"
"$python" "$here/make_sample_table.py" "$out/table.dbf" --consumers "$consumers" --seed "$seed"
cp "$out/table.dbf" "$out/table-before.dbf"
cp "$out/table.dbf" "$out/table-serial.dbf"

usb_table="$out/table.dbf"
if [ "${odbc:-0}" = 1 ]; then
  step "1b. the table into SQLite ($out/tesmer.db), the data source \"tesmer\" ($out/odbc)"
  "$python" "$here/sqlite_table.py" load "$out/table.dbf" "$out/tesmer.db" table
  mkdir -p "$out/odbc"
  driver=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/odbc/libsqlite3odbc.so
  printf '[SQLite3]\nDriver=%s\n' "$driver" >"$out/odbc/odbcinst.ini"
  printf '[tesmer]\nDriver=SQLite3\nDatabase=%s\nNoCreat=1\n' "$out/tesmer.db" >"$out/odbc/odbc.ini"
  export ODBCSYSINI="$out/odbc" ODBCINI="$out/odbc/odbc.ini"
  rm "$out/table.dbf"  # the table lives only in the data source now
  # The summary compares .dbf files: the database's rows, written into a copy of the table.
  "$python" "$here/sqlite_table.py" export "$out/tesmer.db" table "$out/table-serial.dbf" \
    "$out/table-before.dbf"
  usb_table="$out/data/table.dbf"  # no such file: the name rule finds table "table"
  odbc_flag=(--table-access odbc)
fi

step "2. an empty handheld ($out/handheld)"
"$handheld" init "$out/handheld"

step "3. download: ravelink download ${odbc_flag[*]:-}${odbc_flag:+ }$(basename "$usb_table")"
"$ravelink" download ${odbc_flag[@]+"${odbc_flag[@]}"} "$usb_table"
ls -l "$out/handheld"

step "4. the handheld's sections"
"$handheld" sections "$out/handheld" | tee "$out/sections.txt"
first_section=$(sed -n 3p "$out/sections.txt" | awk '{print $1}')
echo
echo "the first consumers of section $first_section:"
show_head 8 "consumers-$first_section.txt" "$handheld" consumers "$out/handheld" "$first_section"

step "5. a reading round on the handheld"
"$handheld" read-all "$out/handheld" --seed "$seed" --skip 8 --at "2026-12-18 08:30:00" \
  | tee "$out/round.txt"
show_head 6 kdata.txt "$ravelink" inspect "$out/handheld/kdata.dat"

step "6. upload over USB: ravelink upload ${odbc_flag[*]:-}${odbc_flag:+ }$(basename "$usb_table")"
"$ravelink" upload ${odbc_flag[@]+"${odbc_flag[@]}"} "$usb_table"
if [ "${odbc:-0}" = 1 ]; then
  [ ! -e "$usb_table" ] || { echo "demo: the ODBC upload created $usb_table" >&2; exit 1; }
  "$python" "$here/sqlite_table.py" export "$out/tesmer.db" table "$out/table-before.dbf" \
    "$out/table.dbf"
fi

step "7. upload over the serial link (socat pseudo-terminal pair, YMODEM)"
socat pty,raw,echo=0,link="$out/tty-handheld" pty,raw,echo=0,link="$out/tty-host" \
  2>"$out/socat.log" &
socat_pid=$!
pids+=("$socat_pid")
for _ in $(seq 50); do
  [ -e "$out/tty-handheld" ] && [ -e "$out/tty-host" ] && break
  sleep 0.1
done
"$handheld" send "$out/handheld" --serial "$out/tty-handheld" --wait 60 &
sender_pid=$!
pids+=("$sender_pid")
upload_status=0
"$ravelink" upload --serial 1 --serial-device "$out/tty-host" "$out/table-serial.dbf" \
  || upload_status=$?
sender_status=0
wait "$sender_pid" || sender_status=$?
kill "$socat_pid" 2>/dev/null || true
wait "$socat_pid" 2>/dev/null || true
pids=()
if [ "$upload_status" -ne 0 ] || [ "$sender_status" -ne 0 ]; then
  echo "demo: the serial upload failed (upload $upload_status, sender $sender_status)" >&2
  exit 1
fi

"$python" "$here/demo_summary.py" "$out"
