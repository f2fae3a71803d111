#!/usr/bin/env bash
# Validates the desktop entry or the AppStream description the way distributions do; skips (77)
# where the validator is not installed. AppStream's check runs without the network.
#
# Usage: validate.sh desktop FILE | validate.sh metainfo FILE
set -euo pipefail
kind="$1" file="$2"
case "$kind" in
  desktop) tool=desktop-file-validate; command=(desktop-file-validate "$file") ;;
  metainfo) tool=appstreamcli; command=(appstreamcli validate --no-net --explain "$file") ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "SKIP: $tool is not installed" >&2
  exit 77
fi
"${command[@]}"
