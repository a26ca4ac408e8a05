#!/usr/bin/env bash
# A private PostgreSQL cluster for a demo installation (./run.sh --postgres). No system service is
# used or touched.
#
#   scripts/demo-postgres.sh start DIR PORT   make the cluster in DIR/data unless it is there, start
#                                             it, make the database tikora_demo unless it is there,
#                                             and print the connection URI the demo uses
#   scripts/demo-postgres.sh stop DIR         stop the cluster of DIR (nothing when it is not running)
#
# The server listens on a unix socket in DIR (only the cluster's owner may use it, without a
# password: the URI names no password) and on 127.0.0.1:PORT, where the superuser "tikora" signs
# in with the password in DIR/pgpass (a ~/.pgpass line: PGPASSFILE=DIR/pgpass psql -h 127.0.0.1
# -p PORT -U tikora tikora_demo). Run as root, the server runs as the user "postgres", which must
# be able to reach DIR. The server log is DIR/server.log.
set -euo pipefail

usage() { echo "usage: $0 start DIR PORT | stop DIR" >&2; exit 2; }
[ $# -ge 2 ] || usage
action=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
data=$dir/data

# The newest server version installed (scripts/install-deps.sh installs one).
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -n "$bin" ] && [ -x "$bin/pg_ctl" ] || {
  echo "demo-postgres: no PostgreSQL server under /usr/lib/postgresql/*/bin" >&2; exit 1; }

# The server may not run as root: then it runs as "postgres".
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  as_owner=(setpriv "--reuid=$(id -u postgres)" "--regid=$(id -g postgres)" --init-groups --)
fi
owner() { "${as_owner[@]}" "$@"; }

case "$action" in
  stop)
    [ $# -eq 2 ] || usage
    if [ -f "$data/postmaster.pid" ]; then
      owner "$bin/pg_ctl" stop -D "$data" -m fast -w >/dev/null 2>&1 || true
      echo "Stopped the PostgreSQL cluster in $dir/" >&2
    fi
    exit 0
    ;;
  start) [ $# -eq 3 ] || usage ;;
  *) usage ;;
esac
port=$3
case "$port" in ''|*[!0-9]*) echo "demo-postgres: PORT must be a number" >&2; exit 2 ;; esac

if [ ${#as_owner[@]} -gt 0 ]; then
  chown postgres: "$dir"
  owner test -w "$dir" || {
    echo "demo-postgres: the user postgres cannot reach $dir (a parent folder is closed to" \
         "others): set BUILD_DIR to a build folder it can reach" >&2; exit 1; }
fi
chmod 700 "$dir"

if [ ! -f "$data/PG_VERSION" ]; then
  password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  pwfile=$dir/.initdb-password
  (umask 077; printf '%s\n' "$password" >"$pwfile")
  [ ${#as_owner[@]} -eq 0 ] || chown postgres: "$pwfile"
  owner "$bin/initdb" -D "$data" -U tikora --pwfile="$pwfile" --auth-local=trust \
    --auth-host=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || {
    rm -f "$pwfile"; cat "$dir/initdb.log" >&2; exit 1; }
  rm -f "$pwfile"
  (umask 077; printf '127.0.0.1:%s:*:tikora:%s\n' "$port" "$password" >"$dir/pgpass")
  {
    echo "listen_addresses = '127.0.0.1'"
    echo "port = $port"
    echo "unix_socket_directories = '$dir'"
    echo "unix_socket_permissions = 0700"
  } >>"$data/postgresql.conf"
  echo "Made a PostgreSQL cluster in $dir/" >&2
fi

if ! owner "$bin/pg_ctl" status -D "$data" >/dev/null 2>&1; then
  owner "$bin/pg_ctl" start -D "$data" -l "$dir/server.log" -w >/dev/null || {
    tail -n 20 "$dir/server.log" >&2; exit 1; }
fi
port=$(sed -n "s/^port = \([0-9]*\)$/\1/p" "$data/postgresql.conf" | tail -n 1)
psql=("$bin/psql" -h "$dir" -p "$port" -U tikora -X -q -t -A)
if [ "$("${psql[@]}" -d postgres -c "SELECT 1 FROM pg_database WHERE datname = 'tikora_demo'")" != 1 ]; then
  "${psql[@]}" -d postgres -c "CREATE DATABASE tikora_demo" >/dev/null
fi
echo "postgresql:///tikora_demo?host=$dir&port=$port&user=tikora"
