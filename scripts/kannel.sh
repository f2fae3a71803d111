# A local Kannel for the tests, the benchmark and `run.sh --kannel`: the SMSC simulator, bearerbox and
# smsbox from Debian's kannel package on free loopback ports, each started in the background and
# stopped by its process id. Source this file, then:
#   kannel_available || skip
#   kannel_start DIR [UNDELIVERABLE-PREFIX [REJECT-PREFIX]]   (sets the KANNEL_* variables below)
#   kannel_stop_boxes / kannel_start_boxes                   (Kannel away and back; the simulator stays)
#   kannel_serve_tls [CERTIFICATE KEY [TRUSTED]]             (smsbox's sendsms over TLS, or plain again)
#   kannel_serve_gateway VELMORA-GATEWAY CONFIG               (incoming messages to that gateway)
#   kannel_gateway_port_taken CONFIG LOG                     (another [dlr] port after a clash)
#   kannel_answer NUMBER TEXT                                (a customer's answer, from the simulator)
#   kannel_stop
# The sendsms user is KANNEL_USER with KANNEL_PASSWORD at KANNEL_SENDSMS_URL; every submit_sm the SMSC
# receives is a JSON line in KANNEL_RECORD. A line "NUMBER TEXT" written to the pipe KANNEL_CONTROL
# reaches Kannel as a message from that number, and smsbox hands it to the sms-service of the gateway
# kannel_serve_gateway named.

KANNEL_SIMULATOR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/smsc/smsc-simulator.pl"

kannel_find() {
  local name="$1" dir
  if command -v "$name" >/dev/null 2>&1; then
    command -v "$name"
    return
  fi
  for dir in /usr/sbin /usr/local/sbin; do
    [ -x "$dir/$name" ] && { echo "$dir/$name"; return; }
  done
  return 1
}

# True when bearerbox, smsbox, Perl's Net::SMPP and curl are all there.
kannel_available() {
  BEARERBOX="$(kannel_find bearerbox)" && SMSBOX="$(kannel_find smsbox)" \
    && perl -MNet::SMPP -MJSON::PP -e 1 2>/dev/null && command -v curl >/dev/null 2>&1
}

# A loopback port that nothing listens on now.
kannel_free_port() {
  perl -MIO::Socket::INET -e \
    'my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 1, ReuseAddr => 1) or die; print $s->sockport, "\n"'
}

kannel_write_config() {
  local dir="$1" core_tls="" smsbox_tls=""
  KANNEL_SENDSMS_URL="http://127.0.0.1:$KANNEL_SENDSMS_PORT/cgi-bin/sendsms"
  if [ -n "${KANNEL_TLS_CERTIFICATE:-}" ]; then
    # smsbox's HTTP servers take their certificate and key from the core group. A blank line ends a
    # group in Kannel's file, so these lines come with their own line ends.
    core_tls="ssl-server-cert-file = \"$KANNEL_TLS_CERTIFICATE\""$'\n'"ssl-server-key-file = \"$KANNEL_TLS_KEY\""$'\n'
    smsbox_tls="sendsms-port-ssl = true"$'\n'
    KANNEL_SENDSMS_URL="https://127.0.0.1:$KANNEL_SENDSMS_PORT/cgi-bin/sendsms"
  fi
  if [ -n "${KANNEL_TLS_TRUSTED:-}" ]; then
    # The certificates smsbox's HTTP client trusts when it posts to an https:// URL, such as a
    # gateway's delivery-report port.
    core_tls="${core_tls}ssl-trusted-ca-file = \"$KANNEL_TLS_TRUSTED\""$'\n'
  fi
  (umask 077 && cat > "$dir/kannel.conf") <<CONF
group = core
${core_tls}admin-port = $KANNEL_ADMIN_PORT
admin-interface = 127.0.0.1
admin-password = $KANNEL_ADMIN_PASSWORD
status-password = $KANNEL_ADMIN_PASSWORD
admin-allow-ip = 127.0.0.1
smsbox-port = $KANNEL_SMSBOX_PORT
smsbox-interface = 127.0.0.1
box-allow-ip = 127.0.0.1
log-file = "$dir/bearerbox.log"
log-level = 1
store-type = file
store-location = "$dir/kannel.store"
dlr-storage = internal
sms-resend-freq = 1

group = smsc
smsc = smpp
smsc-id = simulator
host = 127.0.0.1
port = $KANNEL_SMSC_PORT
transceiver-mode = true
smsc-username = velmora
smsc-password = $KANNEL_SMSC_PASSWORD
system-type = ""
reconnect-delay = 1
max-pending-submits = 100

group = smsbox
bearerbox-host = 127.0.0.1
bearerbox-port = $KANNEL_SMSBOX_PORT
sendsms-port = $KANNEL_SENDSMS_PORT
sendsms-interface = 127.0.0.1
${smsbox_tls}log-file = "$dir/smsbox.log"
log-level = 1

group = sendsms-user
username = $KANNEL_USER
password = $KANNEL_PASSWORD
max-messages = 255
concatenation = true
user-allow-ip = 127.0.0.1
${KANNEL_SERVICE:+
$KANNEL_SERVICE}
CONF
}

