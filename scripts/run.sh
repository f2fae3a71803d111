#!/usr/bin/env bash
# Installs what is missing, builds in Release, starts the local gateway with a demo account and then
# the program; the window and velmora-send both point at that gateway's TLS port, whose self-signed
# certificate they trust by its fingerprint (the gateway's plain port stays open beside it).
#   --kannel  the whole chain instead: the gateway delivers through a local Kannel (bearerbox and
#             smsbox) whose SMSC is the project's SMPP simulator, all on loopback, so every message can
#             be followed from the window to the SMSC and back as a delivery report.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

KANNEL=0
case "${1:-}" in
  "") ;;
  --kannel) KANNEL=1 ;;
  *) echo "usage: $0 [--kannel]" >&2; exit 2 ;;
esac

# Before anything else: without a display there is nothing to show the window on.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: Velmora is a desktop program and needs one." >&2
  echo "Run it from a desktop session, or in a virtual X server:  xvfb-run -a $0" >&2
  exit 1
fi

# Only what the three programs need, and only they are built (scripts/test.sh builds everything).
if [ "$KANNEL" = 1 ]; then
  install_missing "${RUN_PACKAGES[@]}" "${KANNEL_PACKAGES[@]}"
else
  install_missing "${RUN_PACKAGES[@]}"
fi
say "Configuring and building velmora, velmora-send and velmora-gateway in $BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVELMORA_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target velmora velmora-send velmora-gateway

APP="$BUILD_DIR/src/app/velmora"
GATEWAY="$BUILD_DIR/server/velmora-gateway"
SEND="$BUILD_DIR/src/cli/velmora-send"
STATE="${XDG_STATE_HOME:-$HOME/.local/state}/velmora"
mkdir -p "$STATE"

# A self-signed certificate for the local gateway, kept in the state folder and made again when it
# has less than a day left; its key is readable by its owner only, as the gateway demands.
make_certificate() {
  TLS_DIR="$STATE/tls"
  CERTIFICATE="$TLS_DIR/cert.pem"
  PRIVATE_KEY="$TLS_DIR/key.pem"
  mkdir -p "$TLS_DIR"
  chmod 700 "$TLS_DIR"
  if [ ! -s "$PRIVATE_KEY" ] || ! openssl x509 -checkend 86400 -noout -in "$CERTIFICATE" >/dev/null 2>&1; then
    say "Making a self-signed certificate for the local gateway in $TLS_DIR"
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$PRIVATE_KEY" -out "$CERTIFICATE" -days 365 -subj "/CN=127.0.0.1" \
      -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" 2>/dev/null)
  fi
  chmod 600 "$PRIVATE_KEY"
  # As the window and velmora-send keep it: "SHA256:" and the bytes as openssl prints them.
  FINGERPRINT="SHA256:$(openssl x509 -noout -fingerprint -sha256 -in "$CERTIFICATE" | cut -d= -f2)"
  TLS_OPTIONS=(--tls-listen "127.0.0.1:$TLS_PORT" --certificate "$CERTIFICATE" --private-key "$PRIVATE_KEY")
}

