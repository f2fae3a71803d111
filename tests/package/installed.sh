#!/usr/bin/env bash
# The Debian package as a user gets it: unpacked into a throwaway root (dpkg -x; nothing on this
# machine changes), its files where they belong, the gateway's service installed but never enabled
# or started, velmora-send run from there, and the installed window started in a private virtual X
# server. Then the settings of an installed copy: the program's folder cannot be written, so the
# window keeps its file in the user's configuration folder, starting from the site-wide file beside
# the program, and keeps server, port and credits across runs; velmora-send reads the same file.
# As root (who may write any folder) the programs run as the unprivileged user nobody.
#
# Usage: installed.sh FOLDER   (FOLDER holds the velmora_*.deb that dpkg-buildpackage made; without
#                               one the test is skipped)
set -euo pipefail
# shellcheck source=../../support/xsession.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/xsession.sh"

e2e_begin package "$@"
e2e_init
# The unprivileged user must reach the files here.
chmod 755 "$E2E_TMP"

ROOT="$E2E_TMP/root"
GATEWAY_DEB="$(find "$(dirname "$DEB")" -maxdepth 1 -name 'velmora-gateway_*.deb' | sort | tail -n 1)"
[ -n "$GATEWAY_DEB" ] || fail "no velmora-gateway_*.deb beside $DEB"
dpkg-deb -x "$DEB" "$ROOT"
dpkg-deb -x "$GATEWAY_DEB" "$ROOT"
dpkg-deb -e "$GATEWAY_DEB" "$E2E_TMP/control"
BIN="$ROOT/usr/bin"
TITLE=" Velmora - Version 2.00"

echo "--- files in place"
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
for file in usr/bin/velmora usr/bin/velmora-send \
            usr/share/applications/velmora.desktop usr/share/metainfo/example.velmora.Velmora.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/velmora.svg usr/share/icons/hicolor/16x16/apps/velmora.png \
            usr/share/icons/hicolor/48x48/apps/velmora.png usr/share/icons/hicolor/256x256/apps/velmora.png \
            usr/share/man/man1/velmora.1.gz usr/share/man/man1/velmora-send.1.gz; do
  contents "$DEB" | grep -qx "/$file" || fail "velmora lacks /$file"
done
for file in usr/bin/velmora-gateway usr/share/man/man1/velmora-gateway.1.gz lib/systemd/system/velmora-gateway.service \
            etc/velmora/velmora-gateway.ini usr/lib/sysusers.d/velmora-gateway.conf \
            usr/lib/tmpfiles.d/velmora-gateway.conf usr/share/doc/velmora-gateway/examples/velmora-gateway.ini \
            usr/share/doc/velmora-gateway/examples/kannel.conf; do
  contents "$GATEWAY_DEB" | grep -qx "/$file" || fail "velmora-gateway lacks /$file"
done
# The gateway's page has the sections an operator looks for.
for section in OPTIONS CONFIGURATION COMMANDS '"EXIT STATUS"' SERVICE FILES EXAMPLES '"SEE ALSO"'; do
  zcat "$ROOT/usr/share/man/man1/velmora-gateway.1.gz" | grep -qx ".SH $section" ||
    fail "the manual page of velmora-gateway has no section $section"
done
zcat "$ROOT/usr/share/man/man1/velmora-send.1.gz" | grep -qx '.SH "EXIT STATUS"' ||
  fail "the manual page of velmora-send has no section EXIT STATUS"
# A desktop needs none of the server's libraries.
depends="$(dpkg-deb -f "$DEB" Depends)"
for library in libqt6sql6 libsodium libgammu libphonenumber libssl; do
  ! grep -q "$library" <<<"$depends" || fail "velmora depends on $library: $depends"
done
# The service's configuration meets the senders' default port, and the unit runs as the package's user.
grep -qx 'listen = 127.0.0.1:743' "$ROOT/etc/velmora/velmora-gateway.ini" || fail "the gateway's configuration does not listen on 743"
unit="$ROOT/lib/systemd/system/velmora-gateway.service"
grep -qx 'User=velmora-gateway' "$unit" || fail "the service does not run as velmora-gateway"
grep -qx 'AmbientCapabilities=CAP_NET_BIND_SERVICE' "$unit" || fail "the service cannot bind port 743"
# Installed disabled: the maintainer scripts enable the gateway again only where its administrator had
# enabled it before an upgrade, start or restart it only through deb-systemd-invoke (which starts no
# disabled unit that is not running), and stop it when the package is removed.
scripts="$(cat "$E2E_TMP"/control/preinst "$E2E_TMP"/control/postinst 2>/dev/null || true)"
if grep -Eq 'systemctl [^|]*(start|restart)' <<<"$scripts"; then
  fail "the package's maintainer scripts start velmora-gateway past deb-systemd-invoke"
fi
if grep -q 'deb-systemd-helper enable' <<<"$scripts" && ! grep -q 'deb-systemd-helper --quiet was-enabled' <<<"$scripts"; then
  fail "the package's maintainer scripts enable velmora-gateway"
fi
grep -q "deb-systemd-invoke stop 'velmora-gateway.service'" "$E2E_TMP/control/prerm" 2>/dev/null ||
  fail "removing the package does not stop velmora-gateway"
