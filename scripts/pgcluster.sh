#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the store tests and the accept benchmark: pgcluster.sh start|stop STATE_DIR.
# start: initdb in a temporary folder as an unprivileged user, postgres on a free loopback port; writes
# STATE_DIR/pg.env (host, port, user, password file) or, when no cluster can be had, STATE_DIR/skip
# with the reason, so the tests report themselves skipped. stop: ends the server by its process id.
set -uo pipefail

action="$1"
state="$2"

skip() {
  echo "$*" > "$state/skip"
  echo "PostgreSQL tests will be skipped: $*"
  exit 0
}

find_bindir() {
  local dir
  if command -v pg_config >/dev/null 2>&1; then
    dir="$(pg_config --bindir 2>/dev/null)"
    [ -x "$dir/initdb" ] && { echo "$dir"; return; }
  fi
  dir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  [ -n "$dir" ] && [ -x "$dir/initdb" ] && { echo "$dir"; return; }
  command -v initdb >/dev/null 2>&1 && dirname "$(command -v initdb)"
}

stop() {
  [ -f "$state/pg.env" ] || { rm -rf "$state"; return 0; }
  # shellcheck disable=SC1091
  source "$state/pg.env"
  if [ -n "${PGPID:-}" ] && kill -0 "$PGPID" 2>/dev/null; then
    kill -INT "$PGPID"   # fast shutdown
    for _ in $(seq 1 100); do kill -0 "$PGPID" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$PGPID" 2>/dev/null && kill -KILL "$PGPID"
  fi
  [ -n "${PGROOT:-}" ] && rm -rf "$PGROOT"
  rm -rf "$state"
}

start() {
  rm -rf "$state"
  mkdir -p "$state"
  local bindir
  bindir="$(find_bindir)"
  [ -n "$bindir" ] || skip "no initdb found (Debian package postgresql)"
  local root as=()
  root="$(mktemp -d "${TMPDIR:-/tmp}/velmora-pg.XXXXXX")"
  if [ "$(id -u)" -eq 0 ]; then
    # The server refuses to run as root.
    id nobody >/dev/null 2>&1 || skip "running as root and there is no user nobody to run the server"
    chown nobody "$root"
    chmod 700 "$root"
    if command -v runuser >/dev/null 2>&1; then as=(runuser -u nobody --); else as=(su -s /bin/sh nobody -c); fi
  fi
  run() {
    if [ "${as[0]:-}" = su ]; then "${as[@]}" "$(printf '%q ' "$@")"; elif [ ${#as[@]} -gt 0 ]; then "${as[@]}" "$@"; else "$@"; fi
  }
  od -An -N12 -tx1 /dev/urandom | tr -d ' \n' > "$root/password"
  [ "$(id -u)" -eq 0 ] && chown nobody "$root/password"
  chmod 600 "$root/password"
  run "$bindir/initdb" -D "$root/data" -U velmora --pwfile="$root/password" --auth=scram-sha-256 -E UTF8 \
    --no-sync >"$root/initdb.log" 2>&1 || { rm -rf "$root"; skip "initdb failed"; }
  local port
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  run "$bindir/pg_ctl" -D "$root/data" -l "$root/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories=$root -c fsync=${VELMORA_PG_FSYNC:-off} -c max_connections=200" \
    start >/dev/null 2>&1 || { cat "$root/server.log" >&2; rm -rf "$root"; skip "the server did not start"; }
  local pid
  pid="$(head -n 1 "$root/data/postmaster.pid")"
  cat > "$state/pg.env" <<ENV
PGHOST=127.0.0.1
PGPORT=$port
PGUSER=velmora
PGPASSWORDFILE=$root/password
PGPID=$pid
PGROOT=$root
ENV
  echo "PostgreSQL $("$bindir/postgres" --version | awk '{print $3}') running on 127.0.0.1:$port (pid $pid)"
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
