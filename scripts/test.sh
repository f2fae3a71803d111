#!/usr/bin/env bash
# Installs what is missing, builds the Debian package (whose build in build-deb/ is the Release build),
# checks it with lintian, and runs every test through CTest on that build; then builds again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test once more, and runs each fuzz
# target for a few seconds (VELMORA_FUZZ_SECONDS, 5 by default). A test that reports itself skipped
# fails the run (run_tests in common.sh), except those a pass cannot run by design, which it names.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing
package_build
client_only_check
say "Running the tests"
run_tests "$PACKAGE_BUILD_DIR"

sanitized_tests

build_fuzzers
say "Fuzzing each target for ${VELMORA_FUZZ_SECONDS:-5} s"
for target in "${FUZZ_TARGETS[@]}"; do
  run_fuzzer "$target" "${VELMORA_FUZZ_SECONDS:-5}"
done
say "All tests passed"