kannel_status() {
  curl -s --max-time 2 "http://127.0.0.1:$KANNEL_ADMIN_PORT/status.txt?password=$KANNEL_ADMIN_PASSWORD" || true
}

# Waits until the status page shows what PATTERN matches, while the boxes run.
kannel_wait_status() {
  local pattern="$1" deadline=$((SECONDS + 30)) status pid
  while [ "$SECONDS" -lt "$deadline" ]; do
    status="$(kannel_status)"
    grep -Eq "$pattern" <<<"$status" && return 0
    for pid in $KANNEL_BEARERBOX_PID $KANNEL_SMSBOX_PID; do
      kill -0 "$pid" 2>/dev/null || { echo "Kannel ended early; see $KANNEL_DIR/*.log" >&2; return 1; }
    done
    sleep 0.2
  done
  echo "Kannel did not show \"$pattern\" within 30 s; its status page:" >&2
  kannel_status >&2
  return 1
}

# smsbox gives up when bearerbox does not answer, so bearerbox comes first; ready once the status page
# shows the SMSC online and the smsbox connected.
kannel_start_boxes() {
  KANNEL_SMSBOX_PID=""
  # Kannel writes each URL it could not fetch to its log, the gateway's delivery-report URL and its
  # token included: the logs are their owner's alone (umask 077, in a folder of mode 0700).
  (umask 077 && exec "$BEARERBOX" "$KANNEL_DIR/kannel.conf") >>"$KANNEL_DIR/bearerbox.out" 2>&1 &
  KANNEL_BEARERBOX_PID=$!
  kannel_wait_status 'simulator.*online' || return 1
  (umask 077 && exec "$SMSBOX" "$KANNEL_DIR/kannel.conf") >>"$KANNEL_DIR/smsbox.out" 2>&1 &
  KANNEL_SMSBOX_PID=$!
  kannel_wait_status 'smsbox.*on-line'
}

