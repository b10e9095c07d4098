#!/usr/bin/env bash
# The table through ODBC: the download job and the merge of the 60,000-row,
# 9999-consumer table over SQLite ODBC, PostgreSQL ODBC and MariaDB ODBC
# (the two servers are started by this script, each in a temporary
# directory of its own, Unix socket only, and stopped by pid on every exit),
# side by side with the dBase backend on the same rows and with each
# driver's floors:
#  - the download's floor: odbc_fetch_floor fetching the columns of the
#    download's two reads (its counting pass, then its building pass) and
#    nothing more;
#  - PostgreSQL's merge floor: the server's own plain UPDATE of the ten
#    result columns of every row to the values the merge writes, one
#    statement in one transaction through psql (UPDATE ... FROM unnest(one
#    array per column) joined on ctid, see update_floor_sql.py), plus the
#    floor of the merge's read walk (odbc_fetch_floor of its columns).
# Each merge and each UPDATE starts from a fresh copy of the table (SQLite:
# a copy of the database file; PostgreSQL: a database made from a template;
# MariaDB: a database filled from the loaded one), not timed.
# Interleaved whole-process runs, medians; peak memory.
#
# MariaDB's table is loaded as a site's table would be, without a key: the
# row identity is then the values of every column, so the download fetches
# all 46 columns in both passes, and the merge names each row by all of
# them (a COUNT and an UPDATE per row, each a scan of the table). That
# merge is timed over the records of the first consumers only
# (RAVELINK_BENCH_KEYLESS_CONSUMERS of them, default 20; 0 skips it); the
# whole merge runs on a copy keyed by DATA_ID (PRIMARY KEY), no target.
#
# Usage: bench/odbc.bench.sh BUILD_DIR OUT_DIR   (BUILD_DIR: a release build)
# Targets: ODBC download <= 4 x dBase on SQLite and PostgreSQL; download
# <= 1.3 x its floor on every driver; PostgreSQL merge <= 4 x dBase and
# <= 1.5 x (UPDATE floor + read floor); peak memory < 32 MB.
set -euo pipefail
source "$(dirname "$0")/bench_common.sh"
bench_setup odbc.bench.sh "$@"

download=$(find_bin download_bench)
merge=$(find_bin merge_bench)
floor=$(find_bin odbc_fetch_floor)
loader="$here/../tests/table/odbc/load_table.py"
pg_server="$here/../tests/table/odbc/postgres_server.sh"
maria_server="$here/../tests/table/odbc/mariadb_server.sh"
driver_dir=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/odbc
keyless_consumers=${RAVELINK_BENCH_KEYLESS_CONSUMERS:-20}

pristine="$out/merge_60000.dbf"
[ -s "$pristine" ] || "$python" "$here/make_merge_table.py" "$pristine" --rows 60000
work="$out/odbc_work"
rm -rf "$work"
mkdir -p "$work"
chmod 700 "$work"

# The servers, stopped (by the pids their scripts wrote) on every exit.
pg=
md=
stop_servers() {
  if [ -n "$pg" ]; then "$pg_server" stop "$pg/server" || true; rm -rf "$pg"; fi
  if [ -n "$md" ]; then "$maria_server" stop "$md/server" || true; rm -rf "$md"; fi
}
trap stop_servers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
pg=$(mktemp -d /tmp/ravelink-bench-pg.XXXXXX)
chmod 755 "$pg"
"$pg_server" start "$pg/server"
md=$(mktemp -d /tmp/ravelink-bench-maria.XXXXXX)
chmod 755 "$md"  # the server's own user must reach its directory inside
"$maria_server" start "$md/server"
sock="$md/server/mysqld.sock"
psql_() { psql -X -q -v ON_ERROR_STOP=1 -h "$pg/server" -p 5432 -U postgres "$@"; }
maria_() { mariadb --no-defaults -S "$sock" -u ravelink "$@"; }

# The data sources: one odbc.ini each, beside one odbcinst.ini. MariaDB's is
# written as a site writes one: driver, socket, database and user only.
ini="$out/odbc"
mkdir -p "$ini"
printf '[SQLite3]\nDriver=%s/libsqlite3odbc.so\n[PostgreSQL Unicode]\nDriver=%s/psqlodbcw.so\n[MariaDB Unicode]\nDriver=%s/libmaodbc.so\n' \
  "$driver_dir" "$driver_dir" "$driver_dir" > "$ini/odbcinst.ini"
