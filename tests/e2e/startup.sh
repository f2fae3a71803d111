#!/usr/bin/env bash
# Starts the built program in a private virtual X server and checks what a person sees and what stays
# on disk: the window's exact title, its size and place, the keyboard focus in the user name box, and
# the settings file beside the executable written on each way of closing (File > Exit by keyboard, and
# the window manager's close request).
#
# Usage: startup.sh PATH/TO/velmora
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../support/xsession.sh"

e2e_begin program "$@"
e2e_init
start_xvfb

TITLE=" Velmora - Version 2.00"
CLIENT_WIDTH=712
CLIENT_HEIGHT=559
SCREEN_WIDTH=1024
SCREEN_HEIGHT=768
FORM_COLOUR="192,192,255"

# One row per run: name | settings file before the start ("-": none) | how it is closed | file expected after.
# File contents are written with printf %b, so \r\n is CR LF.
CASES=(
  "first start without a file|-|menu|S:127.0.0.1\r\nP:743\r\nC:0\r\n"
  "saved values kept, close box|S:gw.example\r\nP:7000\r\nC:-5\r\n|closebox|S:gw.example\r\nP:7000\r\nC:-5\r\n"
  "lines in any order and lone CR rewritten|C:-5\rP:7000\r\nS:gw.example|menu|S:gw.example\r\nP:7000\r\nC:-5\r\n"
  "only a bad credits line: the defaults written|C:x\r\n|closebox|S:127.0.0.1\r\nP:743\r\nC:0\r\n"
)

# Where the boxes lie in the window, below the menu bar: the layout's twips / 15 (Frame1 starts at y 136).
USER_NAME_BOX="105x21+16+168"
OTHER_BOXES=(
  "password:105x21+16+216"
  "message:193x73+272+160"
  "sender:193x21+272+288"
  "mobile numbers:193x481+504+24"
)

# Pixels that differ between the same box of two window captures. A box is WxH+X+Y in client-area
# coordinates; the menu bar height is added here.
box_difference() {
  local before="$1" after="$2" box="$3" menubar="$4" size x y rest
  size="${box%%+*}"
  rest="${box#*+}"
  x="${rest%%+*}"
  y="${rest#*+}"
  local crop="$size+$x+$((y + menubar))"
  convert "$before" -crop "$crop" +repage "$E2E_TMP/crop-before.png"
  convert "$after" -crop "$crop" +repage "$E2E_TMP/crop-after.png"
  pixel_difference "$E2E_TMP/crop-before.png" "$E2E_TMP/crop-after.png"
}

# True when |A - B| <= 1: centring may round either way.
near() {
  [ $(($1 - $2)) -ge -1 ] && [ $(($1 - $2)) -le 1 ]
}

check_geometry() {
  local geometry x y width height
  geometry="$(xdotool getwindowgeometry --shell "$1")"
  x="$(sed -n 's/^X=//p' <<<"$geometry")"
  y="$(sed -n 's/^Y=//p' <<<"$geometry")"
  width="$(sed -n 's/^WIDTH=//p' <<<"$geometry")"
  height="$(sed -n 's/^HEIGHT=//p' <<<"$geometry")"
  # Without a window manager the X window is the client area plus the menu bar, with no border.
  [ "$width" -eq "$CLIENT_WIDTH" ] || fail "window is $width pixels wide, expected $CLIENT_WIDTH"
  MENUBAR=$((height - CLIENT_HEIGHT))
  if [ "$MENUBAR" -lt 18 ] || [ "$MENUBAR" -gt 40 ]; then
    fail "window is $height pixels high: a client area of $CLIENT_HEIGHT leaves $MENUBAR for the menu bar (expected 18 to 40)"
  fi
  local want_x=$(((SCREEN_WIDTH - width) / 2)) want_y=$(((SCREEN_HEIGHT - height) / 2))
  if ! near "$x" "$want_x" || ! near "$y" "$want_y"; then
    fail "window is at $x,$y, expected centred at $want_x,$want_y"
  fi
  if have_imagemagick; then
    check_client_area "$1" "$height"
  else
    drop_check "the menu bar's height (ImageMagick is not installed)"
  fi
}

# The rows of the window's left edge painted in the form's colour: "first count" (first -1 when none).
form_rows() {
  convert "$1" -crop "1x$2+2+0" +repage -depth 8 txt:- |
    awk -v colour="($FORM_COLOUR)" 'NR > 1 && $2 == colour { if (first == "") first = NR - 2; n++ }
                                    END { print (first == "" ? -1 : first), n + 0 }'
}

