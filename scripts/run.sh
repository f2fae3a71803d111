#!/usr/bin/env bash
# Installs what is missing, builds in Release, starts the local gateway with a demo account and then
# the program, pointed at that gateway.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing
build "$BUILD_DIR"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: Velmora is a desktop program and needs one." >&2
  echo "Run it from a desktop session, or in a virtual X server:  xvfb-run -a $0" >&2
  exit 1
fi

APP="$BUILD_DIR/src/app/velmora"
GATEWAY="$BUILD_DIR/tools/gateway/velmora-gateway"
STATE="${XDG_STATE_HOME:-$HOME/.local/state}/velmora"
mkdir -p "$STATE"

if [ -x "$GATEWAY" ]; then
  PORT="${VELMORA_PORT:-7430}"
  PASSWORD="${VELMORA_DEMO_PASSWORD:-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')}"
  ACCOUNTS="$STATE/accounts"
  umask 077
  printf 'demo:%s:100\n' "$PASSWORD" > "$ACCOUNTS"
  PORT_FILE="$STATE/gateway.port"
  rm -f "$PORT_FILE"
  say "Starting velmora-gateway on 127.0.0.1:$PORT (outbox: $STATE/outbox.jsonl)"
  "$GATEWAY" --listen "127.0.0.1:$PORT" --accounts "$ACCOUNTS" --outbox "$STATE/outbox.jsonl" \
    --port-file "$PORT_FILE" &
  GW_PID=$!
  trap 'kill $GW_PID 2>/dev/null || true' EXIT
  # The gateway writes its port file once it listens; it ends at once when the port is taken.
  deadline=$((SECONDS + 15))
  until [ -s "$PORT_FILE" ]; do
    if ! kill -0 "$GW_PID" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "velmora-gateway did not start on 127.0.0.1:$PORT; choose another port with VELMORA_PORT." >&2
      exit 1
    fi
    sleep 0.1
  done
  # Point the program at the local gateway, keeping the credits it last saw (none on a first run).
  INI="$(dirname "$APP")/velmora.ini"
  CREDITS=""
  if [ -f "$INI" ]; then
    CREDITS="$(sed -n 's/^C:\([^\r]*\)\r\{0,1\}$/\1/p' "$INI" | tail -n 1)"
  fi
  printf 'S:127.0.0.1\r\nP:%s\r\nC:%s\r\n' "$PORT" "${CREDITS:-0}" > "$INI"
  say "Demo account: user name 'demo', password '$PASSWORD' (100 credits)"
fi

say "Starting Velmora"
"$APP"
