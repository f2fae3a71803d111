#!/usr/bin/env bash
# Stands in for systemctl and journalctl (installed under both names ahead of the real ones in PATH)
# where a test runs the README's commands in a throwaway root in which systemd is not PID 1. It does
# what systemd would do for the few commands the README gives, says on standard error which command it
# replaced and by what, notes that in $VELMORA_STANDIN_STATE/replaced, and refuses any other command,
# so a README that grows a new systemd step fails here instead of passing unchecked.
#   systemctl restart kannel               /etc/init.d/kannel restart (systemd runs Debian's Kannel
#                                          through that script too)
#   systemctl enable --now velmora-gateway  the real systemctl enable (it works offline), then the
#                                          unit's ExecStart as its User and Group, with its ambient
#                                          capabilities, UMask, NoNewPrivileges and StateDirectory;
#                                          it returns once the service says it listens, as a person
#                                          looks at its log a moment later (systemd returns at once)
#   journalctl -u velmora-gateway -n N     the last N lines the service wrote
set -euo pipefail

STATE="${VELMORA_STANDIN_STATE:?is not set}"
SCALE="${VELMORA_TEST_TIME_SCALE:-1}"
UNIT_FOLDER=/lib/systemd/system
mkdir -p "$STATE"

replaced() {
  echo "[stand-in] $1" >&2
  echo "$1" >>"$STATE/replaced"
}

refuse() {
  echo "[stand-in] $(basename "$0") $*: the test has no stand-in for this; add one or change the README" >&2
  exit 2
}

restart_kannel() {
  replaced "systemctl restart kannel -> /etc/init.d/kannel restart"
  # systemd gives the script an empty environment; so does this.
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /etc/init.d/kannel restart </dev/null
}

# unit_value KEY: the unit's last KEY= line.
unit_value() {
  sed -n "s/^$1=//p" "$UNIT_FOLDER/$UNIT" | tail -n 1
}

start_service() {
  local exec_start user group caps umask state state_mode no_new_privs=()
  exec_start="$(unit_value ExecStart)"
  user="$(unit_value User)"
  group="$(unit_value Group)"
  caps="$(unit_value AmbientCapabilities)"
  umask="$(unit_value UMask)"
  state="$(unit_value StateDirectory)"
  state_mode="$(unit_value StateDirectoryMode)"
  [ -n "$exec_start" ] && [ -n "$user" ] || refuse "$UNIT has no ExecStart or no User"
  # Plain words only: systemd's quoting, specifiers and prefixes are not copied here.
  [[ "$exec_start" =~ ^/[^\"\'\$%\;\\]*$ ]] || refuse "ExecStart=$exec_start (not plain words)"
  local argv
  read -r -a argv <<<"$exec_start"
  caps="$(tr 'A-Z ' 'a-z\n' <<<"$caps" | sed -n 's/^cap_\(.*\)/+\1/p' | paste -sd,)"
  [ "$(unit_value NoNewPrivileges)" != yes ] || no_new_privs=(--no-new-privs)
  if [ -n "$state" ]; then
    install -d -o "$user" -g "${group:-$user}" -m "${state_mode:-0755}" "/var/lib/$state"
  fi
  local capability=()
  [ -z "$caps" ] || capability=(--inh-caps="$caps" --ambient-caps="$caps")
  (
    umask "${umask:-0022}"
    exec setsid setpriv --reuid="$user" --regid="${group:-$user}" --init-groups "${capability[@]}" "${no_new_privs[@]}" \
      env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin HOME="$(getent passwd "$user" | cut -d: -f6)" \
      USER="$user" LOGNAME="$user" LANG=C.UTF-8 "${argv[@]}"
  ) </dev/null >>"$STATE/$UNIT.journal" 2>&1 &
  local pid=$! skipped
  echo "$pid" >"$STATE/$UNIT.pid"
  skipped="$(grep -Eo '^(Protect|Private|Restrict)[A-Za-z]*' "$UNIT_FOLDER/$UNIT" | paste -sd' ')"
  replaced "systemctl start $UNIT -> $exec_start as $user:${group:-$user} with capabilities ${caps:-none}, umask \
${umask:-0022}${no_new_privs:+ and no new privileges}, in the background (process $pid); not applied: ${skipped:-nothing}"
  # What a person sees a moment later: the service listening, or its end.
  local deadline=$((SECONDS + 20 * SCALE)) started
  started="$(date +%s%N)"
  until grep -q ' listening on ' "$STATE/$UNIT.journal"; do
    kill -0 "$pid" 2>/dev/null || { echo "[stand-in] $UNIT ended at once:" >&2; cat "$STATE/$UNIT.journal" >&2; exit 1; }
    [ "$SECONDS" -lt "$deadline" ] || { echo "[stand-in] $UNIT is not listening after 20 s" >&2; exit 1; }
    sleep 0.1
  done
  echo "[stand-in] $UNIT said it listens $((($(date +%s%N) - started) / 1000000)) ms after it started" >&2
}

systemctl_standin() {
  case "$*" in
    "restart kannel") restart_kannel ;;
    "enable --now velmora-gateway")
      UNIT=velmora-gateway.service
      replaced "systemctl enable --now velmora-gateway -> systemctl enable velmora-gateway (offline), then:"
      /usr/bin/systemctl enable velmora-gateway
      [ -L /etc/systemd/system/multi-user.target.wants/velmora-gateway.service ] ||
        { echo "[stand-in] systemctl enable did not enable velmora-gateway" >&2; exit 1; }
      start_service
      ;;
    *) refuse "$@" ;;
  esac
}

journalctl_standin() {
  [ $# -eq 4 ] && [ "$1" = -u ] && [ "$3" = -n ] && [[ "$4" =~ ^[0-9]+$ ]] || refuse "$@"
  UNIT="$2.service"
  [ -f "$STATE/$UNIT.journal" ] || refuse "$* (that service was never started here)"
  replaced "journalctl -u $2 -n $4 -> the last $4 lines the service wrote to its standard output and error"
  tail -n "$4" "$STATE/$UNIT.journal"
}

case "$(basename "$0")" in
  systemctl) systemctl_standin "$@" ;;
  journalctl) journalctl_standin "$@" ;;
  *) echo "standin.sh: install it as systemctl or journalctl" >&2; exit 2 ;;
esac
