#!/usr/bin/env bash
# The whole chain: the real window (in Xvfb) and velmora-send -> velmora-gateway (kannel backend) ->
# Kannel's smsbox and bearerbox -> the SMPP simulator, each started here on free loopback ports and
# stopped by process id. Checks what the SMSC receives for each kind and coding, the report's delivered
# and failed rows, and the faults: Kannel stopped during a burst and started again, the gateway killed
# during a burst and started again, a wrong sendsms password, malformed, unknown and forged delivery
# reports; customers who answer STOP, START and HELP through Kannel's sms-service; and smsbox serving
# sendsms over TLS with a self-signed certificate that a gateway trusts by its fingerprint, posting that
# gateway's delivery reports to its TLS report port.
#
# Usage: chain.sh PATH/TO/velmora PATH/TO/velmora-send PATH/TO/velmora-gateway
# The gateways' stores are SQLite files; with VELMORA_CHAIN_STORE=postgresql they are databases in the
# throwaway cluster whose state folder VELMORA_TEST_PG_STATE names (scripts/pgcluster.sh), and the run
# is skipped when there is none.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../support/xsession.sh
source "$HERE/../../support/xsession.sh"
# shellcheck source=../../scripts/kannel.sh
source "$HERE/../../scripts/kannel.sh"

[ $# -eq 3 ] && [ -x "$1" ] && [ -x "$2" ] && [ -x "$3" ] || fail "usage: $0 velmora velmora-send velmora-gateway"
APP="$1" SEND="$2" GATEWAY="$3"
if ! kannel_available; then
  echo "SKIP: Kannel (bearerbox, smsbox), Perl's Net::SMPP or curl is not installed"
  exit "$E2E_SKIP"
fi
STORE="${VELMORA_CHAIN_STORE:-sqlite}"
case "$STORE" in
  sqlite) ;;
  postgresql)
    PG_STATE="${VELMORA_TEST_PG_STATE:-}"
    [ -n "$PG_STATE" ] || { echo "SKIP: no PostgreSQL cluster was started (VELMORA_TEST_PG_STATE unset)"; exit "$E2E_SKIP"; }
    [ -f "$PG_STATE/skip" ] && { echo "SKIP: no PostgreSQL cluster: $(cat "$PG_STATE/skip")"; exit "$E2E_SKIP"; }
    # A cluster that pgcluster.sh neither started nor gave up on is a failure, not a skip.
    [ -f "$PG_STATE/pg.env" ] || { echo "FAIL: the PostgreSQL start script left nothing in $PG_STATE" >&2; exit 1; }
    command -v psql >/dev/null 2>&1 || { echo "SKIP: psql (Debian package postgresql-client) is not installed"; exit "$E2E_SKIP"; }
    # shellcheck disable=SC1091
    source "$PG_STATE/pg.env"
    ;;
  *) fail "VELMORA_CHAIN_STORE is sqlite or postgresql, not $STORE" ;;
esac
echo "the gateways' stores: $STORE"
require_x_tools
e2e_init
trap 'kannel_stop; stop_all' EXIT

UNDELIVERABLE=077009009
REJECTED=077009008
kannel_start "$E2E_TMP/kannel" "$UNDELIVERABLE" "$REJECTED" || fail "Kannel did not start"

PASSWORD="pw$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
export VELMORA_PASSWORD="$PASSWORD" VELMORA_GATEWAY_PASSWORD="$PASSWORD"

pg_sql() {
  PGPASSWORD="$(cat "$PGPASSWORDFILE")" psql -h "$PGHOST" -p "$PGPORT" -U "$PGUSER" -d "$1" -v ON_ERROR_STOP=1 -qAtc "$2"
}

# chain_gateway_config DIR [PASSWORD]: Kannel's gateway configuration, its store on a fresh PostgreSQL
# database when the run asks for one.
chain_gateway_config() {
  kannel_gateway_config "$@"
  [ "$STORE" = postgresql ] || return 0
  local database
  database="chain_$(basename "$1")_$$"
  pg_sql postgres "CREATE DATABASE $database" || fail "cannot create the database $database"
  python3 - "$1/gateway.ini" "$database" "$PGHOST" "$PGPORT" "$PGUSER" "$PGPASSWORDFILE" <<'PY' \
    || fail "cannot point $1/gateway.ini at PostgreSQL"
import sys
path, database, host, port, user, password_file = sys.argv[1:]
store = (f"[store]\ndriver = postgresql\nhost = {host}\nport = {port}\ndatabase = {database}\n"
         f"user = {user}\npassword-file = {password_file}\n")
text = open(path).read()
old = "[store]\ndriver = sqlite\npath = gateway.db\n"
assert old in text
open(path, "w").write(text.replace(old, store))
PY
}

