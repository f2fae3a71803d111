#!/usr/bin/env bash
# Installs what is missing, builds the Debian package (whose build in build-deb/ is the Release build),
# checks it with lintian, and runs every test through CTest on that build; then builds again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test once more, and runs each fuzz
# target for a few seconds (VELMORA_FUZZ_SECONDS, 5 by default).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing
package_build
say "Running the tests"
ctest --test-dir "$PACKAGE_BUILD_DIR" --output-on-failure -j"$JOBS"

sanitized_tests

build_fuzzers
say "Fuzzing each target for ${VELMORA_FUZZ_SECONDS:-5} s"
for target in "${FUZZ_TARGETS[@]}"; do
  run_fuzzer "$target" "${VELMORA_FUZZ_SECONDS:-5}"
done
say "All tests passed"
