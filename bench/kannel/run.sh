#!/usr/bin/env bash
# Throughput through the whole chain (velmora-gateway, Kannel, the SMSC simulator) beside the floor:
# Kannel fed the same messages directly by a plain HTTP client. Runs 1,000 one-recipient sends and one
# send to 10,000 recipients each way, then prints messages per second, the ratio to the floor, the
# latency from "accepted" to the SMSC (median, 95th percentile) and the gateway's peak memory.
# Goal: the gateway reaches at least 0.8 of the floor's rate.
#
# Usage: bench/kannel/run.sh [BUILD_DIR]   (default: build/)
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
source "$ROOT/scripts/kannel.sh"
BUILD="${1:-$BUILD_DIR}"
BENCH="$BUILD/bench/kannel/bench_kannel"
GATEWAY="$BUILD/tools/gateway/velmora-gateway"
IN_FLIGHT=20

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

say "Floor: Kannel fed directly ($IN_FLIGHT requests in flight)"
FLOOR_1000="$(floor 1000 07711)"; echo "$FLOOR_1000"
FLOOR_10000="$(floor 10000 07712)"; echo "$FLOOR_10000"
# The same, also asking for the delivery reports that the gateway asks for (Kannel then calls back
# for each one): how much of the gap is Kannel's own work on reports.
say "Floor with delivery reports to a listener that keeps nothing"
FLOOR_R_1000="$(floor 1000 07713 --report-sink)"; echo "$FLOOR_R_1000"
FLOOR_R_10000="$(floor 10000 07714 --report-sink)"; echo "$FLOOR_R_10000"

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
GW_1000="$(gateway 1000 1 07721)"; echo "$GW_1000"
GW_10000="$(gateway 1 10000 07722)"; echo "$GW_10000"
PEAK_KB="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$GW_PID/status")"

rate() { sed -n 's/.*msgs_per_s=\([0-9.]*\).*/\1/p' <<<"$1"; }
say "Summary"
ratio() { awk -v g="$(rate "$1")" -v f="$(rate "$2")" 'BEGIN { printf "%.2f", g / f }'; }
printf '%-28s %10s %10s %8s %12s %8s\n' "" "floor/s" "gateway/s" "ratio" "floor+dlr/s" "ratio"
printf '%-28s %10s %10s %8s %12s %8s\n' "1,000 one-recipient sends" "$(rate "$FLOOR_1000")" "$(rate "$GW_1000")" \
  "$(ratio "$GW_1000" "$FLOOR_1000")" "$(rate "$FLOOR_R_1000")" "$(ratio "$GW_1000" "$FLOOR_R_1000")"
printf '%-28s %10s %10s %8s %12s %8s\n' "one send to 10,000" "$(rate "$FLOOR_10000")" "$(rate "$GW_10000")" \
  "$(ratio "$GW_10000" "$FLOOR_10000")" "$(rate "$FLOOR_R_10000")" "$(ratio "$GW_10000" "$FLOOR_R_10000")"
echo "gateway peak memory (VmHWM): $((PEAK_KB / 1024)) MiB"