# report_token DIR: the secret the delivery-report URL carries, read from the gateway's store.
report_token() {
  if [ "$STORE" = postgresql ]; then
    pg_sql "$(sed -n 's/^database = //p' "$1/gateway.ini")" "SELECT value FROM secrets WHERE name = 'report-token'"
  else
    python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT value FROM secrets WHERE name = ?", ("report-token",)).fetchone()[0])' \
      "$1/gateway.db"
  fi
}

# start_chain_gateway NAME DIR: velmora-gateway with DIR/gateway.ini on a free port; log in NAME.log.
# The [dlr] port was free when the configuration was written; when another program took it since, the
# gateway is started again on another one.
start_chain_gateway() {
  local name="$1" dir="$2" deadline=$((SECONDS + 20)) pid attempt
  for attempt in 1 2 3; do
    "$GATEWAY" --config "$dir/gateway.ini" --listen 127.0.0.1:0 --port-file "$dir/port" >"$E2E_TMP/$name.log" 2>&1 &
    pid=$!
    E2E_PIDS+=("$pid")
    until [ -s "$dir/port" ] || ! is_running "$pid"; do
      [ "$SECONDS" -lt "$deadline" ] || fail "velmora-gateway ($name) did not start"
      sleep 0.1
    done
    if [ -s "$dir/port" ]; then
      eval "${name}_PID=$pid"
      return 0
    fi
    wait "$pid" 2>/dev/null || true
    kannel_gateway_port_taken "$dir/gateway.ini" "$E2E_TMP/$name.log" || break
    echo "the gateway's [dlr] port was taken before it was bound (attempt $attempt); trying another" >&2
  done
  fail "velmora-gateway ($name) did not start: $(cat "$E2E_TMP/$name.log")"
}

report_json() {
  "$GATEWAY" report --config "$1/gateway.ini" --json
}

# wait_for_report DIR COUNT SECS: until COUNT rows are in the report and none waits any more.
wait_for_report() {
  local dir="$1" count="$2" deadline=$((SECONDS + $3)) rows
  while :; do
    rows="$(report_json "$dir")"
    if [ "$(grep -c . <<<"$rows")" -ge "$count" ] && ! grep -Eq '"state": ?"(queued|submitted)"' <<<"$rows"; then
      return 0
    fi
    [ "$SECONDS" -lt "$deadline" ] || { echo "$rows" >&2; fail "the report still has waiting rows after $3 s"; }
    sleep 0.2
  done
}

send() {
  "$SEND" --server 127.0.0.1 --port "$(cat "$GW/port")" --user demo --sender "Demo Shop" --reply-timeout 20 "$@" \
    >>"$E2E_TMP/velmora-send.log" 2>&1 || fail "velmora-send $* failed"
}

GW="$E2E_TMP/gw"
chain_gateway_config "$GW"
"$GATEWAY" account add demo --credits 200 --config "$GW/gateway.ini" >/dev/null || fail "account add failed"
start_chain_gateway main "$GW"

