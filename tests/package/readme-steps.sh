#!/usr/bin/env bash
# The README's "Sending real messages" as root on a Debian 12 machine with Velmora's two packages, run
# inside the throwaway root that readme-sending.sh makes (never on a real machine: it installs
# packages and edits /etc). Each of the section's sh blocks runs as written, on a terminal of its own
# as a person would paste it, with bash -e so that a failing command fails the test; systemctl and
# journalctl are the stand-ins (standin.sh), since systemd is not PID 1 here. Between the blocks the
# test does what the README asks in words: fills in kannel.conf's placeholders, types the sendsms
# password where the README shows THE-SENDSMS-PASSWORD and the account's password where it is asked
# for, and sends a message with the installed velmora-send as an ordinary user; the section's report
# must then show it delivered.
#
# Usage (in the throwaway root): readme-steps.sh SMSC-PORT SMSC-SYSTEM-ID SMSC-PASSWORD
#   The folder of this script holds blocks/ (readme-blocks.py's output), debs/ (the two packages),
#   bin/ (the stand-ins) and terminal.py.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -eq 3 ] || { echo "usage: $0 SMSC-PORT SMSC-SYSTEM-ID SMSC-PASSWORD" >&2; exit 2; }
SMSC_PORT="$1" SMSC_SYSTEM_ID="$2" SMSC_PASSWORD="$3"
SCALE="${VELMORA_TEST_TIME_SCALE:-1}"
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { printf '\n=== [%3d s] %s\n' "$SECONDS" "$*"; }

# Root's shell, with apt kept off the network: no sources at all, so an install that would need a
# download fails instead (the network namespace has only loopback anyway).
mkdir -p "$HERE/no-sources"
: >"$HERE/no-sources.list"
cat >"$HERE/apt.conf" <<CONF
Dir::Etc::SourceList "$HERE/no-sources.list";
Dir::Etc::SourceParts "$HERE/no-sources";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Acquire::Retries "0";
CONF
export APT_CONFIG="$HERE/apt.conf" DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 HOME=/root
export PATH="$HERE/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
export VELMORA_STANDIN_STATE="$HERE/standin"
[ "$(command -v systemctl)" = "$HERE/bin/systemctl" ] || fail "the systemctl stand-in is not first in PATH"

# The manual page index is rebuilt by a dpkg trigger that takes half a minute on a busy machine and
# checks nothing here; this is how Debian's man-db lets it be skipped.
rm -f /var/lib/man-db/auto-update
step "Installing the two packages (apt-get install ./velmora_*.deb ./velmora-gateway_*.deb, offline)"
apt-get install -y -q --no-install-recommends "$HERE"/debs/velmora_*.deb "$HERE"/debs/velmora-gateway_*.deb ||
  fail "the packages do not install"
getent passwd velmora-gateway >/dev/null || fail "the package made no user velmora-gateway"

# run_block N [--answer PROMPT TEXT]...: runs blocks/N.sh on a terminal; its output is in out/N.log.
run_block() {
  local number="$1"
  shift
  mkdir -p "$HERE/out"
  step "README block $number:"
  sed 's/^/    /' "$HERE/blocks/$number.sh"
  local status=0
  python3 "$HERE/terminal.py" --timeout $((120 * SCALE)) "$@" -- bash -e -x "$HERE/blocks/$number.sh" \
    | tee "$HERE/out/$number.log" || status=$?
  [ "$status" -eq 0 ] || fail "README block $number ended with status $status"
}

# The prose of step 1: each OPERATOR-... placeholder gets what the operator gave (here the SMSC
# simulator's address and account), each CHANGE-ME-... a random secret of its own.
fill_kannel_conf() {
  local conf=/etc/kannel/kannel.conf placeholder value
  step "Editing $conf as the README says: the operator's SMSC and account, a random secret for each CHANGE-ME"
  for placeholder in $(grep -v '^#' "$conf" | grep -o 'OPERATOR-[A-Z-]*[A-Z]\|CHANGE-ME-[a-z-]*[a-z]' | sort -u); do
    case "$placeholder" in
      OPERATOR-SMSC-HOST) value=127.0.0.1 ;;
      OPERATOR-SMSC-PORT) value="$SMSC_PORT" ;;
      OPERATOR-SYSTEM-ID) value="$SMSC_SYSTEM_ID" ;;
      OPERATOR-PASSWORD) value="$SMSC_PASSWORD" ;;
      CHANGE-ME-*) value="$(openssl rand -hex 16)" ;;
      *) fail "kannel.conf holds $placeholder, which the README does not say how to fill in" ;;
    esac
    echo "    $placeholder"
    sed -i "s/$placeholder\b/$value/g" "$conf"
  done
  ! grep -n '^[^#]*\(OPERATOR-[A-Z]\|CHANGE-ME-[a-z]\)' "$conf" || fail "placeholders are left in $conf"
  [ "$(stat -c '%U %a' "$conf")" = "kannel 600" ] || fail "$conf is not Kannel's alone: $(stat -c '%U %a' "$conf")"
  SENDSMS_PASSWORD="$(awk '/^group *= *sendsms-user/ { user = 1 } user && /^password *=/ { print $3; exit }' "$conf")"
  [ -n "$SENDSMS_PASSWORD" ] || fail "$conf has no sendsms-user password"
}

