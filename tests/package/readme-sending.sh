#!/usr/bin/env bash
# The README's "Sending real messages", word for word, against the two Debian packages, up to a
# message that the report shows delivered. The section's sh blocks are taken from the README itself
# (readme-blocks.py), so the README and this test cannot drift apart.
#
# It runs in a throwaway copy of this machine: private mount, process and network namespaces, and an
# overlay whose lower layer is / and whose upper layer is a temporary folder, entered with chroot. The
# packages install there, /etc and /var change there, and everything vanishes with the namespaces;
# the network namespace holds only loopback, so the README's fixed ports (13000, 13001, 13013, 743,
# 7431) clash with nothing on the machine and apt can reach no server. The project's SMSC simulator
# plays the operator. systemd is not PID 1 there: systemctl and journalctl are stand-ins
# (standin.sh) that run what systemd would, and the test lists the steps they replaced.
#
# Usage: readme-sending.sh FOLDER   (FOLDER holds velmora_*.deb and velmora-gateway_*.deb as
#                                    scripts/test.sh builds them; without them the test is skipped)
# Root only (namespaces, mounts, chroot); skipped otherwise.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SOURCE="$(cd "$HERE/../.." && pwd)"
SKIP=77
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit "$SKIP"; }

# --- Inside the namespaces (PID 1 of the new process namespace), started below by unshare.
inside() {
  local work="$1" root="$1/root"
  ip link set lo up
  mkdir -p "$work/upper" "$work/overlay-work" "$root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" "$root" ||
    skip "this machine cannot mount an overlay of / (overlayfs)"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  # A fresh /run: no systemd there, and no pid files of the machine's own daemons.
  mount -t tmpfs -o mode=0755 tmpfs "$root/run"
  mkdir -p "$root/run/lock" && chmod 1777 "$root/run/lock"
  cp -a "$work/stage" "$root/tmp/readme"

  # The operator's SMSC, on loopback in this network namespace; an SMPP password has at most 8 characters.
  local smsc="$work/smsc" smsc_pid
  mkdir -p "$smsc"
  SMSC_PASSWORD="$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
  perl "$SOURCE/tools/smsc/smsc-simulator.pl" --port-file "$smsc/port" --record "$work/smsc.jsonl" \
    --system-id shopsmpp --password "$SMSC_PASSWORD" >"$smsc/out" 2>&1 &
  smsc_pid=$!
  local deadline=$((SECONDS + 10 * SCALE))
  until [ -s "$smsc/port" ]; do
    kill -0 "$smsc_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || { cat "$smsc/out" >&2; fail "the SMSC simulator did not start"; }
    sleep 0.1
  done

  local status=0
  chroot "$root" /tmp/readme/readme-steps.sh "$(cat "$smsc/port")" shopsmpp "$SMSC_PASSWORD" || status=$?

  # Everything started in there, stopped by process id: the service's process, Kannel through its
  # own script (which stops each box by the pid file it wrote), the simulator.
  local gateway_pid
  gateway_pid="$(cat "$root/tmp/readme/standin/velmora-gateway.service.pid" 2>/dev/null || true)"
  if [ -n "$gateway_pid" ]; then
    kill "$gateway_pid" 2>/dev/null || true
    wait_gone "$gateway_pid" || fail "velmora-gateway (process $gateway_pid) did not end on SIGTERM"
  fi
  if [ -e "$root/run/kannel" ]; then
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /etc/init.d/kannel stop >/dev/null || true
  fi
  kill "$smsc_pid" 2>/dev/null || true
  wait "$smsc_pid" 2>/dev/null || true
  [ "$status" -eq 0 ] || show_logs "$root"
  if [ -s "$root/tmp/readme/standin/replaced" ]; then
    echo
    echo "Steps the stand-ins replaced (systemd is not PID 1 in the throwaway root):"
    sed 's/^/  /' "$root/tmp/readme/standin/replaced"
  fi
  [ "$status" -eq 0 ] || exit "$status"
  grep -q '"destination": \{0,1\}"07700900001"' "$work/smsc.jsonl" || fail "the SMSC never received the message"
  # Leaving, PID 1 takes every process still in the namespace with it, and the mounts go too.
}

wait_gone() {
  local deadline=$((SECONDS + 10 * SCALE))
  while kill -0 "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

show_logs() {
  local log
  for log in "$1"/tmp/readme/standin/*.journal "$1"/var/log/kannel/*.log "$WORK/smsc/out"; do
    [ -s "$log" ] || continue
    echo "--- last lines of ${log#"$1"}:" >&2
    tail -n 20 "$log" >&2
  done
}

SCALE="${VELMORA_TEST_TIME_SCALE:-1}"
if [ "${1:-}" = --inside ]; then
  WORK="$2"
  inside "$2"
  exit 0
fi

# --- Outside: what the run needs, then the namespaces.
[ $# -eq 1 ] || fail "usage: $0 FOLDER-WITH-THE-PACKAGES"
DEB="$(find "$1" -maxdepth 1 -name 'velmora_*.deb' 2>/dev/null | sort | tail -n 1 || true)"
GATEWAY_DEB="$(find "$1" -maxdepth 1 -name 'velmora-gateway_*.deb' 2>/dev/null | sort | tail -n 1 || true)"
[ -n "$DEB" ] && [ -n "$GATEWAY_DEB" ] || skip "no velmora_*.deb and velmora-gateway_*.deb in $1: scripts/test.sh builds them first"
[ "$(id -u)" -eq 0 ] || skip "needs root: the packages install into a throwaway root made of namespaces, an overlay and chroot"
for tool in unshare chroot setpriv ip ss python3 perl openssl; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
# The README's "apt-get install -y kannel" has to find Kannel installed: nothing is downloaded here.
dpkg-query -W -f='${Status}' kannel 2>/dev/null | grep -q "install ok installed" ||
  skip "Kannel is not installed (scripts/common.sh installs it)"
perl -MNet::SMPP -MJSON::PP -e 1 2>/dev/null || skip "Perl's Net::SMPP is not installed"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/velmora-readme.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
STAGE="$WORK/stage"
mkdir -p "$STAGE/debs" "$STAGE/bin"
cp "$DEB" "$GATEWAY_DEB" "$STAGE/debs/"
cp "$HERE/readme-steps.sh" "$HERE/terminal.py" "$STAGE/"
cp "$HERE/standin.sh" "$STAGE/bin/systemctl"
cp "$HERE/standin.sh" "$STAGE/bin/journalctl"
count="$(python3 "$HERE/readme-blocks.py" "$SOURCE/README.md" "Sending real messages" "$STAGE/blocks")" ||
  fail "cannot take the steps from the README"
echo "The README's \"Sending real messages\": $count sh blocks"
chmod -R a+rX "$WORK"

# The machine before, to show afterwards that the run changed nothing on it.
before="$(md5sum /etc/default/kannel /etc/kannel/kannel.conf 2>/dev/null; dpkg-query -W -f='${Status}' velmora-gateway 2>/dev/null || true)"

unshare --mount --pid --net --fork true 2>/dev/null || skip "this machine cannot make mount, process and network namespaces"
# --kill-child: should this script be killed, PID 1 of the namespace and with it everything there ends.
unshare --mount --pid --net --fork --kill-child -- "$0" --inside "$WORK"

after="$(md5sum /etc/default/kannel /etc/kannel/kannel.conf 2>/dev/null; dpkg-query -W -f='${Status}' velmora-gateway 2>/dev/null || true)"
[ "$before" = "$after" ] || fail "the run changed this machine: $before -> $after"
echo "PASS"