# --- The window sends a text to three numbers, one of them undeliverable.
TITLE=" Velmora - Version 2.00"
CLIENT_HEIGHT=559
WINDOW_TEXT="Fish & chips at 6, table for three"
click_at() {
  local x y
  read -r x y <<<"$2"
  xdotool mousemove --window "$1" "$x" "$((y + MENUBAR))" click 1
}
start_xvfb
mkdir "$E2E_TMP/app"
cp "$APP" "$E2E_TMP/app/velmora"
printf 'S:127.0.0.1\r\nP:%s\r\nC:0\r\n' "$(cat "$GW/port")" >"$E2E_TMP/app/velmora.ini"
start_app "$E2E_TMP/app/velmora"
APP_PID="$E2E_APP_PID"
WINDOW="$(wait_for_window "$TITLE" 20)" || fail "no window titled \"$TITLE\" appeared"
MENUBAR=$(($(xdotool getwindowgeometry --shell "$WINDOW" | sed -n 's/^HEIGHT=//p') - CLIENT_HEIGHT))
wait_for_focus "$WINDOW" 10 || fail "the window did not take the keyboard focus"
xdotool type --delay 20 demo
xdotool key Tab
xdotool type --delay 20 "$PASSWORD"
click_at "$WINDOW" "600 264"
xdotool type --delay 20 "07700900001"; xdotool key Return
xdotool type --delay 20 "07700900002"; xdotool key Return
xdotool type --delay 20 "${UNDELIVERABLE}1"
click_at "$WINDOW" "368 196"
xdotool type --delay 20 "$WINDOW_TEXT"
click_at "$WINDOW" "368 298"
xdotool type --delay 20 "Demo Shop"
click_at "$WINDOW" "56 412"
wait_for_report "$GW" 3 60
choose_menu "$WINDOW" f x || fail "File > Exit could not be chosen"
status=0
wait_for_exit "$APP_PID" 20 || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
grep -q $'^C:197\r$' "$E2E_TMP/app/velmora.ini" || fail "the window did not keep the 197 credits the gateway reported"

# --- velmora-send: flash, UCS-2 in two parts, 160 GSM characters with extensions (two parts), ringtone,
# and a number the SMSC rejects.
FLASH_TEXT="Doors open at 7"
UCS2_TEXT="Crème brûlée, façade and rosé: tonight the chef's menu is served with a glass of wine, 25 pounds."
GSM_TEXT="Menu {today}: [fish] & chips 5€, pie 4€, ~ soup ^ \\ of the day; "
while [ "${#GSM_TEXT}" -lt 160 ]; do GSM_TEXT+="x"; done
RINGTONE="Nokia:d=4,o=5,b=125:8e6,8d6,f#,g#,8c#6,8b,d,e,8b,8a,c#,e,2a"
send --to 07700900011 --flash --message "$FLASH_TEXT"
send --to 07700900012 --message "$UCS2_TEXT"
send --to 07700900013 --message "$GSM_TEXT"
send --to 07700900014 --ringtone --message "$RINGTONE"
send --to "${REJECTED}1" --message "Hello"
wait_for_report "$GW" 8 60
# A ringtone whose 140 notes do not fit the SMS parts libgammu makes: refused at accept, nothing debited.
LONG_TONE="Long:d=4,o=5,b=250:c$(printf ',c%.0s' $(seq 139))"
balance() { "$GATEWAY" account list --config "$1/gateway.ini" | awk '$1 == "demo" { print $NF }'; }
before="$(balance "$GW")"
status=0
"$SEND" --server 127.0.0.1 --port "$(cat "$GW/port")" --user demo --sender Shop --to 07700900015 --ringtone \
  --message "$LONG_TONE" >"$E2E_TMP/long-tone.out" 2>&1 || status=$?
[ "$status" = 3 ] || fail "a ringtone too long for libgammu got exit status $status, expected 3 (failure line)"
grep -q "too long" "$E2E_TMP/long-tone.out" || fail "the failure line does not say why: $(cat "$E2E_TMP/long-tone.out")"
[ "$(balance "$GW")" = "$before" ] || fail "the refused ringtone was charged"

python3 - "$KANNEL_RECORD" "$WINDOW_TEXT" "$FLASH_TEXT" "$UCS2_TEXT" "$GSM_TEXT" "${UNDELIVERABLE}1" "${REJECTED}1" \
  <<'PY' || fail "the SMSC did not receive what the gateway should send"
import json, sys
record, window, flash, ucs2, gsm160, undeliverable, rejected = sys.argv[1:]
basic = ("@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\x1bÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
         "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà")
ext = {"\f": 0x0A, "^": 0x14, "{": 0x28, "}": 0x29, "\\": 0x2F, "[": 0x3C, "~": 0x3D, "]": 0x3E, "|": 0x40, "€": 0x65}
def septets(text):
    out = bytearray()
    for ch in text:
        out += bytes([0x1B, ext[ch]]) if ch in ext else bytes([basic.index(ch)])
    return bytes(out)
subs = {}
for line in open(record, encoding="utf-8"):
    r = json.loads(line)
    subs.setdefault(r["destination"], []).append(r)