# The message a shop sends once the gateway runs: the installed velmora-send with its default settings,
# as an ordinary user.
send_and_wait() {
  local account="$1" password="$2" home="$HERE/home" deadline rows
  step "velmora-send, installed, default settings, as the user nobody: one message to 07700900001"
  mkdir -p "$home"
  chown nobody:nogroup "$home"
  setpriv --reuid=nobody --regid=nogroup --clear-groups env -i PATH=/usr/bin:/bin HOME="$home" LC_ALL=C.UTF-8 \
    VELMORA_PASSWORD="$password" velmora-send --user "$account" --to 07700900001 --sender Shop \
    --message "Fish & chips at 6" || fail "velmora-send failed"
  step "Waiting until the report shows it delivered"
  deadline=$((SECONDS + 60 * SCALE))
  until rows="$(velmora-gateway report --json)" && grep -q '"state": \{0,1\}"delivered"' <<<"$rows"; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "$rows" >&2; fail "no delivered row after $((60 * SCALE)) s"; }
    sleep 0.5
  done
}

mapfile -t BLOCKS < <(cd "$HERE/blocks" && ls | sort -n)
[ "${#BLOCKS[@]}" -gt 0 ] || fail "no README blocks"
SENDSMS_PASSWORD="" ACCOUNT="" KANNEL_CONF_FILLED=0 SENT=0
ACCOUNT_PASSWORD="$(openssl rand -hex 8)"
for file in "${BLOCKS[@]}"; do
  number="${file%.sh}"
  block="$HERE/blocks/$file"
  answers=()
  if grep -q "THE-SENDSMS-PASSWORD" "$block"; then
    [ -n "$SENDSMS_PASSWORD" ] || fail "block $number needs the sendsms password before kannel.conf holds one"
    sed -i "s/THE-SENDSMS-PASSWORD/$SENDSMS_PASSWORD/g" "$block"
  fi
  if grep -q 'velmora-gateway account add ' "$block"; then
    ACCOUNT="$(sed -n 's/.*velmora-gateway account add \([^ ]*\).*/\1/p' "$block" | head -n 1)"
    answers=(--answer "Password for $ACCOUNT: " "$ACCOUNT_PASSWORD" --answer "Again: " "$ACCOUNT_PASSWORD")
  fi
  run_block "$number" "${answers[@]}"
  log="$HERE/out/$number.log"
  if grep -q '^install .*/etc/kannel/kannel.conf$' "$block"; then
    fill_kannel_conf
    KANNEL_CONF_FILLED=1
  fi
  if grep -q 'ss -ltn' "$block"; then
    grep -q "smsbox is up" "$log" || fail "block $number did not find smsbox listening on 13013"
  fi
  if grep -q 'journalctl -u velmora-gateway' "$block"; then
    grep -q "velmora-gateway listening on 127.0.0.1:743" "$log" || fail "the service's log does not say it listens on 743"
  fi
  if grep -q 'systemctl enable --now velmora-gateway' "$block"; then
    [ -n "$ACCOUNT" ] || fail "the service started before any account was added"
    send_and_wait "$ACCOUNT" "$ACCOUNT_PASSWORD"
    SENT=1
  fi
  if grep -q 'velmora-gateway report' "$block" && [ "$SENT" = 1 ]; then
    grep -q "07700900001.*delivered" "$log" || fail "the README's report does not show the message delivered"
  fi
done
[ "$KANNEL_CONF_FILLED" = 1 ] || fail "the README never installs /etc/kannel/kannel.conf"
[ "$SENT" = 1 ] || fail "the README never starts the service"
grep -q 'velmora-gateway report' "$HERE"/blocks/*.sh || fail "the README never shows the report"
echo "The README's steps reached a delivered message."
