#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the store tests and the accept benchmark:
# pgcluster.sh start|stop|halt|resume STATE_DIR.
# start: initdb in a temporary folder as an unprivileged user, postgres on a free loopback port; writes
# STATE_DIR/pg.env (host, port, user, password file) and exits 0, or, when no cluster can be had, writes
# STATE_DIR/skip with the reason and exits 77 (skipped), so the tests that use it report themselves
# skipped too. A cluster that started but does not answer is a failure (exit 1). stop: ends the server
# by its process id. halt and resume: end the server but keep its data, then start it again on the same
# port, for a test that needs a server restart (on a cluster of its own: others share the fixture's).
set -uo pipefail

action="$1"
state="$2"

skip() {
  echo "$*" > "$state/skip"
  echo "SKIP: the PostgreSQL tests will be skipped: $*"
  exit 77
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

# Runs a command as the server's user: nobody when we are root, since the server refuses root.
as_server() {
  if [ "$(id -u)" -ne 0 ]; then "$@"; elif command -v runuser >/dev/null 2>&1; then runuser -u nobody -- "$@";
  else su -s /bin/sh nobody -c "$(printf '%q ' "$@")"; fi
}

server_options() {
  echo "-c listen_addresses=127.0.0.1 -p $1 -c unix_socket_directories=$2 -c fsync=${VELMORA_PG_FSYNC:-off} -c max_connections=200"
}

halt() {
  # shellcheck disable=SC1091
  source "$state/pg.env"
  kill -INT "$PGPID" 2>/dev/null || return 1
  for _ in $(seq 1 100); do kill -0 "$PGPID" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

resume() {
  # shellcheck disable=SC1091
  source "$state/pg.env"
  local bindir
  bindir="$(find_bindir)"
  as_server "$bindir/pg_ctl" -D "$PGROOT/data" -l "$PGROOT/server.log" -w -t 60 -o "$(server_options "$PGPORT" "$PGROOT")" \
    start >/dev/null 2>&1 || { cat "$PGROOT/server.log" >&2; return 1; }
  local pid
  pid="$(head -n 1 "$PGROOT/data/postmaster.pid")"
  sed -i "s/^PGPID=.*/PGPID=$pid/" "$state/pg.env"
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
  # The free port is only free when asked: another program may take it before the server binds it,
  # so a clash is tried again on another port.
  local port attempt started=0
  for attempt in 1 2 3 4 5; do
    port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    if run "$bindir/pg_ctl" -D "$root/data" -l "$root/server.log" -w -t 60 \
      -o "$(server_options "$port" "$root")" \
      start >/dev/null 2>&1; then
      started=1
      break
    fi
    grep -q "could not bind\|Address already in use" "$root/server.log" 2>/dev/null || break
    echo "port $port was taken before the server bound it (attempt $attempt); trying another"
  done
  [ "$started" = 1 ] || { cat "$root/server.log" >&2; rm -rf "$root"; skip "the server did not start"; }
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
  # From here on there is a cluster: one that does not answer is a failure, never a skip.
  if ! "$bindir/pg_isready" -q -h 127.0.0.1 -p "$port" -t 30; then
    echo "FAIL: PostgreSQL started (pid $pid) but does not answer on 127.0.0.1:$port" >&2
    cat "$root/server.log" >&2
    exit 1
  fi
  echo "PostgreSQL $("$bindir/postgres" --version | awk '{print $3}') running on 127.0.0.1:$port (pid $pid)"
}

case "$action" in
  start) start ;;
  stop) stop ;;
  halt) halt ;;
  resume) resume ;;
  *) echo "usage: $0 start|stop|halt|resume STATE_DIR" >&2; exit 2 ;;
esac