problems = []
def expect(what, got, want):
    if got != want:
        problems.append(f"{what}: got {got!r}, expected {want!r}")
def one(to, coding, payload, udh=""):
    got = subs.get(to, [])
    expect(f"{to} submissions", len(got), 1)
    if got:
        expect(f"{to} data_coding", got[0]["data_coding"], coding)
        expect(f"{to} udh", got[0]["udh"], udh)
        expect(f"{to} payload", got[0]["payload"], payload.hex())
def parts(to, coding, payload, count, room):
    got = subs.get(to, [])
    expect(f"{to} parts", len(got), count)
    if len(got) != count:
        return
    ref = got[0]["udh"][6:8]
    for i, r in enumerate(got, 1):
        expect(f"{to} part {i} data_coding", r["data_coding"], coding)
        expect(f"{to} part {i} udh", r["udh"], f"050003{ref}{count:02x}{i:02x}")
        if len(bytes.fromhex(r["payload"])) > room:
            problems.append(f"{to} part {i} holds {len(r['payload']) // 2} bytes, more than {room}")
    expect(f"{to} joined parts", "".join(r["payload"] for r in got), payload.hex())
for to in ("07700900001", "07700900002", undeliverable):
    one(to, 0, septets(window))
one("07700900011", 0xF0, septets(flash))            # GSM 7-bit, message class 0
parts("07700900012", 8, ucs2.encode("utf-16-be"), 2, 134)
parts("07700900013", 0, septets(gsm160), 2, 153)
if subs.get("07700900013") and subs["07700900013"][0]["payload"].endswith("1b"):
    problems.append("an extension character was split across two parts")
# Port 5505 and libgammu's Smart Messaging bytes for this RTTTL, as tst_smsplan pins them.
one("07700900014", 4, bytes.fromhex("024a3a5539bdada584040a26a64715613624ba0ca14498938c2682a838c34c2482a8344000"),
    "06050415810000")
expect("rejected number", [r["result"] for r in subs.get(rejected, [])], ["rejected"])
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# shellcheck disable=SC2016
python3 - "$(report_json "$GW")" "${UNDELIVERABLE}1" "${REJECTED}1" <<'PY' || fail "the report does not show what happened"
import json, sys
rows = {r["recipient"]: r for r in map(json.loads, sys.argv[1].splitlines())}
undeliverable, rejected = sys.argv[2:]
want = {
    "07700900001": ("text", "gsm7", 1, 1, "delivered"), "07700900002": ("text", "gsm7", 1, 1, "delivered"),
    undeliverable: ("text", "gsm7", 1, 1, "failed"), "07700900011": ("flash", "gsm7", 1, 1, "delivered"),
    "07700900012": ("text", "ucs2", 2, 2, "delivered"), "07700900013": ("text", "gsm7", 2, 2, "delivered"),
    "07700900014": ("ringtone", "8bit", 1, 3, "delivered"), rejected: ("text", "gsm7", 1, 1, "failed"),
}
problems = []
for to, expected in want.items():
    r = rows.get(to)
    got = r and (r["kind"], r["coding"], int(r["parts"]), int(r["credits"]), r["state"])
    if got != expected:
        problems.append(f"{to}: {got} expected {expected}")
if "stat:UNDELIV" not in rows.get(undeliverable, {}).get("reason", ""):
    problems.append(f"undeliverable reason: {rows.get(undeliverable)}")
if "NACK/0x0000000b" not in rows.get(rejected, {}).get("reason", ""):
    problems.append(f"rejected reason: {rows.get(rejected)}")
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# --- Delivery reports without the store's token are refused; malformed and unknown ones are logged;
# none changes a row, and the token never shows in the log.
DLR_PORT="$(sed -n 's/^listen = 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$GW/gateway.ini" | tail -n 1)"
TOKEN="$(report_token "$GW")"
[ "${#TOKEN}" = 64 ] || fail "the store holds no report token"
before="$(report_json "$GW")"
dlr() {
  curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$DLR_PORT/dlr?$1"
}
code="$(dlr "id=1&type=2&answer=forged")"
[ "$code" = 403 ] || fail "a report without the token got HTTP $code, expected 403"
code="$(dlr "token=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')&id=2&type=2&answer=forged")"
[ "$code" = 403 ] || fail "a report with a wrong token got HTTP $code, expected 403"
code="$(dlr "token=$TOKEN&id=abc&type=1")"
[ "$code" = 400 ] || fail "a malformed report got HTTP $code, expected 400"
code="$(dlr "token=$TOKEN&id=999999&type=2&answer=x")"
[ "$code" = 200 ] || fail "an unknown row's report got HTTP $code"
deadline=$((SECONDS + 10))
# Requests without the token are said at once, then counted for a minute: one line for the two.
until grep -q "without the gateway's token" "$E2E_TMP/main.log" \
  && grep -q "malformed delivery report" "$E2E_TMP/main.log" && grep -q "row 999999 ignored" "$E2E_TMP/main.log"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the gateway did not log the forged, the malformed and the unknown reports"
  sleep 0.1
