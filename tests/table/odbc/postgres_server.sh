#!/usr/bin/env bash
# Starts or stops the PostgreSQL server of the ODBC tests: a cluster in DIR,
# made by initdb and run by pg_ctl as an unprivileged user, listening only on
# a Unix socket in DIR (no TCP). Usage: postgres_server.sh start|stop DIR
#   start  makes DIR (replacing an old one), starts the server, writes its
#          pid to DIR/server.pid; the socket is DIR/.s.PGSQL.5432
#   stop   stops the server by that pid and removes DIR
set -euo pipefail
action=$1
dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -n "$bin" ] || { echo "postgres_server.sh: PostgreSQL is not installed" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

case "$action" in
  start)
    "$0" stop "$dir" 2>/dev/null || true
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown nobody "$dir"
    chmod 700 "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses='' -k $dir -p 5432 -c fsync=off" start >/dev/null
    head -1 "$dir/data/postmaster.pid" > "$dir/server.pid"
    ;;
  stop)
    if [ -f "$dir/server.pid" ]; then
      pid=$(cat "$dir/server.pid")
      kill -INT "$pid" 2>/dev/null || true
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
    ;;
  *) echo "usage: postgres_server.sh start|stop DIR" >&2; exit 2 ;;
esac
