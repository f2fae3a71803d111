#!/usr/bin/env bash
# with-kannel.sh COMMAND...: runs COMMAND beside a real Kannel (bearerbox and smsbox from Debian's kannel
# package) whose SMSC is the SMPP simulator, all on free loopback ports, and stops them by process id.
# Numbers starting with 077009009 get an "undeliverable" receipt, numbers starting with 077009008 are
# rejected by the SMSC. Exits 77 (skipped) when Kannel is not installed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/kannel.sh"

if ! kannel_available; then
  echo "SKIP: Kannel (bearerbox, smsbox), Perl's Net::SMPP or curl is not installed"
  exit 77
fi
work="$(mktemp -d)"
trap 'kannel_stop; rm -rf "$work"' EXIT
kannel_start "$work/kannel" 077009009 077009008
export KANNEL_SENDSMS_URL KANNEL_USER KANNEL_PASSWORD KANNEL_RECORD
"$@"