done
[ "$(report_json "$GW")" = "$before" ] || fail "a forged, malformed or unknown report changed the report"
if grep -qF "$TOKEN" "$E2E_TMP/main.log"; then fail "the gateway's log shows the report token"; fi

# --- Kannel stopped during a burst and started again: nothing is lost.
for i in $(seq 0 9); do send --to "077009100$i" --message "Burst $i"; done
# Those ten settle first: Kannel keeps delivery reports in memory (dlr-storage = internal), so the
# report of a message it took just before it stops is lost with it, and that row would wait for good.
# What this part checks is that the sends made while Kannel is down are not lost.
wait_for_report "$GW" 18 60
kannel_stop_boxes
for i in $(seq 10 19); do send --to "07700910$i" --message "Burst $i"; done
grep -q '"state": \{0,1\}"queued"' <<<"$(report_json "$GW")" || fail "no row waits while Kannel is down"
kannel_start_boxes || fail "Kannel did not start again"
wait_for_report "$GW" 28 90
python3 - "$(report_json "$GW")" "$KANNEL_RECORD" <<'PY' || fail "messages were lost while Kannel was down"
import json, sys
rows = [json.loads(l) for l in sys.argv[1].splitlines()]
burst = {r["recipient"]: r["state"] for r in rows if r["recipient"].startswith("07700910")}
seen = {}
for line in open(sys.argv[2], encoding="utf-8"):
    to = json.loads(line)["destination"]
    seen[to] = seen.get(to, 0) + 1
missing = [f"077009100{i}" if i < 10 else f"07700910{i}" for i in range(20)]
missing = [n for n in missing if burst.get(n) != "delivered" or n not in seen]
print(f"burst: {len(burst)} rows, duplicates at the SMSC: {sum(seen[n] - 1 for n in burst if n in seen)}")
if missing:
    sys.exit(f"not delivered: {missing} {burst}")
PY

# --- Kill -9 of the gateway in the middle of a burst of 200 one-recipient sends, then a restart: every
# message it answered "00" reaches the SMSC at least once, nothing stays queued, and the balance is the
# start less one credit per stored row. Duplicates at the SMSC are counted and shown.
KILL="$E2E_TMP/kill"
chain_gateway_config "$KILL"
"$GATEWAY" account add demo --credits 1000 --config "$KILL/gateway.ini" >/dev/null || fail "account add failed"
start_chain_gateway killed "$KILL"
ACCEPTED="$E2E_TMP/kill-accepted"
: >"$ACCEPTED"
seq 100 299 | xargs -P 8 -I{} sh -c '"$1" --server 127.0.0.1 --port "$2" --user demo --sender Shop --to "07700920$3" \
  --message "Kill $3" --reply-timeout 5 >/dev/null 2>&1 && echo "07700920$3" >>"$4"; exit 0' \
  sh "$SEND" "$(cat "$KILL/port")" {} "$ACCEPTED" &
