#!/usr/bin/env bash
# Reads the running window the way a screen reader does: over the accessibility bus (AT-SPI) of a
# private session bus, in a private virtual X server, and checks each control's role and name
# (accessibility.py holds the expected table). Skipped when the session bus, the accessibility bus
# or Python's pyatspi cannot be had; once the accessibility bus answers, a window that does not show
# on it is a failure.
#
# Usage: accessibility.sh PATH/TO/velmora
set -euo pipefail
# shellcheck source=../../support/xsession.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/xsession.sh"

e2e_begin program "$@"
skip() {
  echo "SKIP: $*" >&2
  exit "$E2E_SKIP"
}
command -v dbus-launch >/dev/null 2>&1 || skip "dbus-launch is not installed (dbus-x11)"
LAUNCHER=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && LAUNCHER="$candidate" && break
done
[ -n "$LAUNCHER" ] || skip "at-spi-bus-launcher is not installed (at-spi2-core)"
# Debian's pyatspi belongs to the system's Python, which another python3 on the PATH may not be.
PYTHON=""
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c 'import pyatspi' 2>/dev/null; then
    PYTHON="$candidate"
    break
  fi
done
[ -n "$PYTHON" ] || skip "no python3 here can import pyatspi (python3-pyatspi)"

e2e_init
start_xvfb
# A session bus of this test's own; the accessibility bus is started on it.
eval "$(dbus-launch --sh-syntax)" || skip "the session bus did not start"
E2E_PIDS+=("$DBUS_SESSION_BUS_PID")
export DBUS_SESSION_BUS_ADDRESS
"$LAUNCHER" --launch-immediately >"$E2E_TMP/at-spi-bus-launcher.log" 2>&1 &
E2E_PIDS+=("$!")
deadline=$((SECONDS + 15))
until dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; do
  [ "$SECONDS" -lt "$deadline" ] || skip "the accessibility bus did not start"
  sleep 0.1
done

mkdir "$E2E_TMP/app"
cp "$APP" "$E2E_TMP/app/velmora"
# Credits from the last run, so the credits label has something to read.
printf 'S:127.0.0.1\r\nP:743\r\nC:42\r\n' >"$E2E_TMP/app/velmora.ini"
QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 start_app "$E2E_TMP/app/velmora"
APP_PID="$E2E_APP_PID"
wait_for_window " Velmora - Version 2.00" 20 >/dev/null || fail "the window did not show"

# The bus works from here on: a window that never shows on it fails, like any other difference.
"$PYTHON" "$(dirname "${BASH_SOURCE[0]}")/accessibility.py" "$APP_PID" ||
  fail "what a screen reader reads differs, or the window is not on the accessibility bus (above)"
echo "PASS"
