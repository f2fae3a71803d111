#!/usr/bin/env bash
# Throughput through the whole chain (velmora-gateway, Kannel, the SMSC simulator) beside the floor:
# Kannel fed the same messages directly by a plain HTTP client. Runs 1,000 one-recipient sends and one
# send to 10,000 recipients each way, then prints messages per second, the ratio to the floor, the
# latency from "accepted" to the SMSC (median, 95th percentile) and the gateway's peak memory.
# Goal: the gateway reaches at least 0.8 of the floor's rate.
#
# Usage: bench/kannel/run.sh [BUILD_DIR]   (default: build/; VELMORA_BENCH_ROUNDS=N runs each case N times, 3 by default)
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
source "$ROOT/scripts/kannel.sh"
BUILD="${1:-$BUILD_DIR}"
BENCH="$BUILD/bench/kannel/bench_kannel"
GATEWAY="$BUILD/server/velmora-gateway"
IN_FLIGHT=20
ROUNDS="${VELMORA_BENCH_ROUNDS:-3}"

kannel_available || { echo "Kannel is not installed (scripts/common.sh installs it)" >&2; exit 1; }
work="$(mktemp -d)"
GW_PID=""
cleanup() {
  kannel_stop_pid "$GW_PID"
  kannel_stop
  rm -rf "$work"
}
trap cleanup EXIT
kannel_start "$work/kannel"
printf '%s\n' "$KANNEL_PASSWORD" > "$work/kannel.password"

floor() {
  "$BENCH" --mode floor --sends "$1" --in-flight "$IN_FLIGHT" --prefix "$2" --url "$KANNEL_SENDSMS_URL" \
    --user "$KANNEL_USER" --password-file "$work/kannel.password" --record "$KANNEL_RECORD" "${@:3}"
}

say "Through velmora-gateway (SQLite store, max-in-flight $IN_FLIGHT)"
kannel_gateway_config "$work/gateway"
sed -i "s/^max-in-flight = .*/max-in-flight = $IN_FLIGHT/" "$work/gateway/gateway.ini"
printf 'bench-%s\n' "$RANDOM$RANDOM" > "$work/account.password"
"$GATEWAY" account add bench --credits 100000 --config "$work/gateway/gateway.ini" \
  --password-file "$work/account.password" >/dev/null
"$GATEWAY" --config "$work/gateway/gateway.ini" --port-file "$work/gateway.port" >"$work/gateway.log" 2>&1 &
GW_PID=$!
deadline=$((SECONDS + 20))
until [ -s "$work/gateway.port" ]; do
  kill -0 "$GW_PID" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || { cat "$work/gateway.log" >&2; exit 1; }
  sleep 0.1
done
gateway() {
  "$BENCH" --mode gateway --sends "$1" --recipients "$2" --in-flight "$IN_FLIGHT" --prefix "$3" \
    --port "$(cat "$work/gateway.port")" --user bench --password-file "$work/account.password" --record "$KANNEL_RECORD"
}
# Both sides first carry a few messages untimed: the gateway's first login runs Argon2id (about a
# tenth of a second, once per account and password while it runs) and every process pages its code
# in. Then each case runs ROUNDS times, interleaved so that a busy spell of the machine weighs on all of
# them alike, and the median of its rates counts.
floor 20 07900 >/dev/null
floor 20 07901 --report-sink >/dev/null
gateway 20 1 07902 >/dev/null
declare -A RUNS
for round in $(seq 1 "$ROUNDS"); do
  say "Round $round of $ROUNDS"
  # Each run's numbers start with a prefix of its own: the case, then the round.
  RUNS[floor_1000]+="$(floor 1000 "071${round}0")"$'\n'
  RUNS[floor_dlr_1000]+="$(floor 1000 "072${round}0" --report-sink)"$'\n'
  RUNS[gateway_1000]+="$(gateway 1000 1 "073${round}0")"$'\n'
  RUNS[floor_10000]+="$(floor 10000 "074${round}")"$'\n'
  RUNS[floor_dlr_10000]+="$(floor 10000 "075${round}" --report-sink)"$'\n'
  RUNS[gateway_10000]+="$(gateway 1 10000 "076${round}")"$'\n'
done
PEAK_KB="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$GW_PID/status")"

say "Every run"
for case in floor_1000 floor_dlr_1000 gateway_1000 floor_10000 floor_dlr_10000 gateway_10000; do
  printf '%s' "${RUNS[$case]}" | sed "s/^/$case: /"
done
# The median of a case's rates, and the run that gave it.
median_run() {
  printf '%s' "${RUNS[$1]}" | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^msgs_per_s=/) { split($i, kv, "="); print kv[2], $0 } }' \
    | sort -n | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }' | cut -d' ' -f2-
}
rate() { sed -n 's/.*msgs_per_s=\([0-9.]*\).*/\1/p' <<<"$1"; }
field() { sed -n "s/.*$2=\([0-9.]*\).*/\1/p" <<<"$1"; }
ratio() { awk -v g="$(rate "$1")" -v f="$(rate "$2")" 'BEGIN { printf "%.2f", g / f }'; }
say "Summary (median of $ROUNDS rounds)"
printf '%-28s %9s %12s %10s %7s %7s %16s\n' "" "floor/s" "floor+dlr/s" "gateway/s" "ratio" "(dlr)" "latency p50/p95"
for n in 1000 10000; do
  f="$(median_run floor_$n)" fr="$(median_run floor_dlr_$n)" g="$(median_run gateway_$n)"
  label="1,000 one-recipient sends"
  [ "$n" = 10000 ] && label="one send to 10,000"
  printf '%-28s %9s %12s %10s %7s %7s %16s\n' "$label" "$(rate "$f")" "$(rate "$fr")" "$(rate "$g")" \
    "$(ratio "$g" "$f")" "$(ratio "$g" "$fr")" "$(field "$g" latency_median_ms)/$(field "$g" latency_p95_ms) ms"
done
echo "ratio: the gateway's rate over the floor's; (dlr): over the floor that also asks for delivery reports"
echo "gateway peak memory (VmHWM): $((PEAK_KB / 1024)) MiB"
