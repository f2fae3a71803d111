# Shared by the project's scripts: where things are, and how to install what is missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${VELMORA_BUILD_DIR:-$ROOT/build}"
# debian/rules builds here; scripts/test.sh runs the tests on that same build.
PACKAGE_BUILD_DIR="$ROOT/build-deb"
ASAN_BUILD_DIR="${VELMORA_ASAN_BUILD_DIR:-$ROOT/build-asan}"
FUZZ_BUILD_DIR="${VELMORA_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
COVERAGE_BUILD_DIR="${VELMORA_COVERAGE_BUILD_DIR:-$ROOT/build-coverage}"
JOBS="${VELMORA_JOBS:-2}"

say() { printf '\033[1m==> %s\033[0m\n' "$*"; }

# Debian packages the program, its build and its tests need.
PACKAGES=(
  build-essential cmake
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-wine
  xvfb xauth xdotool x11-utils imagemagick
  clang libclang-rt-14-dev
  help2man desktop-file-utils appstream
  libgammu-dev
  kannel kannel-extras libnet-smpp-perl curl
  pkg-config libsodium-dev libssl-dev libqt6sql6-sqlite libqt6sql6-psql postgresql
  # the gateway's telephone numbers in E.164
  libphonenumber-dev
  debhelper dpkg-dev fakeroot lintian
  dbus-x11 at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  # runuser, for the rows that run as the user nobody when the tests run as root
  util-linux
  # openssl makes the certificates of the TLS tests
  openssl
  # scripts/coverage.sh reads the coverage build's counts with gcovr
  gcovr
)

# What scripts/run.sh needs to build and run the three programs, and no more: no test tools.
RUN_PACKAGES=(
  build-essential cmake
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-wine
  libgammu-dev
  pkg-config libsodium-dev libssl-dev libqt6sql6-sqlite libphonenumber-dev
  # a self-signed certificate for the local gateway's TLS port
  openssl
)
# And for scripts/run.sh --kannel: Kannel and the SMSC simulator's SMPP library.
KANNEL_PACKAGES=(kannel libnet-smpp-perl curl)

# install_missing [PACKAGE...]: installs those of the packages (PACKAGES without any) that are missing.
install_missing() {
  local missing=() wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    say "All needed Debian packages are installed"
    return
  fi
  say "Installing missing Debian packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  local dir="$1"; shift
  say "Configuring and building in $dir ($*)"
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
}

# Builds the Debian package the Debian way (dpkg-buildpackage: debhelper's dh with CMake) into
# build-deb/, which is also the Release build the tests run on, so nothing is built twice. The
# packages go to build-deb/debs (dpkg-buildpackage writes them beside the source folder first), and
# lintian checks them: an error or a warning without an explained override in debian/ fails.
package_build() {
  local out="$PACKAGE_BUILD_DIR/debs" log="$PACKAGE_BUILD_DIR/dpkg-buildpackage.log" version arch
  say "Building the Debian package in $PACKAGE_BUILD_DIR (log: ${log#"$ROOT"/})"
  version="$(cd "$ROOT" && dpkg-parsechangelog -S Version)"
  arch="$(dpkg --print-architecture)"
  mkdir -p "$PACKAGE_BUILD_DIR"
  # -nc: an earlier build-deb/ is built on, not thrown away; dh_clean forgets which steps had run, so
  # every step runs again on it.
  if ! (cd "$ROOT" && dh_clean && dpkg-buildpackage -us -uc -b -nc -j"$JOBS") >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "dpkg-buildpackage failed; the whole output is in $log" >&2
    return 1
  fi
  rm -rf "$out"
  mkdir -p "$out"
  local file
  for file in "velmora_${version}_$arch.deb" "velmora-dbgsym_${version}_$arch.deb" \
              "velmora-gateway_${version}_$arch.deb" "velmora-gateway-dbgsym_${version}_$arch.deb" \
              "velmora_${version}_$arch.buildinfo" "velmora_${version}_$arch.changes"; do
    [ -e "$ROOT/../$file" ] && mv "$ROOT/../$file" "$out/"
  done
  ls "$out"
  say "lintian"
  lintian --fail-on error,warning "$out/velmora_${version}_$arch.changes"
}

# run_tests DIR [NAME...]: runs every test of the build in DIR through CTest. A failed test fails, and
# so does a test that reports itself skipped: scripts/common.sh installs every real part the tests use
# (X, the accessibility bus, Kannel, PostgreSQL, ImageMagick), so a skip here is a missing part. The
# NAMEs are the tests this pass cannot run by design; they may skip, and are named when they do.
run_tests() {
  local dir="$1" status=0
  shift
  local results
  results="$(cd "$dir" && pwd)/ctest-results.xml"   # ctest reads a relative path from the build folder
  rm -f "$results"
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --output-junit "$results" || status=$?
  [ -f "$results" ] || { echo "ctest wrote no results to $results" >&2; return 1; }
  python3 - "$results" "$@" <<'PY' || status=1
import sys
import xml.etree.ElementTree as ET

allowed = set(sys.argv[2:])
not_run = [case.get("name") for case in ET.parse(sys.argv[1]).getroot().iter("testcase")
           if case.get("status") in ("notrun", "disabled")]
excused = [name for name in not_run if name in allowed]
refused = [name for name in not_run if name not in allowed]
if excused:
    print("Skipped by design in this pass: " + ", ".join(excused))
if refused:
    print("These tests did not run, so they did not pass (a part they need is missing):", file=sys.stderr)
    for name in refused:
        print("  " + name, file=sys.stderr)
    sys.exit(1)
PY
  return "$status"
}