sqlite_db="$out/merge_60000.db"
printf '[tesmer]\nDriver=SQLite3\nDatabase=%s\nNoCreat=1\n' "$out/target.db" > "$ini/sqlite.ini"
printf '[tesmer]\nDriver=PostgreSQL Unicode\nServername=%s\nPort=5432\nUsername=postgres\nDatabase=target\nUseDeclareFetch=1\nFetch=2000\n' \
  "$pg/server" > "$ini/postgres.ini"
printf '[tesmer]\nDriver=MariaDB Unicode\nSocket=%s\nDatabase=target\nUser=ravelink\n' \
  "$sock" > "$ini/mariadb.ini"

rm -f "$sqlite_db"
"$python" "$loader" sqlite "$sqlite_db" cb0905 "$pristine"
psql_ -d postgres -c "CREATE DATABASE pristine" >/dev/null
"$python" "$loader" postgres "$pg/server:5432:pristine" cb0905 "$pristine"
psql_ -d pristine -c "VACUUM ANALYZE" >/dev/null
maria_ -e "CREATE DATABASE pristine"
"$python" "$loader" mariadb "$sock:ravelink:pristine" cb0905 "$pristine"
maria_ -e "CREATE DATABASE pristine_keyed; CREATE TABLE pristine_keyed.cb0905 LIKE pristine.cb0905;
  ALTER TABLE pristine_keyed.cb0905 ADD PRIMARY KEY (DATA_ID);
  INSERT INTO pristine_keyed.cb0905 SELECT * FROM pristine.cb0905;"

# Fresh copies, as commands for interleave.py's --prepare (eval runs them
# here): PostgreSQL's target from its template, MariaDB's from the keyless
# table (maria_reset pristine) or the keyed one (maria_reset pristine_keyed).
reset_pg="psql -X -q -h $pg/server -p 5432 -U postgres -d postgres"
reset_pg+=" -c \"DROP DATABASE IF EXISTS target WITH (FORCE)\" -c \"CREATE DATABASE target TEMPLATE pristine\""
maria_reset() {
  echo "mariadb --no-defaults -S $sock -u ravelink -e \"DROP DATABASE IF EXISTS target;" \
    "CREATE DATABASE target; CREATE TABLE target.cb0905 LIKE $1.cb0905;" \
    "INSERT INTO target.cb0905 SELECT * FROM $1.cb0905\""
}
cp "$sqlite_db" "$out/target.db"
eval "$reset_pg"
eval "$(maria_reset pristine)"

odbc_env() {  # the environment of one ODBC run over data source $1 (SQLite, MariaDB: default order)
  local order=""
  [ "$1" = postgres ] && order=" RAVELINK_ODBC_ORDER_BY=DATA_ID"
  echo "env ODBCSYSINI=$ini ODBCINI=$ini/$1.ini RAVELINK_TABLE_ACCESS=odbc$order"
}
table_path=/srv/data/cb0905.dbf  # no such file: the base name is the table
for d in sqlite postgres mariadb; do
  echo "$d download: $($(odbc_env $d) "$download" --once "$table_path" "$work")"
done
echo "dBase download: $("$download" --once "$pristine" "$work")"

