#!/usr/bin/env bash
# The table through ODBC: the download job and the merge of the 60,000-row,
# 9999-consumer table over SQLite ODBC and over PostgreSQL ODBC (a server
# this script starts in a temporary directory, Unix socket only, and stops by
# its pid on every exit), side by side with the dBase backend on the same
# rows. Each merge starts from a fresh copy of the table (SQLite: a copy of
# the database file; PostgreSQL: a database made from a template), not timed.
# Interleaved whole-process runs, medians; peak memory.
# Usage: bench/odbc.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
# Targets: ODBC download <= 4 x dBase on both drivers; merge <= 4 x dBase on
# PostgreSQL; peak memory < 32 MB.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
bench_setup odbc.bench.sh "$@"

download=$(find_bin download_bench)
merge=$(find_bin merge_bench)
floor=$(find_bin odbc_fetch_floor)
loader="$here/../tests/table/odbc/load_table.py"
server="$here/../tests/table/odbc/postgres_server.sh"
driver_dir=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/odbc

pristine="$out/merge_60000.dbf"
[ -s "$pristine" ] || "$python" "$here/make_merge_table.py" "$pristine" --rows 60000
work="$out/odbc_work"
rm -rf "$work"
mkdir -p "$work"
chmod 700 "$work"

pg=$(mktemp -d /tmp/ravelink-bench-pg.XXXXXX)
chmod 755 "$pg"
trap '"$server" stop "$pg/server"; rm -rf "$pg"' EXIT
"$server" start "$pg/server"
psql_() { psql -X -q -h "$pg/server" -p 5432 -U postgres "$@"; }

# The data sources: one odbc.ini each, beside one odbcinst.ini.
ini="$out/odbc"
mkdir -p "$ini"
printf '[SQLite3]\nDriver=%s/libsqlite3odbc.so\n[PostgreSQL Unicode]\nDriver=%s/psqlodbcw.so\n' \
  "$driver_dir" "$driver_dir" > "$ini/odbcinst.ini"
sqlite_db="$out/merge_60000.db"
printf '[tesmer]\nDriver=SQLite3\nDatabase=%s\nNoCreat=1\n' "$out/target.db" > "$ini/sqlite.ini"
printf '[tesmer]\nDriver=PostgreSQL Unicode\nServername=%s\nPort=5432\nUsername=postgres\nDatabase=target\nUseDeclareFetch=1\nFetch=2000\n' \
  "$pg/server" > "$ini/postgres.ini"

rm -f "$sqlite_db"
"$python" "$loader" sqlite "$sqlite_db" cb0905 "$pristine"
psql_ -d postgres -c "CREATE DATABASE pristine" >/dev/null
"$python" "$loader" postgres "$pg/server:5432:pristine" cb0905 "$pristine"
psql_ -d pristine -c "VACUUM ANALYZE" >/dev/null
cp "$sqlite_db" "$out/target.db"
psql_ -d postgres -c "CREATE DATABASE target TEMPLATE pristine" >/dev/null

odbc_env() {  # the environment of one ODBC run over data source $1 (SQLite: default order)
  local order=""
  [ "$1" = postgres ] && order=" RAVELINK_ODBC_ORDER_BY=DATA_ID"
  echo "env ODBCSYSINI=$ini ODBCINI=$ini/$1.ini RAVELINK_TABLE_ACCESS=odbc$order"
}
table_path=/srv/data/cb0905.dbf  # no such file: the base name is the table
for d in sqlite postgres; do
  echo "$d download: $($(odbc_env $d) "$download" --once "$table_path" "$work")"
done
echo "dBase download: $("$download" --once "$pristine" "$work")"