# Starts the chain: Kannel and the simulator, then the gateway with a demo account on a SQLite store.
start_kannel_chain() {
  source "$ROOT/scripts/kannel.sh"
  local dir="$STATE/kannel-chain"
  rm -rf "$dir"
  mkdir -p "$dir"
  say "Starting Kannel (bearerbox, smsbox) with the SMSC simulator on loopback"
  trap 'kannel_stop_pid "${GW_PID:-}"; kannel_stop' EXIT
  kannel_start "$dir/kannel" 077009009 077009008 || exit 1
  kannel_gateway_config "$dir/gateway"
  sed -i "s/^listen = 127\.0\.0\.1:0$/listen = 127.0.0.1:$PORT/" "$dir/gateway/gateway.ini"
  (umask 077 && printf '%s\n' "$PASSWORD" > "$dir/demo.password")
  "$GATEWAY" account add demo --credits 100 --config "$dir/gateway/gateway.ini" --password-file "$dir/demo.password" >/dev/null
  say "Giving Kannel the gateway's sms-service for incoming messages"
  kannel_serve_gateway "$GATEWAY" "$dir/gateway/gateway.ini" || exit 1
  say "Starting velmora-gateway on 127.0.0.1:$PORT and with TLS on 127.0.0.1:$TLS_PORT, delivering through Kannel"
  "$GATEWAY" --config "$dir/gateway/gateway.ini" "${TLS_OPTIONS[@]}" --port-file "$PORT_FILE" >"$dir/gateway.log" 2>&1 &
  GW_PID=$!
  cat <<INFO
    What the SMSC receives, one JSON line per SMS: $KANNEL_RECORD
    Kannel's status page:   curl "http://127.0.0.1:$KANNEL_ADMIN_PORT/status.txt?password=$KANNEL_ADMIN_PASSWORD"
    The gateway's log:      $dir/gateway.log
    What happened to each:  $GATEWAY report --config $dir/gateway/gateway.ini
    Numbers starting 077009009 get an "undeliverable" report; 077009008 are refused by the SMSC.
    A customer answers (STOP, START, HELP or any text): echo '07700900001 STOP' > $KANNEL_CONTROL
    Incoming messages:      $GATEWAY report --inbound --config $dir/gateway/gateway.ini
INFO
}

if [ -x "$GATEWAY" ]; then
  PORT="${VELMORA_PORT:-7430}"
  TLS_PORT="${VELMORA_TLS_PORT:-7443}"
  PASSWORD="${VELMORA_DEMO_PASSWORD:-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')}"
  PORT_FILE="$STATE/gateway.port"
  rm -f "$PORT_FILE"
  make_certificate
  if [ "$KANNEL" = 1 ]; then
    start_kannel_chain
  else
    ACCOUNTS="$STATE/accounts"
    (umask 077 && printf 'demo:%s:100\n' "$PASSWORD" > "$ACCOUNTS")
    say "Starting velmora-gateway on 127.0.0.1:$PORT and with TLS on 127.0.0.1:$TLS_PORT (outbox: $STATE/outbox.jsonl)"
    "$GATEWAY" --listen "127.0.0.1:$PORT" "${TLS_OPTIONS[@]}" --accounts "$ACCOUNTS" --outbox "$STATE/outbox.jsonl" \
      --port-file "$PORT_FILE" &
    GW_PID=$!
    trap 'kill $GW_PID 2>/dev/null || true' EXIT
  fi
  # The gateway writes its port file once it listens; it ends at once when the port is taken.
  deadline=$((SECONDS + 15))
  until [ -s "$PORT_FILE" ]; do
    if ! kill -0 "$GW_PID" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "velmora-gateway did not start on 127.0.0.1:$PORT and $TLS_PORT; choose other ports with VELMORA_PORT and VELMORA_TLS_PORT." >&2
      exit 1
    fi
    sleep 0.1
  done
  # Point the window and velmora-send at the local gateway's TLS port through the settings file beside
  # each (both are copies in folders of their own), trusting its certificate by its fingerprint and
  # keeping the credits last seen (none on a first run).
  for program in "$APP" "$SEND"; do
    INI="$(dirname "$program")/velmora.ini"
    CREDITS=""
    if [ -f "$INI" ]; then
      CREDITS="$(sed -n 's/^C:\([^\r]*\)\r\{0,1\}$/\1/p' "$INI" | tail -n 1)"
    fi
    printf 'S:127.0.0.1\r\nP:%s\r\nC:%s\r\nT:1\r\nF:%s\r\n' "$TLS_PORT" "${CREDITS:-0}" "$FINGERPRINT" > "$INI"
  done
  say "The gateway's certificate: $CERTIFICATE (SHA-256 fingerprint $FINGERPRINT)"
  say "Demo account: user name 'demo', password '$PASSWORD' (100 credits)"
  say "From another terminal: VELMORA_PASSWORD='$PASSWORD' ${SEND#"$ROOT"/} --user demo --to 07700900001 --message Hello --sender Demo"
fi

say "Starting Velmora"
"$APP"
