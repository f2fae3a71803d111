# shellcheck shell=bash
# Helpers for driving the real program in a private virtual X server, as a person would: source this
# file from a bash test. Every wait here ends (a time-out in seconds), and stop_all, run on every exit
# by e2e_init's trap, ends whatever the test started and removes its temporary folder.
#
#   e2e_begin program|package ARGS...
#                                 the test's arguments and the X tools checked (see below); sets APP or DEB
#   e2e_init                      private temporary folder $E2E_TMP, cleanup on exit
#   start_xvfb                    a fresh Xvfb on a free display; exports DISPLAY
#   start_app EXE [ARGS...]       starts a program on that display; its pid is in $E2E_APP_PID
#   start_gateway EXE [ARGS...]   velmora-gateway on 127.0.0.1, a free port; the port is in $E2E_GATEWAY_PORT
#   wait_for_window TITLE SECS    prints the id of a visible window titled exactly TITLE
#   wait_for_app_window PID SECS  prints the id of the first visible window of process PID
#   wait_for_focus WINDOW SECS    waits until WINDOW holds the keyboard focus
#   choose_menu WINDOW MENU ITEM  Alt+MENU, then the ITEM access key once the menu is open
#   close_window WINDOW           the window manager's close request (WM_DELETE_WINDOW)
#   wait_for_exit PID SECS        waits for a process started here; returns its exit status (124: still running)
#   stop_all                      ends every process started here and Xvfb, removes $E2E_TMP
#   have_imagemagick              true when import, convert and compare are installed
#   drop_check WHAT               notes a check that cannot run here; e2e_done then reports a skip
#   pixel_difference A B          pixels that differ between two images; a compare error fails the test
#   e2e_done                      the end of a test: PASS, or skipped (77) when a check was dropped

E2E_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
E2E_TMP=""
E2E_XVFB_PID=""
E2E_APP_PID=""
E2E_GATEWAY_PORT=""
E2E_PIDS=()

# The exit status CTest reads as "skipped".
E2E_SKIP=77