# Measures the menu bar on screen: the client area is the form-coloured block under it, and must be
# exactly CLIENT_HEIGHT rows reaching the window's bottom edge. Waits for the first paint.
check_client_area() {
  local window="$1" height="$2" first=-1 count=0 deadline=$((SECONDS + 10))
  until [ "$first" = "$MENUBAR" ] && [ "$count" = "$CLIENT_HEIGHT" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      fail "the form-coloured client area is $count rows from row $first; expected $CLIENT_HEIGHT rows from row $MENUBAR, under the menu bar"
    fi
    import -window "$window" "$E2E_TMP/window.png"
    read -r first count < <(form_rows "$E2E_TMP/window.png" "$height")
  done
}

# Types into whatever has the focus and checks that the text landed in the user name box and nowhere else.
check_focus() {
  local window="$1" deadline changed=0 entry name box
  wait_for_focus "$window" 10 || fail "the window did not take the keyboard focus"
  if ! have_imagemagick; then
    drop_check "the user name box's focus (ImageMagick is not installed)"
    return
  fi
  import -window "$window" "$E2E_TMP/before.png"
  xdotool type --delay 30 abc
  deadline=$((SECONDS + 10))
  # Repainting follows the keys; 30 pixels is more than the text cursor alone can change.
  while [ "$changed" -lt 30 ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "typing \"abc\" changed nothing in the user name box ($changed pixels)"
    import -window "$window" "$E2E_TMP/after.png"
    changed="$(box_difference "$E2E_TMP/before.png" "$E2E_TMP/after.png" "$USER_NAME_BOX" "$MENUBAR")"
  done
  for entry in "${OTHER_BOXES[@]}"; do
    name="${entry%%:*}"
    box="${entry#*:}"
    changed="$(box_difference "$E2E_TMP/before.png" "$E2E_TMP/after.png" "$box" "$MENUBAR")"
    [ "$changed" = 0 ] || fail "typing \"abc\" also changed the $name box ($changed pixels)"
  done
}

# Compares a file byte for byte with a text in printf %b form, showing both on a difference.
check_file() {
  local file="$1" format="$2" what="$3"
  printf '%b' "$format" >"$E2E_TMP/expected"
  [ -f "$file" ] || fail "$what: no settings file"
  cmp -s "$file" "$E2E_TMP/expected" || {
    echo "expected:" >&2; od -c "$E2E_TMP/expected" >&2
    echo "found:" >&2; od -c "$file" >&2
    fail "$what: settings file differs"
  }
}

run_case() {
  local name initial closer expected
  IFS='|' read -r name initial closer expected <<<"$1"
  echo "--- $name"
  local dir="$E2E_TMP/run$2"
  mkdir "$dir"
  # A private copy: the settings file lives beside the executable.
  cp "$APP" "$dir/velmora"
  local ini="$dir/velmora.ini"
  if [ "$initial" != - ]; then
    printf '%b' "$initial" >"$ini"
    # An old time stamp shows whether the program wrote the file.
    touch -d '2001-01-01 00:00:00' "$ini"
    cp -p "$ini" "$E2E_TMP/initial"
  fi

  start_app "$dir/velmora"
  local pid="$E2E_APP_PID" window
  window="$(wait_for_window "$TITLE" 20)" || fail "$name: no window titled \"$TITLE\" appeared"
  check_geometry "$window"
  check_focus "$window"

  # Start-up only reads the settings file.
  if [ "$initial" = - ]; then
    [ ! -e "$ini" ] || fail "$name: the settings file was written at start-up"
  else
    if ! cmp -s "$ini" "$E2E_TMP/initial" || [ "$ini" -nt "$E2E_TMP/initial" ]; then
      fail "$name: the settings file was changed at start-up"
    fi
  fi

  case "$closer" in
    menu) choose_menu "$window" f x || fail "$name: File > Exit could not be chosen" ;;
    closebox) close_window "$window" || fail "$name: the close request could not be sent" ;;
  esac
  local status=0
  wait_for_exit "$pid" 20 || status=$?
  [ "$status" -ne 124 ] || fail "$name: the program still runs 20 s after closing its window"
  [ "$status" -eq 0 ] || fail "$name: the program ended with status $status"

  check_file "$ini" "$expected" "$name"
  if [ "$initial" != - ]; then
    [ "$ini" -nt "$E2E_TMP/initial" ] || fail "$name: the settings file was not written on close"
  fi
}

index=0
for row in "${CASES[@]}"; do
  index=$((index + 1))
  run_case "$row" "$index"
done
e2e_done
