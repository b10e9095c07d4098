#!/usr/bin/env bash
# Starts or stops the MariaDB server of the ODBC tests: a data directory in
# DIR, made by mariadb-install-db and served by mariadbd as an unprivileged
# user (mysql when run as root, else the caller), listening only on a Unix
# socket in DIR (no TCP), reading no option files. Usage:
#   mariadb_server.sh start|stop DIR
#   start  makes DIR (replacing an old one), starts the server, writes its
#          pid to DIR/server.pid; the socket is DIR/mysqld.sock. The tests
#          log in as `ravelink` with no password: only DIR's owner (and
#          root) can reach the socket, so a password would guard nothing.
#   stop   stops the server by that pid and removes DIR
set -euo pipefail
action=$1
dir=$2
sock=$dir/mysqld.sock
for tool in mariadb-install-db mariadbd mariadb; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "mariadb_server.sh: MariaDB is not installed ($tool missing)" >&2; exit 1; }
done
mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)

# The command prefix that runs a program as the server's owner; it execs,
# so a program started through it in the background is $! itself.
if [ "$(id -u)" -eq 0 ]; then
  owner=mysql
  as_owner=(setpriv --reuid=mysql --regid=mysql --init-groups --)
else
  owner=$(id -un)
  as_owner=()
fi

# The administrator that mariadb-install-db makes, whom only the OS user of
# that name can log in as (unix_socket): root under root, else the caller.
admin=$(id -un)
client() { mariadb --no-defaults -S "$sock" -u "$admin" "$@"; }

case "$action" in
  start)
    "$0" stop "$dir" 2>/dev/null || true
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown "$owner": "$dir"
    chmod 700 "$dir"
    if ! "${as_owner[@]}" mariadb-install-db --no-defaults --datadir="$dir/data" \
        --auth-root-authentication-method=socket --auth-root-socket-user="$admin" \
        --skip-test-db >"$dir/install.log" 2>&1; then
      echo "mariadb_server.sh: mariadb-install-db failed:" >&2
      tail -20 "$dir/install.log" >&2
      exit 1
    fi
    # setpriv and setsid exec, so $! is the server's own pid; its session
    # is its own. Its output goes to files: an open pipe would keep ctest
    # waiting for this script. Durability is of no use to a test's
    # throwaway tables: no flush at commit.
    "${as_owner[@]}" setsid "$mariadbd" --no-defaults --datadir="$dir/data" --socket="$sock" \
      --skip-networking --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" \
      --character-set-server=utf8mb4 --innodb-flush-log-at-trx-commit=0 \
      </dev/null >"$dir/server.out" 2>&1 &
    pid=$!
    echo "$pid" > "$dir/server.pid"
    deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$deadline" ]; do
      client -e 'select 1' >/dev/null 2>&1 && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if ! client -e 'select 1' >/dev/null 2>&1; then
      if kill -0 "$pid" 2>/dev/null; then
        echo "mariadb_server.sh: the server (pid $pid) did not answer on $sock within 60 s" >&2
      else
        echo "mariadb_server.sh: the server exited while starting" >&2
      fi
      tail -20 "$dir/error.log" >&2 2>/dev/null || true
      "$0" stop "$dir" || true
      exit 1
    fi
    if ! client -e "CREATE USER 'ravelink'@'localhost' IDENTIFIED BY '';
        GRANT ALL PRIVILEGES ON *.* TO 'ravelink'@'localhost' WITH GRANT OPTION;"; then
      echo "mariadb_server.sh: cannot create the user ravelink" >&2
      "$0" stop "$dir" || true
      exit 1
    fi
    ;;
  stop)
    # Only a mariadbd: the pid of a server gone long ago may name another
    # process by now.
    pid=$(cat "$dir/server.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = mariadbd ]; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -rf "$dir"
    ;;
  *) echo "usage: mariadb_server.sh start|stop DIR" >&2; exit 2 ;;
esac
