#!/usr/bin/env bash
# One very large send among others: bench/bigsend.sh [RECIPIENTS] [--numbers]. Builds the gateway,
# then runs bench/bigsend.py against it on 127.0.0.1 with a throwaway SQLite store.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target velmora-gateway >/dev/null
python3 "$ROOT/bench/bigsend.py" "$BUILD_DIR/server/velmora-gateway" "$@"