# The sanitizers' settings for the tests of a -DVELMORA_SANITIZE=ON build. Every report also goes to a
# file under the given folder, so a report from a child process (the gateway a test starts, the
# program an end-to-end script starts) fails the run even where its exit status is not looked at.
sanitizer_env() {
  local reports="$1"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:check_initialization_order=1:log_path=$reports/report"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/report"
  export LSAN_OPTIONS="suppressions=$ROOT/scripts/sanitizer/lsan.supp:print_suppressions=0"
  # The tests' upper time limits (support/timelimits.h) stretch this many times: a sanitized run on a
  # loaded 2-core machine is that much slower. Lower limits stay as they are.
  export VELMORA_TEST_TIME_SCALE="${VELMORA_TEST_TIME_SCALE:-4}"
  # Fewer kills of the save writer (20 for each kind, not 100): the sanitizers do not sharpen the
  # atomic rename it tests, and each kill costs a sanitized start.
  export VELMORA_KILLEDSAVE_TRIES="${VELMORA_KILLEDSAVE_TRIES:-20}"
  # Texts of up to 6 characters, not 7, where tst_files compares the line splitters on every text.
  export VELMORA_TEST_TEXT_LENGTH="${VELMORA_TEST_TEXT_LENGTH:-6}"
}

# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test again; a failed test
# or any sanitizer report fails. clang++, because with g++ both sanitizers together write undefined
# behaviour reports to standard error only, never to the report files.
sanitized_tests() {
  build "$ASAN_BUILD_DIR" -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF
  local reports="$ASAN_BUILD_DIR/sanitizer-reports" status=0
  rm -rf "$reports"
  mkdir -p "$reports"
  say "Running the tests with sanitizers"
  # The package is built, unpacked and installed in the Release pass only: installed_package and
  # readme_sending have nothing to run here.
  (sanitizer_env "$reports" && run_tests "$ASAN_BUILD_DIR" installed_package readme_sending) || status=$?
  local report
  for report in "$reports"/*; do
    [ -e "$report" ] || continue
    printf '\n--- sanitizer report %s\n' "$report" >&2
    cat "$report" >&2
    status=1
  done
  return "$status"
}

# The window and velmora-send configure without the server (VELMORA_BUILD_SERVER=OFF): none of the
# server's libraries is even looked for, so a desktop build needs none of them.
client_only_check() {
  local dir="$ROOT/build-client" found
  say "Configuring the window and velmora-send without the server in $dir"
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_SERVER=OFF >/dev/null
  found="$(grep -iE '^[a-z0-9_]*(qt6sql|sodium|gammu|phonenumber|openssl)[a-z0-9_]*:' "$dir/CMakeCache.txt" | grep -v '^QT_FEATURE_' || true)"
  if [ -n "$found" ]; then
    printf '%s\n' "$found" >&2
    echo "configured without the server, the build still looks for the server's libraries (above)" >&2
    return 1
  fi
}

# The libFuzzer targets under fuzz/, one per input the program takes from outside.
FUZZ_TARGETS=(reply ringtone request numberfile messagefile settings toint32 codepage gsmtext dlrreport httpresponse httprequest
              inboundrequest)

build_fuzzers() {
  say "Configuring and building the fuzz targets in $FUZZ_BUILD_DIR (clang++)"
  cmake -S "$ROOT" -B "$FUZZ_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DVELMORA_FUZZ=ON -DBUILD_TESTING=OFF -DVELMORA_BENCH=OFF >/dev/null
  cmake --build "$FUZZ_BUILD_DIR" -j"$JOBS" --target velmora_fuzz
}

# run_fuzzer TARGET SECONDS [libFuzzer options...]: fuzzes one target from its seeds (fuzz/corpus/TARGET)
# and what earlier runs kept (FUZZ_BUILD_DIR/corpus/TARGET) for at most SECONDS. Prints one line of
# statistics; a broken property, a sanitizer report or a hang fails, keeping the input under
# FUZZ_BUILD_DIR/artifacts and the whole output under FUZZ_BUILD_DIR/logs. FUZZ_ASAN_OPTIONS, when
# set, becomes the fuzzer's ASAN_OPTIONS.
run_fuzzer() {
  local target="$1" seconds="$2"
  shift 2
  local exe="$FUZZ_BUILD_DIR/fuzz/fuzz_$target" kept="$FUZZ_BUILD_DIR/corpus/$target"
  local artifacts="$FUZZ_BUILD_DIR/artifacts" log="$FUZZ_BUILD_DIR/logs/$target.log"
  mkdir -p "$kept" "$artifacts" "$(dirname "$log")"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1
                 -artifact_prefix="$artifacts/$target-")
  [ -f "$ROOT/fuzz/dict/$target.dict" ] && options+=(-dict="$ROOT/fuzz/dict/$target.dict")
  local status=0
  local sanitizer=()
  [ -z "${FUZZ_ASAN_OPTIONS:-}" ] || sanitizer=(ASAN_OPTIONS="$FUZZ_ASAN_OPTIONS")
  env -u ASAN_OPTIONS -u UBSAN_OPTIONS -u LSAN_OPTIONS LC_ALL=C.UTF-8 "${sanitizer[@]}" \
    "$exe" "${options[@]}" "$@" "$kept" "$ROOT/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz_$target failed (exit status $status); the input is under $artifacts, the output in $log" >&2
    return "$status"
  fi
  local runs took cov
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")"
  cov="$(grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*/[0-9a-zA-Z]*' "$log" | tail -n 1 || true)"
  printf 'fuzz_%-12s %10s executions in %5s s  %s\n' "$target" "${runs:-?}" "${took:-?}" "$cov"
}
