#!/usr/bin/env bash
# Fuzzes the parsers for longer than the tests do: each target runs for SECONDS from the committed
# corpus (fuzz/corpus/TARGET: the unit tests' cases and the inputs of long runs that add coverage)
# plus what earlier runs kept in the fuzz build (build-fuzz/corpus/TARGET).
# Extra arguments go to libFuzzer, e.g. -runs=10000000 to stop after ten million executions. On a
# machine that other work keeps busy add -timeout=300: libFuzzer times a unit on the wall clock, and
# a fuzzer kept off the CPU for a minute takes inputs that run in milliseconds for hangs.
#
# After a long run, the inputs it kept that add coverage go into the committed corpus, where the short
# runs of scripts/test.sh start from them:
#   build-fuzz/fuzz/fuzz_TARGET -merge=1 -max_len=4096 fuzz/corpus/TARGET build-fuzz/corpus/TARGET
#
# AddressSanitizer records the call stack of every allocation so that a report can say where the
# memory came from. That bookkeeping costs a long run much of its time and memory (fuzz_reply for a
# minute: 6,500 executions a second and 601 MB with it, 10,800 and 495 MB without), so these runs
# keep no allocation stacks: a finding is still found and its input kept; run the fuzzer on that
# input alone (build-fuzz/fuzz/fuzz_TARGET FILE) for a report with full stacks. Set
# VELMORA_FUZZ_ASAN_OPTIONS to choose other sanitizer options.
#
# Usage: bench/fuzz.sh TARGET|all SECONDS [libFuzzer options...]
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET|all SECONDS [libFuzzer options...]" >&2
  echo "targets: ${FUZZ_TARGETS[*]}" >&2
  exit 2
fi
WHICH="$1"
SECONDS_EACH="$2"
shift 2
if [ "$WHICH" = all ]; then
  TARGETS=("${FUZZ_TARGETS[@]}")
elif [[ " ${FUZZ_TARGETS[*]} " == *" $WHICH "* ]]; then
  TARGETS=("$WHICH")
else
  echo "unknown target \"$WHICH\"; targets: ${FUZZ_TARGETS[*]}" >&2
  exit 2
fi

FUZZ_ASAN_OPTIONS="${VELMORA_FUZZ_ASAN_OPTIONS-malloc_context_size=0}"

install_missing
build_fuzzers
for target in "${TARGETS[@]}"; do
  run_fuzzer "$target" "$SECONDS_EACH" "$@"
done