BURST_PID=$!
deadline=$((SECONDS + 60))
until [ "$(grep -c . "$ACCEPTED")" -ge 100 ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the burst did not reach 100 accepted sends"
  sleep 0.01
done
kill -9 "$killed_PID"
wait "$BURST_PID" || true
wait "$killed_PID" 2>/dev/null || true
rm -f "$KILL/port"
start_chain_gateway restarted "$KILL"
kill_check() {
  python3 - "$(report_json "$KILL")" "$KANNEL_RECORD" "$ACCEPTED" "$(balance "$KILL")" "$1" <<'PY'
import json, sys
report, record, accepted_file, balance, final = sys.argv[1:]
rows = [json.loads(l) for l in report.splitlines() if l.strip()]
rows = [r for r in rows if r["recipient"].startswith("07700920")]
accepted = {l.strip() for l in open(accepted_file) if l.strip()}
seen = {}
for line in open(record, encoding="utf-8"):
    to = json.loads(line)["destination"]
    if to.startswith("07700920"):
        seen[to] = seen.get(to, 0) + 1
stored = {r["recipient"] for r in rows}
problems = []
if accepted - stored:
    problems.append(f"answered but not stored: {sorted(accepted - stored)}")
if [r for r in rows if r["state"] == "queued"]:
    problems.append("rows still queued")
if stored - set(seen):
    problems.append(f"stored but never at the SMSC: {sorted(stored - set(seen))}")
if int(balance) != 1000 - len(rows):
    problems.append(f"balance {balance} after {len(rows)} stored rows of 1 credit from 1000")
if problems:
    sys.exit("; ".join(problems) if final == "final" else 1)
resent = sum(1 for r in rows if r.get("resent"))
print(f"kill -9 after {len(accepted)} answered sends: {len(rows)} rows stored, {resent} marked resent, "
      f"duplicates at the SMSC: {sum(n - 1 for n in seen.values())}")
PY
}
deadline=$((SECONDS + 60))
until kill_check wait 2>/dev/null; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    # What the two gateways said besides their accepts, and the rows that still wait, say why.
    grep -hv "00 Accepted" "$E2E_TMP/killed.log" "$E2E_TMP/restarted.log" | tail -n 40 >&2
    report_json "$KILL" | grep -E '"state": ?"queued"' | head -n 5 >&2
    kill_check final
    fail "messages were lost by the kill"
  fi
  sleep 0.5
done

# --- A wrong sendsms password: rows fail, credits go back, one clear line in the log.
BAD="$E2E_TMP/bad"
chain_gateway_config "$BAD" "wrong-$KANNEL_PASSWORD"
"$GATEWAY" account add demo --credits 10 --config "$BAD/gateway.ini" >/dev/null || fail "account add failed"
start_chain_gateway bad "$BAD"
"$SEND" --server 127.0.0.1 --port "$(cat "$BAD/port")" --user demo --sender Shop --to 07700900021,07700900022 \
  --message "Hello" >>"$E2E_TMP/velmora-send.log" 2>&1 || fail "velmora-send to the misconfigured gateway failed"
wait_for_report "$BAD" 2 30
[ "$(report_json "$BAD" | grep -c '"state": \{0,1\}"failed"')" = 2 ] || fail "the rows did not fail on a wrong password"
[ "$(balance "$BAD")" = 10 ] || fail "the credits did not go back"
[ "$(grep -c 'Kannel refuses the sendsms user' "$E2E_TMP/bad.log")" = 1 ] \
  || fail "the wrong password is not one clear line in the gateway's log"

# --- Customers answer: the simulator sends "stop" from one of two numbers through Kannel's sms-service
# (from `velmora-gateway kannel-config`) to the gateway; the next send to both reaches only the other and
# charges for one, the confirmation reaches the phone once, "START" lifts the opt-out, "HELP" gets the help
# text, and the report lists every incoming message.
INBOUND_START=$SECONDS
IN="$E2E_TMP/in"
chain_gateway_config "$IN"
"$GATEWAY" account add demo --credits 20 --config "$IN/gateway.ini" >/dev/null || fail "account add failed"
start_chain_gateway inbound "$IN"
kannel_serve_gateway "$GATEWAY" "$IN/gateway.ini" || fail "Kannel did not start with the gateway's sms-service"
STOPPER=07700900041 STAYER=07700900042
in_send() {
  "$SEND" --server 127.0.0.1 --port "$(cat "$IN/port")" --user demo --sender Shop "$@" >>"$E2E_TMP/in-send.log" 2>&1 \
    || fail "velmora-send $* failed: $(tail -n 5 "$E2E_TMP/in-send.log")"
}
inbound_json() { "$GATEWAY" report --inbound --json --config "$IN/gateway.ini"; }
# wait_for_inbound COUNT: until the gateway has stored COUNT incoming messages.
wait_for_inbound() {
  local deadline=$((SECONDS + 30))
  until [ "$(inbound_json | grep -c .)" -ge "$1" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the gateway did not store $1 incoming messages: $(inbound_json)"
    sleep 0.2
  done
}
# smsc_count NUMBER TEXT: how many submissions to NUMBER the SMSC received with exactly TEXT (GSM
# default alphabet, which is ASCII for these texts).
smsc_count() {
  python3 - "$KANNEL_RECORD" "$1" "$2" <<'PY'
import json, sys
record, to, text = sys.argv[1:]
print(sum(1 for line in open(record, encoding="utf-8")
          if (r := json.loads(line))["destination"] == to and bytes.fromhex(r["payload"]).decode("latin-1") == text))
PY
}
wait_for_smsc() {
  local deadline=$((SECONDS + 30))
  until [ "$(smsc_count "$1" "$2")" -ge 1 ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the SMSC did not receive \"$2\" for $1"
    sleep 0.2
  done
}
STOP_REPLY="You will get no more messages from us. Reply START to get them again."
HELP_REPLY="Reply STOP to get no more messages from us, START to get them again."
in_send --to "$STOPPER,$STAYER" --message "Sale starts today"
wait_for_report "$IN" 2 30
kannel_answer "$STOPPER" "stop" || fail "the simulator did not take the answer"
wait_for_inbound 1
wait_for_smsc "$STOPPER" "$STOP_REPLY"
: >"$E2E_TMP/in-send.log"
in_send --to "$STOPPER,$STAYER" --message "Last day of the sale"
grep -qxF "Progress: 1 of 2 numbers was left out: they asked to receive no more messages" "$E2E_TMP/in-send.log" \
  || fail "velmora-send does not say a number was left out: $(cat "$E2E_TMP/in-send.log")"
wait_for_report "$IN" 3 30
[ "$(balance "$IN")" = 17 ] || fail "the send after the opt-out left $(balance "$IN") of 20 credits, expected 17"
[ "$(smsc_count "$STOPPER" "Last day of the sale")" = 0 ] || fail "the number that answered STOP still got the send"
wait_for_smsc "$STAYER" "Last day of the sale"
kannel_answer "$STOPPER" "START" || fail "the simulator did not take the answer"
kannel_answer "$STAYER" "HELP" || fail "the simulator did not take the answer"
wait_for_inbound 3
wait_for_smsc "$STAYER" "$HELP_REPLY"
wait_for_smsc "$STOPPER" "You will get our messages again. Reply STOP to stop them."
in_send --to "$STOPPER" --message "Welcome back"
wait_for_smsc "$STOPPER" "Welcome back"
[ "$(smsc_count "$STOPPER" "$STOP_REPLY")" = 1 ] || fail "the opt-out confirmation did not reach the phone exactly once"
[ "$(smsc_count "$STAYER" "$HELP_REPLY")" = 1 ] || fail "the help text did not reach the phone exactly once"
python3 - "$(inbound_json)" "$STOPPER" "$STAYER" <<'PY' || fail "report --inbound does not list every incoming message"
import json, sys
rows, stopper, stayer = sys.argv[1:]
seen = [(r["from"], r["action"], r["text"].strip()) for r in map(json.loads, rows.splitlines())]
want = [(stopper, "stop", "stop"), (stopper, "start", "START"), (stayer, "help", "HELP")]
if sorted(seen) != sorted(want):
    sys.exit(f"incoming: {seen}, expected {want}")
PY
# A STOP while messages to the number still wait (the gateway cannot reach smsbox's sendsms, as when
# Kannel is stopped; Kannel itself stays up to bring the answer): the waiting row becomes suppressed and
# its credit comes back; the other number's row keeps waiting.
wait_for_report "$IN" 1 30
kannel_stop_pid "$inbound_PID"
rm -f "$IN/port"
sed -i "s|^sendsms-url = .*|sendsms-url = http://127.0.0.1:$(kannel_free_port)/cgi-bin/sendsms|" "$IN/gateway.ini"
start_chain_gateway waiting "$IN"
before="$(balance "$IN")"
in_send --to "$STOPPER,$STAYER" --message "Doors open at 9"
[ "$(balance "$IN")" = $((before - 2)) ] || fail "the waiting send was not charged for two numbers"
kannel_answer "$STOPPER" "STOP" || fail "the simulator did not take the answer"
wait_for_inbound 4
deadline=$((SECONDS + 30))
until python3 - "$(report_json "$IN")" "$STOPPER" "$STAYER" <<'PY'
import json, sys
rows, stopper, stayer = sys.argv[1:]
states = {r["recipient"]: r["state"] for r in map(json.loads, rows.splitlines()) if r["text"] == "Doors open at 9"}
sys.exit(0 if states == {stopper: "suppressed", stayer: "queued"} else 1)
PY
do
  [ "$SECONDS" -lt "$deadline" ] || fail "the waiting row did not become suppressed: $(report_json "$IN")"
  sleep 0.2
done
[ "$(balance "$IN")" = $((before - 1)) ] || fail "the suppressed row's credit did not come back: $(balance "$IN") of $before"
echo "incoming messages through Kannel: stop, start and help answered, a waiting row suppressed, in $((SECONDS - INBOUND_START)) s"

# --- smsbox serves sendsms over TLS (Kannel restarted with a self-signed certificate made here); a
# gateway with an https:// sendsms-url trusts it by the fingerprint openssl prints, serves its delivery
# reports over TLS with a self-signed certificate of its own that smsbox trusts, and its message is
# delivered and reported.
TLS_START=$SECONDS
for name in smsbox reports; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext "subjectAltName = IP:127.0.0.1" -keyout "$E2E_TMP/$name.key" -out "$E2E_TMP/$name.pem" \
    >"$E2E_TMP/openssl.out" 2>&1 || fail "openssl did not make the $name certificate: $(cat "$E2E_TMP/openssl.out")"
done
kannel_serve_tls "$E2E_TMP/smsbox.pem" "$E2E_TMP/smsbox.key" "$E2E_TMP/reports.pem" || fail "Kannel did not start with TLS"
case "$KANNEL_SENDSMS_URL" in https://*) ;; *) fail "smsbox's sendsms URL is not https: $KANNEL_SENDSMS_URL" ;; esac
FINGERPRINT="$(openssl x509 -noout -fingerprint -sha256 -in "$E2E_TMP/smsbox.pem" | sed 's/^[^=]*=//')"
TLS="$E2E_TMP/tls"
chain_gateway_config "$TLS"
sed -i "/^max-in-flight = /a fingerprint = SHA256:$FINGERPRINT" "$TLS/gateway.ini"
sed -i "/^\[dlr\]\$/a certificate = $E2E_TMP/reports.pem\nprivate-key = $E2E_TMP/reports.key" "$TLS/gateway.ini"
"$GATEWAY" account add demo --credits 10 --config "$TLS/gateway.ini" >/dev/null || fail "account add failed"
start_chain_gateway tls "$TLS"
grep -qF "velmora-gateway kannel: $KANNEL_SENDSMS_URL (smsbox's certificate trusted by its fingerprint SHA256:$FINGERPRINT)" \
  "$E2E_TMP/tls.log" || fail "the gateway does not say how it trusts the https URL: $(cat "$E2E_TMP/tls.log")"
grep -q "^velmora-gateway delivery reports: https://127\.0\.0\.1:" "$E2E_TMP/tls.log" \
  || fail "the gateway does not take delivery reports over TLS: $(cat "$E2E_TMP/tls.log")"
"$SEND" --server 127.0.0.1 --port "$(cat "$TLS/port")" --user demo --sender Shop --to 07700900031 \
  --message "Over TLS" >>"$E2E_TMP/velmora-send.log" 2>&1 || fail "velmora-send to the gateway of the TLS smsbox failed"
wait_for_report "$TLS" 1 30
report_json "$TLS" | grep -q '"state": \{0,1\}"delivered"' \
  || fail "the message through the TLS smsbox is not reported delivered: $(report_json "$TLS")"
grep -q '"destination": \{0,1\}"07700900031"' "$KANNEL_RECORD" || fail "the SMSC did not receive the message sent over TLS"
if grep -q "certificate refused\|unreachable" "$E2E_TMP/tls.log"; then fail "the gateway could not reach the TLS smsbox: $(cat "$E2E_TMP/tls.log")"; fi
echo "sendsms and delivery reports over TLS: Kannel restarted with TLS and the message delivered and reported in $((SECONDS - TLS_START)) s"
echo "PASS"
