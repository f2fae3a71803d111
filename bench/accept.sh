#!/usr/bin/env bash
# The accept benchmark on SQLite and on a throwaway PostgreSQL cluster (fsync on, as in real use):
# bench/accept.sh [REQUESTS]. Builds bench_accept, starts the cluster, runs, stops the cluster by pid.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target bench_accept >/dev/null
STATE="$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench-pg.XXXXXX")"
trap '"$ROOT/scripts/pgcluster.sh" stop "$STATE/pg"' EXIT
# 77: no cluster here (the skip file says why); the benchmark then runs on SQLite alone.
VELMORA_PG_FSYNC=on "$ROOT/scripts/pgcluster.sh" start "$STATE/pg" || [ $? -eq 77 ]
VELMORA_BENCH_PG_STATE="$STATE/pg" "$BUILD_DIR/bench/accept/bench_accept" "${1:-2000}"
