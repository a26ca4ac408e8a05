#!/usr/bin/env bash
# Builds Tikora, stages the installation in build/dist/ and serves the web time clock:
#
#   ./run.sh              lighttpd on http://127.0.0.1:8080/ running tikoraweb as CGI
#   ./run.sh --fastcgi    the same binary as FastCGI processes that lighttpd starts itself
#   ./run.sh --admin      the administrator's desktop program on the same installation
#   ./run.sh --postgres   the web time clock on a demo installation whose tables are in a private
#                         PostgreSQL cluster (combines with --fastcgi or --admin)
#
# The first run creates a demo installation (tables, settings and demo logins) in
# build/dist/TIKData/ and keeps the logins it printed in build/run/demo-logins.txt; later runs
# keep the data. lighttpd runs in the foreground: Ctrl-C stops it. Its configuration and logs
# are in build/run/. BUILD_DIR (default build) and TIKORA_PORT (default 8080) change the
# build folder and the port.
#
# With --postgres the demo installation is a second one, build/dist-postgres/ (logins and logs in
# build/run-postgres/), so the plain demo stays as it is. Its cluster lives beside it in
# build/postgres/: made with initdb on the first run and reused later, started with pg_ctl for this
# run (no system service) and stopped when run.sh ends. It listens on a unix socket in that folder,
# which only its owner reaches and where the demo connects without a password, and on 127.0.0.1 at
# TIKORA_PG_PORT (default 55432), which asks for the password kept in build/postgres/pgpass.
set -euo pipefail
cd "$(dirname "$0")"

mode=()
admin=0
postgres=0
for arg in "$@"; do
  case "$arg" in
    --fastcgi) mode=(--fastcgi) ;;
    --admin) admin=1 ;;
    --postgres) postgres=1 ;;
    *) echo "usage: $0 [--fastcgi | --admin] [--postgres]" >&2; exit 2 ;;
  esac
done
if [ ${#mode[@]} -gt 0 ] && [ "$admin" -eq 1 ]; then
  echo "usage: $0 [--fastcgi | --admin] [--postgres]" >&2; exit 2
fi
build=${BUILD_DIR:-build}
port=${TIKORA_PORT:-8080}
dist=$build/dist
rundir=$build/run
if [ "$postgres" -eq 1 ]; then
  dist=$build/dist-postgres
  rundir=$build/run-postgres
fi

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
cmake --install "$build" --prefix "$dist" >/dev/null
echo "Staged the installation in $dist/"

mkdir -p "$rundir"
logins=$rundir/demo-logins.txt
if [ "$postgres" -eq 1 ]; then
  trap './scripts/demo-postgres.sh stop "$build/postgres"' EXIT
  trap 'exit 130' INT TERM  # through the EXIT trap
  url=$(./scripts/demo-postgres.sh start "$build/postgres" "${TIKORA_PG_PORT:-55432}")
  # A new cluster (its folder removed) has none of the tables the settings expect: made again.
  if ! grep -qi '^ *url *=' "$dist/Tikora.ini" 2>/dev/null ||
     ! "$dist/tikoradmin" check --program-folder "$dist" >/dev/null 2>&1; then
    install -m 600 /dev/null "$logins"  # it holds passwords
    "$dist/tikoradmin" create-data --database "$url" --demo --program-folder "$dist" | tee "$logins"
  fi
  "$dist/tikoradmin" check --program-folder "$dist"
elif ! compgen -G "$dist/TIKData/*.[Dd][Aa][Tt]" >/dev/null; then
  if [ ! -x "$dist/tikoradmin" ]; then
    echo "run.sh: no tikoradmin in $dist (built without the GUI?): cannot create the demo data" >&2
  elif [[ $("$dist/tikoradmin" --help 2>&1 || true) == *--demo* ]]; then
    install -m 600 /dev/null "$logins"  # it holds passwords
    "$dist/tikoradmin" create-data --demo --program-folder "$dist" | tee "$logins"
  else
    "$dist/tikoradmin" create-data --program-folder "$dist"
    echo "(this tikoradmin creates no demo logins yet)" >"$logins"
  fi
fi

if [ "$admin" -eq 1 ]; then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: the administrator needs a desktop session (no DISPLAY or WAYLAND_DISPLAY);" >&2
    echo "        the headless commands work without one: $dist/tikoradmin --help" >&2
    exit 1
  fi
  [ -s "$logins" ] && { echo "Demo logins:"; sed 's/^/  /' "$logins"; }
  echo "Opening the administrator on $dist/"
  [ "$postgres" -eq 1 ] && { "$dist/tikoradmin" --program-folder "$dist"; exit; }  # then stop
  exec "$dist/tikoradmin" --program-folder "$dist"
fi

conf=$(./scripts/lighttpd-conf.sh "$port" "$dist" "$rundir" "${mode[@]}")
echo
echo "Tikora web time clock ($([ ${#mode[@]} -gt 0 ] && echo FastCGI || echo CGI)): http://127.0.0.1:$port/"
if [ -s "$logins" ]; then
  echo "Demo logins:"
  sed 's/^/  /' "$logins"
fi
echo "Logs in $rundir/; press Ctrl-C to stop."
if [ "$postgres" -eq 1 ]; then
  echo "Tables in PostgreSQL: $url"
  lighttpd -D -f "$conf" || true  # Ctrl-C ends it; the cluster is stopped on the way out
  exit 0
fi
exec lighttpd -D -f "$conf"