# The drivers' floors (odbc_fetch_floor: fetch every column of a query into
# bound row arrays of 256, texts as wide characters, and nothing more): one
# read of all 46 columns, and the download's two reads (the counting pass's
# columns, then the building pass's) with the row identity, in the
# download's order. MariaDB's download, its row identity being every
# column's value, fetches all 46 columns in both passes: its two reads are
# two reads of every column.
counted='"SECT_NO","CONS_NO"'
built='"SECT_NO","CONS_NO","CONS_NAME","ELEC_ADDR","CONTACT","TEL","MOBILE","MADE_NO","READ_TYPE",'
built+='"MEAS_BOX","ASSET_NO","ELEC_TYPE","AMR_FLAG","POWEROFF","MR_DIGIT","LAST_READ","T_FACTOR",'
built+='"LAST_PQ","AVG_PQ","ALARM_FLU","REMAIN_PQ","ADJ_PQ","T_PRC","T_OWE","INTERVAL"'
pg_order=' ORDER BY "DATA_ID",ctid'
all_columns='SELECT * FROM cb0905'
floor_case() {  # NAME DRIVER NUMBERS ONE_READ FIRST SECOND: the two --case pairs of one driver
  local env_=$(odbc_env $2)
  printf '%s\0%s\0%s\0%s\0' \
    "$1 floor: one read of all columns" \
    "$env_ $floor DSN=tesmer '$4' --numbers $3" \
    "$1 floor: the download's two reads" \
    "$env_ $floor DSN=tesmer '$5' '$6' --numbers $3"
}
# For reference, SQLite's download's own two queries, SQL it adds included
# (each number fetched through a CASE that keeps its 17 digits, and a test
# of every column the pass does not fetch), whole instead of in pages: taken
# from the driver's trace of one download.
trace="$out/sqlite_download.trace"
rm -f "$trace"
sed "s|^NoCreat=1\$|NoCreat=1\nTracefile=$trace|" "$ini/sqlite.ini" > "$ini/sqlite_trace.ini"
env ODBCSYSINI="$ini" ODBCINI="$ini/sqlite_trace.ini" RAVELINK_TABLE_ACCESS=odbc \
  "$download" --once "$table_path" "$work" >/dev/null
paged=' WHERE rowid>? ORDER BY rowid LIMIT ?;'
mapfile -t sqlite_own < <(grep -F -- "$paged" "$trace" | awk '{ if (!n[$0]++) order[++k] = $0 }
  END { for (i = 1; i <= k; ++i) if (n[order[i]] > 1) print order[i] }' |
  awk -v p="$paged" '{ print substr($0, 1, length($0) - length(p)) " ORDER BY rowid" }')
