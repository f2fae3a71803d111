#!/usr/bin/env bash
# qtest.sh TEST [ARGS...]: runs a Qt Test executable for CTest. Qt Test exits 0 when some rows were
# skipped (QSKIP) and none failed; this exits 77 then, which CTest's SKIP_RETURN_CODE reads as
# skipped, so a test that did not run all of itself never reads as passed. A failure stays a failure
# (a skip pattern on the output would turn a failed test with one skipped row into a skip).
set -uo pipefail
log="$(mktemp "${TMPDIR:-/tmp}/velmora-qtest.XXXXXX")"
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status="${PIPESTATUS[0]}"
if [ "$status" -eq 0 ] && grep -q '^SKIP   : ' "$log"; then
  echo "qtest.sh: rows above were skipped, so the test reports itself skipped"
  exit 77
fi
# 77 failed rows must not read as a skip.
[ "$status" -ne 77 ] || status=1
exit "$status"