fail() {
  local log
  echo "FAIL: $*" >&2
  if [ -n "$E2E_TMP" ]; then
    for log in "$E2E_TMP"/*.log; do
      [ -s "$log" ] || continue
      echo "--- last lines of $(basename "$log"):" >&2
      tail -n 20 "$log" >&2
    done
  fi
  if [ -n "$E2E_XVFB_PID" ] && ! is_running "$E2E_XVFB_PID"; then
    echo "(the X server $DISPLAY had ended)" >&2
  fi
  exit 1
}

# Skips the test when the X tools are not installed (scripts/common.sh installs them).
require_x_tools() {
  local tool
  for tool in Xvfb xdotool python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed" >&2
      exit "$E2E_SKIP"
    fi
  done
}

# The opening of a test whose arguments are one program or one folder with the package:
#   e2e_begin program ARGS...   ARGS must be one executable, else the test fails with its usage; APP is it
#   e2e_begin package ARGS...   the first of ARGS is a folder holding velmora_*.deb, else the test is
#                               skipped; DEB is the last of them by name
# Either way the test is then skipped when the X tools are not installed.
# shellcheck disable=SC2034  # APP and DEB are for the test that calls it
e2e_begin() {
  local what="$1"
  shift
  case "$what" in
    program)
      if [ $# -ne 1 ] || [ ! -x "$1" ]; then
        fail "usage: $0 PATH/TO/velmora (an executable)"
      fi
      APP="$1"
      ;;
    package)
      DEB="$(find "${1:-}" -maxdepth 1 -name 'velmora_*.deb' 2>/dev/null | sort | tail -n 1 || true)"
      if [ -z "$DEB" ]; then
        echo "SKIP: no velmora_*.deb in ${1:-(no folder given)}: scripts/test.sh builds the package first" >&2
        exit "$E2E_SKIP"
      fi
      ;;
    *) fail "e2e_begin: program or package, not $what" ;;
  esac
  require_x_tools
}

e2e_init() {
  E2E_TMP="$(mktemp -d "${TMPDIR:-/tmp}/velmora-e2e.XXXXXX")"
  trap stop_all EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# ImageMagick measures what is on screen. Without it a test drops those checks, runs the rest, and
# ends skipped: never a silent pass.
E2E_DROPPED=()

have_imagemagick() {
  command -v import >/dev/null && command -v convert >/dev/null && command -v compare >/dev/null
}

drop_check() {
  local what
  for what in "${E2E_DROPPED[@]}"; do [ "$what" != "$*" ] || return 0; done
  E2E_DROPPED+=("$*")
  echo "note: $* cannot be checked here" >&2
}

# compare prints the count of differing pixels on stderr; it exits 0 when the images are alike, 1 when
# they differ and 2 on an error. An error is no difference in the window: it fails the test. Call it
# as VAR="$(pixel_difference …)": the failed subshell then ends the test under set -e.
pixel_difference() {
  local out status=0
  out="$(compare -metric AE -fuzz 10% "$1" "$2" null: 2>&1)" || status=$?
  if [ "$status" -gt 1 ] || ! [[ "$out" =~ ^[0-9]+$ ]]; then
    echo "FAIL: compare could not compare $1 and $2 (status $status): $out" >&2
    exit 1
  fi
  echo "$out"
}

e2e_done() {
  if [ ${#E2E_DROPPED[@]} -gt 0 ]; then
    local what
    echo "SKIP: everything else passed, but these checks could not run here:" >&2
    for what in "${E2E_DROPPED[@]}"; do echo "  $what" >&2; done
    exit "$E2E_SKIP"
  fi
  echo "PASS"
}

# True while PID runs (a zombie that nobody has reaped yet counts as ended).
is_running() {
  local state
  state="$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)" || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

start_xvfb() {
  local number_file="$E2E_TMP/display" deadline=$((SECONDS + 15))
  : >"$number_file"
  # -displayfd: the server picks a free display itself and writes its number once it accepts clients,
  # so two tests started together never race for the same one. The layout's pixels assume 96 dpi.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp -noreset 3>"$number_file" >"$E2E_TMP/xvfb.log" 2>&1 &
  E2E_XVFB_PID=$!
  until [ -s "$number_file" ] && grep -q '^[0-9][0-9]*$' "$number_file"; do
    if ! is_running "$E2E_XVFB_PID" || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$E2E_TMP/xvfb.log" >&2
      fail "Xvfb did not start"
    fi
    sleep 0.1
  done
  DISPLAY=":$(cat "$number_file")"
  export DISPLAY
  unset WAYLAND_DISPLAY
}

start_app() {
  local log
  log="$E2E_TMP/$(basename "$1").log"
  [ -d "$E2E_TMP/runtime" ] || mkdir -m 700 "$E2E_TMP/runtime"
  QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$E2E_TMP/runtime" "$@" >>"$log" 2>&1 &
  E2E_APP_PID=$!
  E2E_PIDS+=("$E2E_APP_PID")
}

# Starts the gateway on a port the system picks and waits until it says where it listens.
start_gateway() {
  local exe="$1" log="$E2E_TMP/velmora-gateway.log" deadline=$((SECONDS + 15)) pid
  shift
  "$exe" --listen 127.0.0.1:0 "$@" >"$log" 2>&1 &
  pid=$!
  E2E_PIDS+=("$pid")
  until E2E_GATEWAY_PORT="$(sed -n 's/^velmora-gateway listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$log")" &&
        [ -n "$E2E_GATEWAY_PORT" ]; do
    if ! is_running "$pid" || [ "$SECONDS" -ge "$deadline" ]; then
      fail "velmora-gateway did not start listening"
    fi
    sleep 0.1
  done
}

# The titles of the visible windows, to explain a window that never came.
list_windows() {
  local id
  for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    printf '  %s "%s"\n' "$id" "$(xdotool getwindowname "$id" 2>/dev/null)"
  done
}

wait_for_window() {
  local title="$1" deadline=$((SECONDS + $2)) id
  while [ "$SECONDS" -lt "$deadline" ]; do
    # The search is a case-blind pattern; the exact title is compared here.
    for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
      if [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$title" ]; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  echo "no visible window titled \"$title\" after $2 s; visible windows:" >&2
  list_windows >&2
  return 1
}

wait_for_app_window() {
  local deadline=$((SECONDS + $2)) id
  while [ "$SECONDS" -lt "$deadline" ]; do
    id="$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1)"
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    is_running "$1" || break
    sleep 0.1
  done
  echo "process $1 showed no window within $2 s" >&2
  return 1
}

wait_for_focus() {
  local deadline=$((SECONDS + $2))
  until [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Number of visible windows of the process that owns WINDOW (the window itself, its open menus).
count_windows() {
  local pid
  pid="$(xdotool getwindowpid "$1" 2>/dev/null)" || { echo 0; return; }
  xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l
}

# Opens a menu of the menu bar with Alt and its access key, waits until the menu is on screen (so the
# next key cannot reach the window instead), then presses the item's access key.
choose_menu() {
  local window="$1" menu="$2" item="$3" before deadline=$((SECONDS + 10))
  before="$(count_windows "$window")"
  xdotool key --clearmodifiers "alt+$menu"
  until [ "$(count_windows "$window")" -gt "$before" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "the menu did not open after Alt+$menu" >&2
      return 1
    fi
    sleep 0.1
  done
  xdotool key --clearmodifiers "$item"
}

close_window() {
  python3 "$E2E_DIR/wmclose.py" "$1"
}

wait_for_exit() {
  local pid="$1" deadline=$((SECONDS + $2)) status=0
  while is_running "$pid"; do
    [ "$SECONDS" -lt "$deadline" ] || return 124
    sleep 0.1
  done
  wait "$pid" || status=$?
  return "$status"
}

# Asks PID to end, then insists after a few seconds.
end_process() {
  local pid="$1" deadline=$((SECONDS + 5))
  [ -n "$pid" ] && is_running "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  while is_running "$pid" && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

stop_all() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do
    end_process "$pid"
  done
  end_process "$E2E_XVFB_PID"
  [ -n "$E2E_TMP" ] && rm -rf "$E2E_TMP"
  return 0
}