rm -f "$trace" "$ini/sqlite_trace.ini"
own_case=()
own_ratio=()
sqlite_own_floor="SQLite reference: the download's own queries"
if [ ${#sqlite_own[@]} -eq 2 ]; then
  own_case=(--case "$sqlite_own_floor"
    "$(odbc_env sqlite) $floor DSN=tesmer $(printf '%q ' "${sqlite_own[@]}")--numbers char")
  own_ratio=(--ratio "SQLite download over its own queries" "SQLite ODBC download job"
    "$sqlite_own_floor" -)
else
  echo "odbc.bench.sh: the SQLite driver's trace shows ${#sqlite_own[@]} paged queries, not 2;" \
    "no reference floor of the download's own queries" >&2
fi

floor_args=()
while IFS= read -r -d '' name && IFS= read -r -d '' command; do
  floor_args+=(--case "$name" "$command")
done < <(floor_case SQLite sqlite char "$all_columns" \
           "SELECT rowid,$counted FROM cb0905" "SELECT rowid,$built FROM cb0905"
         floor_case PostgreSQL postgres double "$all_columns$pg_order" \
           "SELECT ctid,$counted FROM cb0905$pg_order" "SELECT ctid,$built FROM cb0905$pg_order"
         floor_case MariaDB mariadb double "$all_columns" \
           "SELECT ${counted//\"/\`} FROM cb0905" "SELECT ${built//\"/\`} FROM cb0905")

interleave --json "$out/odbc_download.interleave.json" --runs 11 \
  --case "dBase download job" "$download --once $pristine $work" \
  --case "SQLite ODBC download job" "$(odbc_env sqlite) $download --once $table_path $work" \
  --case "PostgreSQL ODBC download job" "$(odbc_env postgres) $download --once $table_path $work" \
  --case "MariaDB ODBC download job" "$(odbc_env mariadb) $download --once $table_path $work" \
  "${floor_args[@]}" "${own_case[@]}" \
  --ratio "download job over SQLite ODBC" "SQLite ODBC download job" "dBase download job" 4 \
  --ratio "download job over PostgreSQL ODBC" "PostgreSQL ODBC download job" "dBase download job" 4 \
  --ratio "download job over MariaDB ODBC" "MariaDB ODBC download job" "dBase download job" - \
  --ratio "SQLite download over its floor" "SQLite ODBC download job" "SQLite floor: the download's two reads" 1.3 \
  --ratio "PostgreSQL download over its floor" "PostgreSQL ODBC download job" "PostgreSQL floor: the download's two reads" 1.3 \
  --ratio "MariaDB download over its floor" "MariaDB ODBC download job" "MariaDB floor: the download's two reads" 1.3 \
  "${own_ratio[@]}" \
  --ratio "SQLite floor, one read of all columns" "SQLite floor: one read of all columns" "dBase download job" - \
  --ratio "PostgreSQL floor, one read of all columns" "PostgreSQL floor: one read of all columns" "dBase download job" - \
  --ratio "MariaDB floor, one read of all columns" "MariaDB floor: one read of all columns" "dBase download job" -

# The downloads only read: the copies are still fresh.
for d in sqlite postgres mariadb; do
  memory_row "download job over $d ODBC" \
    "$(peak_kb $(odbc_env $d) "$download" --once "$table_path" "$work")" 32
done
kb=$(peak_kb $(odbc_env mariadb) "$floor" DSN=tesmer "SELECT ${counted//\"/\`} FROM cb0905" \
  "SELECT ${built//\"/\`} FROM cb0905")
echo "  peak memory of MariaDB's floor, the download's two reads: $((kb / 1024)) MB (no target)"

kdata="$out/odbc_kdata.dat"
export TMPDIR="$out"
"$merge" --prepare "$pristine" "$kdata"
target="$out/odbc_merge_target.dbf"

# PostgreSQL's merge floor: the values the merge leaves in each row (taken
# from one untimed merge), written back by the server's own UPDATE. The
# chosen floor carries them as one array per column (unnest); for reference
# the same UPDATE from a VALUES list (its parsing dominates) and an UPDATE
# of every row to one set of values (the writing alone).
result_columns='"MR_STATUS","EXCP_TYPE","THIS_YMD","CARD_PQ","ACT_MODE","AUTO_READ","SETTLE_PQ","THIS_PQ","THIS_AMT","THIS_READ"'
results_md5="SELECT md5(string_agg(concat_ws('|',\"DATA_ID\",$result_columns),',' ORDER BY \"DATA_ID\")) FROM cb0905"
eval "$reset_pg"
$(odbc_env postgres) "$merge" --once "$table_path" "$kdata"
psql_ -d target -c "COPY (SELECT \"DATA_ID\",$result_columns FROM cb0905) TO STDOUT" > "$out/pg_merged.tsv"
merged_md5=$(psql_ -d target -Atc "$results_md5")
psql_ -d pristine -c 'COPY (SELECT "DATA_ID",ctid FROM cb0905) TO STDOUT' > "$out/pg_ids.tsv"
"$python" "$here/update_floor_sql.py" "$out/pg_ids.tsv" "$out/pg_merged.tsv" "$out/pg_update_floor"
update_floor() {  # the psql command of one of update_floor_sql.py's scripts
  echo "psql -X -q -v ON_ERROR_STOP=1 -h $pg/server -p 5432 -U postgres -d target -f $out/pg_update_floor.$1.sql"
}
for form in unnest values; do
  eval "$reset_pg"
  $(update_floor $form) >/dev/null
  [ "$(psql_ -d target -Atc "$results_md5")" = "$merged_md5" ] ||
    { echo "odbc.bench.sh: the $form UPDATE does not leave the merge's values" >&2; exit 1; }
done
echo "PostgreSQL's UPDATE floors leave the merge's values in every row"
merge_read="SELECT ctid,\"CONS_NO\",\"READ_TYPE\",\"THIS_READ\",\"THIS_PQ\",\"MR_STATUS\",\"EXCP_TYPE\","
merge_read+="\"THIS_YMD\",\"SETTLE_PQ\",\"THIS_AMT\",\"CARD_PQ\",\"ACT_MODE\",\"AUTO_READ\" FROM cb0905$pg_order"

pg_update="PostgreSQL UPDATE floor"
pg_walk="PostgreSQL read-walk floor"
pg_values="PostgreSQL VALUES-list UPDATE"
interleave --json "$out/odbc_merge.interleave.json" --runs 7 --warmup 1 \
  --case "dBase merge" "$merge --once $target $kdata" --prepare "cp $pristine $target" \
  --case "SQLite ODBC merge" "$(odbc_env sqlite) $merge --once $table_path $kdata" \
  --prepare "cp $sqlite_db $out/target.db" \
  --case "PostgreSQL ODBC merge" "$(odbc_env postgres) $merge --once $table_path $kdata" \
  --prepare "$reset_pg" \
  --case "$pg_update" "$(update_floor unnest)" --prepare "$reset_pg" \
  --case "$pg_walk" "$(odbc_env postgres) $floor DSN=tesmer '$merge_read' --numbers double" \
  --prepare "$reset_pg" \
  --case "$pg_values" "$(update_floor values)" --prepare "$reset_pg" \
  --case "PostgreSQL UPDATE to constants" "$(update_floor constant)" --prepare "$reset_pg" \
  --ratio "merge over SQLite ODBC" "SQLite ODBC merge" "dBase merge" - \
  --ratio "merge over PostgreSQL ODBC" "PostgreSQL ODBC merge" "dBase merge" 4 \
  --ratio "PostgreSQL merge over its floors" "PostgreSQL ODBC merge" "$pg_update + $pg_walk" 1.5 \
  --ratio "PostgreSQL merge over VALUES-list floors" "PostgreSQL ODBC merge" "$pg_values + $pg_walk" -

# MariaDB's whole merge, on the keyed copy (on the keyless table it would
# scan the table twice per row); fewer runs: one takes many seconds.
interleave --json "$out/odbc_merge_mariadb.interleave.json" --runs 3 --warmup 0 \
  --case "dBase merge" "$merge --once $target $kdata" --prepare "cp $pristine $target" \
  --case "MariaDB ODBC merge, keyed" "$(odbc_env mariadb) $merge --once $table_path $kdata" \
  --prepare "$(maria_reset pristine_keyed)" \
  --ratio "merge over MariaDB ODBC, table keyed" "MariaDB ODBC merge, keyed" "dBase merge" -

if [ "$keyless_consumers" -gt 0 ]; then
  # The records of the first consumers only, over the keyless table and the
  # keyed one: the walk ends after the last of those consumers' rows.
  some="$out/odbc_kdata_first.dat"
  head -c $((keyless_consumers * 619)) "$kdata" > "$some"
  interleave --json "$out/odbc_merge_keyless.interleave.json" --runs 1 --warmup 0 \
    --case "MariaDB merge, keyless, $keyless_consumers consumers" \
    "$(odbc_env mariadb) $merge --once $table_path $some" --prepare "$(maria_reset pristine)" \
    --case "MariaDB merge, keyed, $keyless_consumers consumers" \
    "$(odbc_env mariadb) $merge --once $table_path $some" --prepare "$(maria_reset pristine_keyed)" \
    --ratio "MariaDB merge of $keyless_consumers consumers, keyless over keyed" \
    "MariaDB merge, keyless, $keyless_consumers consumers" \
    "MariaDB merge, keyed, $keyless_consumers consumers" -
  echo "  rows of those $keyless_consumers consumers (written by each merge):" \
    "$(maria_ -N -e "SELECT COUNT(*) FROM target.cb0905 WHERE MR_STATUS='02'")"
fi

# Peak memory of each merge, each from a fresh copy; every row must be read.
read_rows() {  # DRIVER: the rows whose MR_STATUS the merge set
  case $1 in
    sqlite) sqlite3 "$out/target.db" "SELECT COUNT(*) FROM cb0905 WHERE MR_STATUS='02'" ;;
    postgres) psql_ -d target -Atc "SELECT COUNT(*) FROM cb0905 WHERE \"MR_STATUS\"='02'" ;;
    mariadb) maria_ -N -e "SELECT COUNT(*) FROM target.cb0905 WHERE MR_STATUS='02'" ;;
  esac
}
cp "$sqlite_db" "$out/target.db"
eval "$reset_pg"
eval "$(maria_reset pristine_keyed)"
for d in sqlite postgres mariadb; do
  kb=$(peak_kb $(odbc_env $d) "$merge" --once "$table_path" "$kdata")
  rows=$(read_rows $d)
  [ "$rows" = 60000 ] || { echo "odbc.bench.sh: the merge over $d read $rows rows of 60000" >&2; exit 1; }
  memory_row "merge over $d ODBC$([ $d = mariadb ] && echo ", table keyed")" "$kb" 32
done