grep -q 'systemd-sysusers' "$E2E_TMP/control/postinst" || fail "the package does not make its user"
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing: scripts/test.sh installs it"
done
desktop-file-validate "$ROOT/usr/share/applications/velmora.desktop" || fail "the installed desktop entry is not valid"
appstreamcli validate --no-net "$ROOT/usr/share/metainfo/example.velmora.Velmora.metainfo.xml" >/dev/null ||
  fail "the installed AppStream description is not valid"

# Runs a program as the user the test stands for, with a home of its own.
USER_HOME="$E2E_TMP/home"
mkdir -p "$USER_HOME/runtime"
chmod 700 "$USER_HOME/runtime"
as_user=(env)
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$USER_HOME"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env)
else
  chmod a-w "$BIN"
fi
run_as_user() {
  "${as_user[@]}" HOME="$USER_HOME" XDG_CONFIG_HOME="$USER_HOME/config" XDG_RUNTIME_DIR="$USER_HOME/runtime" \
    LC_ALL=C.UTF-8 "$@"
}
# The folder really is closed to that user.
if run_as_user sh -c ': > "$1/probe"' sh "$BIN" 2>/dev/null; then
  fail "the user the test runs as can write $BIN"
fi

echo "--- velmora-send from the package"
version="$(run_as_user "$BIN/velmora-send" --version)" || fail "velmora-send --version failed"
[ "$version" = "velmora-send 2.0" ] || fail "velmora-send --version printed \"$version\""
dry_run() {
  run_as_user VELMORA_PASSWORD=secret "$BIN/velmora-send" --user demo --to 07700900001,07700900002 \
    --message "Fish & chips at 6" --sender Shop --dry-run "$@"
}
expected_request='Request line: user=demo&pass=******&smsto=07700900001,07700900002&smsmsg=Fish %26 chips at 6&smsfrom=Shop|'
report="$(dry_run --server 127.0.0.1 --port 7430)" || fail "velmora-send --dry-run failed"
[ "$(sed -n 1p <<<"$report")" = "$expected_request" ] || fail "velmora-send --dry-run printed: $report"
grep -qx 'Gateway: server 127.0.0.1, port 7430' <<<"$report" || fail "velmora-send --dry-run printed: $report"
grep -qx 'Recipients: 2' <<<"$report" || fail "velmora-send --dry-run printed: $report"

echo "--- the installed window: settings in the user's folder"
SITE="$BIN/velmora.ini"
USER_INI="$USER_HOME/config/velmora/velmora.ini"
# The site-wide file as an administrator might write it: any order, a lone CR. The window rewrites
# it in its own form into the user's file.
printf 'C:42\rP:7431\r\nS:gw.example' >"$SITE"
cp "$SITE" "$E2E_TMP/site-before"

start_xvfb
start_window() {
  E2E_APP_PID=""
  run_as_user DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "$BIN/velmora" >>"$E2E_TMP/velmora.log" 2>&1 &
  E2E_APP_PID=$!
  E2E_PIDS+=("$E2E_APP_PID")
}
run_window() {
  local what="$1" window status=0
  start_window
  window="$(wait_for_window "$TITLE" 20)" || fail "$what: the installed window did not show"
  wait_for_focus "$window" 10 || fail "$what: the installed window did not take the keyboard focus"
  choose_menu "$window" f x || fail "$what: File > Exit could not be chosen"
  wait_for_exit "$E2E_APP_PID" 20 || status=$?
  [ "$status" -eq 0 ] || fail "$what: the installed window ended with status $status"
}
check_bytes() {
  printf '%b' "$2" >"$E2E_TMP/expected"
  [ -f "$1" ] || fail "$3: $1 does not exist"
  cmp -s "$1" "$E2E_TMP/expected" || {
    echo "expected:" >&2; od -c "$E2E_TMP/expected" >&2
    echo "found:" >&2; od -c "$1" >&2
    fail "$3"
  }
}

run_window "first run"
check_bytes "$USER_INI" 'S:gw.example\r\nP:7431\r\nC:42\r\n' "the first run did not start the user's file from the site-wide one"
cmp -s "$SITE" "$E2E_TMP/site-before" || fail "the window changed the site-wide file"

# velmora-send reads the user's file, not the site-wide one.
printf 'S:127.0.0.1\r\nP:7432\r\nC:40\r\n' | run_as_user sh -c 'cat > "$1"' sh "$USER_INI"
report="$(dry_run)" || fail "velmora-send --dry-run failed"
grep -qx 'Gateway: server 127.0.0.1, port 7432' <<<"$report" || fail "velmora-send did not read the user's file: $report"

# The second run starts from the user's file, whatever the site-wide file says by now.
printf 'S:other.example\r\nP:1\r\nC:7\r\n' >"$SITE"
run_window "second run"
check_bytes "$USER_INI" 'S:127.0.0.1\r\nP:7432\r\nC:40\r\n' "the second run did not keep the user's server, port and credits"
check_bytes "$SITE" 'S:other.example\r\nP:1\r\nC:7\r\n' "the window changed the site-wide file"
[ ! -e "$BIN/velmora.ini.tmp" ] && [ "$(find "$BIN" -newer "$SITE" | wc -l)" -eq 0 ] ||
  fail "the window left something in the program's folder"
echo "PASS"
