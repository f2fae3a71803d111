#!/usr/bin/env bash
# Builds with gcc's --coverage in build-coverage/ (VELMORA_COVERAGE_BUILD_DIR), runs the unit and
# program tests on that build (not those that need an X server, Kannel or the Debian package), and
# prints which share of the lines each part runs: the send engine (src/sending), velmora-send (src/cli)
# and velmora-gateway (server/). Arguments go to ctest, for example -R sendsession to run fewer tests;
# the counts start from zero on each run. A failed test fails the script after the figures are printed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing
# gcov finds a source by the path its object was compiled with: a ccache that rewrites paths relative to
# its base_dir would leave gcovr guessing, so none is rewritten here.
export CCACHE_BASEDIR=
say "Configuring and building with --coverage in $COVERAGE_BUILD_DIR"
cmake -S "$ROOT" -B "$COVERAGE_BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DVELMORA_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$COVERAGE_BUILD_DIR" -j"$JOBS"

find "$COVERAGE_BUILD_DIR" -name '*.gcda' -delete
# e2e_* need an X server, kannel* and readme_sending Kannel, installed_package, desktop_entry and
# metainfo the installed files.
excluded='^(e2e_.*|kannel.*|readme_sending|installed_package|desktop_entry|metainfo)$'
# The -O0 build with counters runs slower than Release: the upper time limits stretch, and the checks
# that repeat one thing many times for no line they do not already reach repeat it fewer times.
export VELMORA_TEST_TIME_SCALE="${VELMORA_TEST_TIME_SCALE:-2}"
export VELMORA_KILLEDSAVE_TRIES="${VELMORA_KILLEDSAVE_TRIES:-20}"
export VELMORA_TEST_TEXT_LENGTH="${VELMORA_TEST_TEXT_LENGTH:-6}"
say "Running the unit and program tests (all but those matching $excluded)"
status=0
ctest --test-dir "$COVERAGE_BUILD_DIR" -E "$excluded" --output-on-failure -j"$JOBS" "$@" || status=$?

say "Line coverage"
# gcovr 5.2 prints one summary per call: one call per part, each keeping only that part's files (gcovr's
# filters are regular expressions on the path from the top of the source tree). Its report goes to a
# file of ours: gcovr checks an --output file by creating and then deleting it, so run as root it would
# delete /dev/null.
report="$(mktemp -d)"
trap 'rm -rf "$report"' EXIT
part() {
  local name="$1" filters=() lines
  shift
  for folder in "$@"; do filters+=(--filter "$folder"); done
  lines="$(cd "$ROOT" && gcovr --root "$ROOT" --object-directory "$COVERAGE_BUILD_DIR" "${filters[@]}" \
    --gcov-ignore-parse-errors -j"$JOBS" --print-summary --output "$report/coverage.txt" | grep '^lines:')"
  printf '%-32s %s\n' "$name" "${lines#lines: }"
}
part "send engine (src/sending)" 'src/sending/'
part "velmora-send (src/cli)" 'src/cli/'
part "velmora-gateway (server/)" 'server/'
part "the three together" 'src/sending/' 'src/cli/' 'server/'
exit "$status"
