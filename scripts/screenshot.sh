#!/usr/bin/env bash
# Takes the README's picture of the main window: runs an already built Velmora from a temporary copy
# (so no settings file is touched) in a private virtual X server, captures the window alone into
# docs/velmora.png, and leaves by File > Exit. Builds nothing.
#
# Usage: scripts/screenshot.sh [BUILD_DIR]   (default: build/ at the top of the source tree)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/support/xsession.sh"

BUILD="${1:-$BUILD_DIR}"
APP="$BUILD/src/app/velmora"
OUT="$ROOT/docs/velmora.png"

[ -x "$APP" ] || { echo "No program at $APP: build it first (scripts/test.sh or scripts/run.sh)." >&2; exit 1; }
for tool in Xvfb xdotool import python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: scripts/test.sh installs it." >&2; exit 1; }
done

e2e_init
start_xvfb
mkdir "$E2E_TMP/app"
cp "$APP" "$E2E_TMP/app/velmora"
start_app "$E2E_TMP/app/velmora"
window="$(wait_for_app_window "$E2E_APP_PID" 20)" || fail "the main window did not appear"
wait_for_focus "$window" 10 || fail "the main window did not take the keyboard focus"

mkdir -p "$(dirname "$OUT")"
import -window "$window" "$E2E_TMP/velmora.png"
# Strip the time stamps ImageMagick writes, so an unchanged window gives an unchanged file.
convert "$E2E_TMP/velmora.png" -strip -define png:exclude-chunks=date,time "$OUT"

choose_menu "$window" f x || fail "File > Exit could not be chosen"
status=0
wait_for_exit "$E2E_APP_PID" 20 || status=$?
[ "$status" -eq 0 ] || fail "the program did not end cleanly after File > Exit (status $status)"
say "Wrote ${OUT#"$ROOT"/} ($(identify -format '%wx%h' "$OUT") pixels)"
