#!/usr/bin/env bash
# Validates the desktop entry or the AppStream description the way distributions do; skips (77)
# where the validator is not installed. The desktop entry must draw no remark at all, hints included.
# AppStream's check runs without the network.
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
if [ "$kind" = desktop ]; then
  # Its hints count as faults too: two main categories, for one, may list the program twice in a menu.
  if ! output=$("${command[@]}" 2>&1); then
    printf '%s\n' "$output"
    exit 1
  fi
  if [ -n "$output" ]; then
    printf '%s\n' "$output"
    echo "FAIL: desktop-file-validate has remarks on $file" >&2
    exit 1
  fi
  echo "$file: no remarks"
  exit 0
fi
"${command[@]}"
