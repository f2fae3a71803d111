#!/usr/bin/env bash
# One send as a person makes it: the built program in a private virtual X server, pointed at the
# real loopback gateway on a free port. The user name, password, two numbers on two lines, a message
# and a sender are typed and clicked in; Send is clicked. The gateway must then hold exactly one
# message for both numbers with the typed text, and after File > Exit the settings file beside the
# executable must keep the credits the gateway reported (100 less one per recipient).
#
# Usage: send.sh PATH/TO/velmora PATH/TO/velmora-gateway
set -euo pipefail
# shellcheck source=../../support/xsession.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/xsession.sh"

if [ $# -ne 2 ] || [ ! -x "$1" ] || [ ! -x "$2" ]; then
  fail "usage: $0 PATH/TO/velmora PATH/TO/velmora-gateway (two executables)"
fi
APP="$1"
GATEWAY="$2"
require_x_tools
e2e_init

TITLE=" Velmora - Version 2.00"
CLIENT_HEIGHT=559
USER_NAME="demo"
# Letters and digits only, so xdotool types it the same on any keyboard layout.
PASSWORD="pw$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
FIRST_NUMBER="07700 900001"
SECOND_NUMBER="07700 900002"
# The "&" travels as "%26" in the request line and the gateway turns it back.
MESSAGE="Fish & chips at 6, table for two"
SENDER="Demo Shop"

# Centres of the controls in the client area, in pixels: the layout's twips / 15, Frame1 at y 136,
# Frame2 at x 480.
TXT_MOBILES="600 264"
TXT_MESSAGE="368 196"
TXT_SENDER="368 298"
CMD_SEND="56 412"
# The result label, WxH+X+Y in the client area: it is empty until the gateway's result line is read.
LBL_STATUS="433x25+16+368"

# Clicks the left button at a client-area point "X Y" of WINDOW.
click_at() {
  local window="$1" x y
  read -r x y <<<"$2"
  xdotool mousemove --window "$window" "$x" "$((y + MENUBAR))" click 1
}

# Pixels of BOX (client area) that differ between two captures of the window.
changed_pixels() {
  local size="${3%%+*}" rest="${3#*+}"
  local crop="$size+${rest%%+*}+$((${rest#*+} + MENUBAR))"
  convert "$1" -crop "$crop" +repage "$E2E_TMP/crop-a.png"
  convert "$2" -crop "$crop" +repage "$E2E_TMP/crop-b.png"
  pixel_difference "$E2E_TMP/crop-a.png" "$E2E_TMP/crop-b.png"
}

# Waits until the result label shows text: the program has read the gateway's result line.
wait_for_result_label() {
  local window="$1" deadline=$((SECONDS + 20)) changed=0
  while [ "$changed" -lt 30 ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the result label stayed empty 20 s after the gateway took the message"
    import -window "$window" "$E2E_TMP/after.png"
    changed="$(changed_pixels "$E2E_TMP/before.png" "$E2E_TMP/after.png" "$LBL_STATUS")"
  done
}

# Lines of FILE; 0 when it does not exist.
line_count() {
  if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi
}

wait_for_outbox_line() {
  local deadline=$((SECONDS + 30))
  until [ "$(line_count "$OUTBOX")" -ge 1 ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the gateway's outbox is still empty 30 s after Send was clicked"
    is_running "$APP_PID" || fail "the program ended while sending"
    sleep 0.1
  done
}

# The one outbox line must be the typed message for both numbers, from the demo account.
check_outbox() {
  python3 - "$OUTBOX" "$USER_NAME" "$MESSAGE" "${FIRST_NUMBER// /}" "${SECOND_NUMBER// /}" <<'EOF'
import json, sys
path, account, text, *recipients = sys.argv[1:]
with open(path, encoding="utf-8") as f:
    lines = f.read().splitlines()
if len(lines) != 1:
    sys.exit(f"the outbox holds {len(lines)} lines, expected 1:\n" + "\n".join(lines))
entry = json.loads(lines[0])
got = {k: entry.get(k) for k in ("account", "recipients", "kind", "text")}
want = {"account": account, "recipients": recipients, "kind": "text", "text": text}
if got != want:
    sys.exit(f"outbox entry {got}\n      expected {want}")
EOF
}

OUTBOX="$E2E_TMP/outbox.jsonl"
start_gateway "$GATEWAY" --account "$USER_NAME:$PASSWORD:100" --outbox "$OUTBOX"
PORT="$E2E_GATEWAY_PORT"

start_xvfb
DIR="$E2E_TMP/app"
mkdir "$DIR"
cp "$APP" "$DIR/velmora"
INI="$DIR/velmora.ini"
printf 'S:127.0.0.1\r\nP:%s\r\nC:0\r\n' "$PORT" >"$INI"

start_app "$DIR/velmora"
APP_PID="$E2E_APP_PID"
WINDOW="$(wait_for_window "$TITLE" 20)" || fail "no window titled \"$TITLE\" appeared"
# Without a window manager the X window is the menu bar over the client area.
MENUBAR=$(($(xdotool getwindowgeometry --shell "$WINDOW" | sed -n 's/^HEIGHT=//p') - CLIENT_HEIGHT))
wait_for_focus "$WINDOW" 10 || fail "the window did not take the keyboard focus"

# The focus starts in the user name box; Tab leads to the password box.
xdotool type --delay 20 "$USER_NAME"
xdotool key Tab
xdotool type --delay 20 "$PASSWORD"
click_at "$WINDOW" "$TXT_MOBILES"
xdotool type --delay 20 "$FIRST_NUMBER"
xdotool key Return
xdotool type --delay 20 "$SECOND_NUMBER"
click_at "$WINDOW" "$TXT_MESSAGE"
xdotool type --delay 20 "$MESSAGE"
click_at "$WINDOW" "$TXT_SENDER"
xdotool type --delay 20 "$SENDER"

if have_imagemagick; then
  import -window "$WINDOW" "$E2E_TMP/before.png"
fi
click_at "$WINDOW" "$CMD_SEND"
wait_for_outbox_line
if have_imagemagick; then
  wait_for_result_label "$WINDOW"
else
  drop_check "the result label, awaited before File > Exit (ImageMagick is not installed)"
fi

choose_menu "$WINDOW" f x || fail "File > Exit could not be chosen"
status=0
wait_for_exit "$APP_PID" 20 || status=$?
[ "$status" -ne 124 ] || fail "the program still runs 20 s after File > Exit"
[ "$status" -eq 0 ] || fail "the program ended with status $status"

check_outbox || fail "the gateway's outbox does not hold the one message that was sent"
decisions="$(grep -c '^velmora-gateway: .*: [0-9][0-9] ' "$E2E_TMP/velmora-gateway.log" || true)"
[ "$decisions" = 1 ] || fail "the gateway answered $decisions requests, expected 1"

printf 'S:127.0.0.1\r\nP:%s\r\nC:98\r\n' "$PORT" >"$E2E_TMP/expected.ini"
if ! cmp -s "$INI" "$E2E_TMP/expected.ini"; then
  echo "expected:" >&2; od -c "$E2E_TMP/expected.ini" >&2
  echo "found:" >&2; od -c "$INI" >&2
  fail "the settings file does not keep the 98 credits the gateway reported"
fi
e2e_done
