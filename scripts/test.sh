#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing
build "$BUILD_DIR"
say "Running the tests"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$JOBS"
say "All tests passed"