kannel_stop_pid() {
  local pid="$1" i
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

kannel_stop_boxes() {
  kannel_stop_pid "${KANNEL_SMSBOX_PID:-}"
  kannel_stop_pid "${KANNEL_BEARERBOX_PID:-}"
  KANNEL_SMSBOX_PID="" KANNEL_BEARERBOX_PID=""
}

kannel_start() {
  KANNEL_DIR="$1"
  local undeliverable="${2:-}" reject="${3:-}"
  kannel_available || { echo "Kannel (bearerbox, smsbox), Perl's Net::SMPP or curl is missing" >&2; return 1; }
  mkdir -p "$KANNEL_DIR"
  chmod 0700 "$KANNEL_DIR"
  KANNEL_ADMIN_PASSWORD="$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  KANNEL_SMSC_PASSWORD="$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
  KANNEL_USER=velmora
  KANNEL_PASSWORD="${KANNEL_PASSWORD:-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')}"
  KANNEL_RECORD="$KANNEL_DIR/smsc.jsonl"
  : > "$KANNEL_RECORD"
  KANNEL_CONTROL="$KANNEL_DIR/smsc.control"
  KANNEL_SERVICE=""
  rm -f "$KANNEL_DIR/smsc.port"
  perl "$KANNEL_SIMULATOR" --port-file "$KANNEL_DIR/smsc.port" --record "$KANNEL_RECORD" --control "$KANNEL_CONTROL" \
    --system-id velmora --password "$KANNEL_SMSC_PASSWORD" \
    --undeliverable "$undeliverable" --reject "$reject" >"$KANNEL_DIR/smsc.out" 2>&1 &
  KANNEL_SMSC_PID=$!
  local deadline=$((SECONDS + 10))
  until [ -s "$KANNEL_DIR/smsc.port" ]; do
    if ! kill -0 "$KANNEL_SMSC_PID" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "the SMSC simulator did not start; see $KANNEL_DIR/smsc.out" >&2
      return 1
    fi
    sleep 0.1
  done
  KANNEL_SMSC_PORT="$(cat "$KANNEL_DIR/smsc.port")"
  # A port found free is free only when asked: another program may bind it before the boxes do. A
  # start that fails on a taken port is tried again on other ports.
  local attempt file
  for attempt in 1 2 3; do
    KANNEL_ADMIN_PORT="$(kannel_free_port)"
    KANNEL_SMSBOX_PORT="$(kannel_free_port)"
    KANNEL_SENDSMS_PORT="$(kannel_free_port)"
    kannel_write_config "$KANNEL_DIR"
    kannel_start_boxes && return 0
    kannel_stop_boxes
    local logs=("$KANNEL_DIR"/bearerbox.log "$KANNEL_DIR"/bearerbox.out "$KANNEL_DIR"/smsbox.log "$KANNEL_DIR"/smsbox.out)
    grep -qs "Address already in use" "${logs[@]}" || return 1
    echo "a port of Kannel's was taken before it was bound (attempt $attempt); trying other ports" >&2
    for file in "${logs[@]}"; do
      [ -e "$file" ] && mv "$file" "$file.attempt$attempt"
    done
  done
  return 1
}

# kannel_serve_tls CERTIFICATE KEY [TRUSTED]: Kannel restarts with smsbox serving sendsms over TLS with
# this certificate and key (PEM files), and KANNEL_SENDSMS_URL becomes https://; with TRUSTED (a PEM
# file) smsbox trusts those certificates when it posts over https://, such as delivery reports to a
# gateway's TLS report port; without arguments, plain again. The simulator stays, and so do the ports.
kannel_serve_tls() {
  KANNEL_TLS_CERTIFICATE="${1:-}" KANNEL_TLS_KEY="${2:-}" KANNEL_TLS_TRUSTED="${3:-}"
  kannel_stop_boxes
  kannel_write_config "$KANNEL_DIR"
  kannel_start_boxes
}

# kannel_gateway_port_taken CONFIG LOG: true when the gateway of CONFIG ended because another program bound
# its [dlr] listen port first (LOG is what it printed); CONFIG then names another free port, to try again.
kannel_gateway_port_taken() {
  grep -q "cannot listen for delivery reports on .*already in use" "$2" || return 1
  sed -i "/^\[dlr\]\$/,/^\[/ s/^listen = 127\.0\.0\.1:[0-9]*\$/listen = 127.0.0.1:$(kannel_free_port)/" "$1"
}

# kannel_serve_gateway VELMORA-GATEWAY CONFIG: Kannel restarts with the sms-service group that
# `velmora-gateway kannel-config` prints for CONFIG, so every message from the simulator's customers goes to
# that gateway (its secret is never copied by hand). The simulator stays, and so do the ports.
kannel_serve_gateway() {
  KANNEL_SERVICE="$("$1" kannel-config --config "$2")" || { KANNEL_SERVICE=""; return 1; }
  kannel_stop_boxes
  kannel_write_config "$KANNEL_DIR"
  kannel_start_boxes
}

# kannel_answer NUMBER TEXT: the simulator sends TEXT from NUMBER to Kannel, as a customer's phone would.
kannel_answer() {
  [ -p "$KANNEL_CONTROL" ] || { echo "the SMSC simulator has no control pipe" >&2; return 1; }
  printf '%s %s\n' "$1" "$2" | timeout 5 tee "$KANNEL_CONTROL" >/dev/null
}

kannel_stop() {
  kannel_stop_boxes
  kannel_stop_pid "${KANNEL_SMSC_PID:-}"
  KANNEL_SMSC_PID=""
}

# kannel_gateway_config DIR [PASSWORD]: a velmora-gateway configuration in DIR/gateway.ini that delivers
# through this Kannel (SQLite store in DIR, reports back on a free loopback port); PASSWORD replaces the
# sendsms password (a wrong one, to try the refusal).
kannel_gateway_config() {
  local dir="$1" password="${2:-$KANNEL_PASSWORD}"
  mkdir -p "$dir"
  (umask 077 && printf '%s\n' "$password" > "$dir/kannel.password")
  cat > "$dir/gateway.ini" <<CONF
[gateway]
listen = 127.0.0.1:0

[store]
driver = sqlite
path = gateway.db

[delivery]
backend = kannel
retry-first = 200ms
retry-cap = 2s

[kannel]
sendsms-url = $KANNEL_SENDSMS_URL
username = $KANNEL_USER
password-file = kannel.password
max-in-flight = 20

[dlr]
listen = 127.0.0.1:$(kannel_free_port)
CONF
}