# The drivers' floors (odbc_fetch_floor: fetch every column of a query into
# bound row arrays of 256, texts as wide characters, and nothing more): one
# read of all 46 columns, and the download's two reads (the counting pass's
# columns, then the building pass's) with the row identity.
counted='"SECT_NO","CONS_NO"'
built='"SECT_NO","CONS_NO","CONS_NAME","ELEC_ADDR","CONTACT","TEL","MOBILE","MADE_NO","READ_TYPE",'
built+='"MEAS_BOX","ASSET_NO","ELEC_TYPE","AMR_FLAG","POWEROFF","MR_DIGIT","LAST_READ","T_FACTOR",'
built+='"LAST_PQ","AVG_PQ","ALARM_FLU","REMAIN_PQ","ADJ_PQ","T_PRC","T_OWE","INTERVAL"'
pg_order=' ORDER BY "DATA_ID"'
floor_case() {  # NAME DRIVER IDENTITY ORDER NUMBERS: the two --case pairs of one driver
  local env_=$(odbc_env $2)
  printf '%s\0%s\0%s\0%s\0' \
    "$1 floor: one read of all columns" \
    "$env_ $floor DSN=tesmer 'SELECT * FROM cb0905$4' --numbers $5" \
    "$1 floor: the download's two reads" \
    "$env_ $floor DSN=tesmer 'SELECT $3,$counted FROM cb0905$4' 'SELECT $3,$built FROM cb0905$4' --numbers $5"
}
floor_args=()
while IFS= read -r -d '' name && IFS= read -r -d '' command; do
  floor_args+=(--case "$name" "$command")
done < <(floor_case SQLite sqlite rowid "" char; floor_case PostgreSQL postgres ctid "$pg_order" double)

interleave --json "$out/odbc_download.interleave.json" --runs 11 \
  --case "dBase download job" "$download --once $pristine $work" \
  --case "SQLite ODBC download job" "$(odbc_env sqlite) $download --once $table_path $work" \
  --case "PostgreSQL ODBC download job" "$(odbc_env postgres) $download --once $table_path $work" \
  "${floor_args[@]}" \
  --ratio "download job over SQLite ODBC" "SQLite ODBC download job" "dBase download job" 4 \
  --ratio "download job over PostgreSQL ODBC" "PostgreSQL ODBC download job" "dBase download job" 4 \
  --ratio "SQLite floor, one read of all columns" "SQLite floor: one read of all columns" "dBase download job" - \
  --ratio "SQLite floor, the download's two reads" "SQLite floor: the download's two reads" "dBase download job" - \
  --ratio "PostgreSQL floor, one read of all columns" "PostgreSQL floor: one read of all columns" "dBase download job" - \
  --ratio "PostgreSQL floor, the download's two reads" "PostgreSQL floor: the download's two reads" "dBase download job" -

kdata="$out/odbc_kdata.dat"
export TMPDIR="$out"
"$merge" --prepare "$pristine" "$kdata"
target="$out/odbc_merge_target.dbf"
reset_pg="sh -c 'psql -X -q -h $pg/server -p 5432 -U postgres -d postgres -c \"DROP DATABASE IF EXISTS target WITH (FORCE)\" -c \"CREATE DATABASE target TEMPLATE pristine\"'"
interleave --json "$out/odbc_merge.interleave.json" --runs 7 --warmup 1 \
  --case "dBase merge" "$merge --once $target $kdata" --prepare "cp $pristine $target" \
  --case "SQLite ODBC merge" "$(odbc_env sqlite) $merge --once $table_path $kdata" \
  --prepare "cp $sqlite_db $out/target.db" \
  --case "PostgreSQL ODBC merge" "$(odbc_env postgres) $merge --once $table_path $kdata" \
  --prepare "$reset_pg" \
  --ratio "merge over SQLite ODBC" "SQLite ODBC merge" "dBase merge" - \
  --ratio "merge over PostgreSQL ODBC" "PostgreSQL ODBC merge" "dBase merge" 4

for d in sqlite postgres; do
  memory_row "download job over $d ODBC" \
    "$(peak_kb $(odbc_env $d) "$download" --once "$table_path" "$work")" 32
done
cp "$sqlite_db" "$out/target.db"
memory_row "merge over sqlite ODBC" "$(peak_kb $(odbc_env sqlite) "$merge" --once "$table_path" "$kdata")" 32
sh -c "$(echo "$reset_pg" | sed "s/^sh -c '//; s/'$//")"
memory_row "merge over postgres ODBC" "$(peak_kb $(odbc_env postgres) "$merge" --once "$table_path" "$kdata")" 32
