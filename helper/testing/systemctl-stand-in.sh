#!/bin/bash
# systemctl on a machine whose service manager is not systemd (a private
# namespace of a test or of scripts/run.sh, mounted over /usr/bin/systemctl):
# what the helper's installer asks of it, with systemd's own socket
# activator in place of the service manager.
#   daemon-reload                 nothing to reload: every start reads the units afresh
#   enable --now U.socket         listens where the installed socket unit says
#                                 (ListenStream=, SocketMode=) and starts the service
#                                 unit's ExecStart= line, as it stands, with its
#                                 Environment=, on the first connection
#   try-restart U.service         a started unit starts again from the installed files
#   disable --now U.socket U.service   stops the helper, waits for it, closes the
#                                 socket, and removes its file where the socket unit
#                                 says RemoveOnStop=yes (systemd leaves it otherwise)
# The state (the activator's process id and its output) lives in STATE, a
# folder the copy that is mounted names.
set -u
state=@STATE@
units=/etc/systemd/system
mkdir -p "$state"
echo "$*" >> "$state/calls"
# What pkexec ran for a user (it names the user in PKEXEC_UID).
[ -n "${PKEXEC_UID:-}" ] && echo "$*" >> "$state/through-pkexec"

value() { sed -n "s/^$2=//p" "$units/$1" 2>/dev/null | tail -n 1; }
stop() {
  local name=$1 pid status
  [ -e "$state/$name.pid" ] || return 0
  pid=$(cat "$state/$name.pid")
  kill -TERM "$pid" 2>/dev/null
  # Ended once gone, or a zombie its parent has not reaped yet.
  for _ in $(seq 600); do
    status=$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null) || break
    [ "$status" = Z ] && break
    sleep 0.05
  done
  rm -f "$state/$name.pid"
  # The socket file stays unless its unit says it goes, as with systemd.
  local socket
  socket=$(value "$name.socket" ListenStream)
  case $(value "$name.socket" RemoveOnStop) in
    yes|true|on|1) [ -n "$socket" ] && rm -f "$socket" ;;
  esac
  return 0
}
start() {
  local name=$1 socket mode command environment=()
  socket=$(value "$name.socket" ListenStream)
  mode=$(value "$name.socket" SocketMode)
  read -r -a command <<< "$(value "$name.service" ExecStart)"
  [ -n "$socket" ] && [ ${#command[@]} -gt 0 ] || { echo "Unit $name.socket or $name.service is not installed." >&2; return 5; }
  while read -r setting; do environment+=(-E "$setting"); done < <(sed -n 's/^Environment=//p' "$units/$name.service")
  rm -f "$socket"
  setsid /usr/bin/systemd-socket-activate -l "$socket" "${environment[@]}" -- "${command[@]}" \
    </dev/null >>"$state/$name.log" 2>&1 &
  echo $! > "$state/$name.pid"
  for _ in $(seq 500); do [ -S "$socket" ] && break; sleep 0.01; done
  [ -S "$socket" ] || { echo "The socket $socket of $name.socket did not appear." >&2; return 1; }
  chmod "${mode:-0666}" "$socket"
}

case "${1:-}" in
  daemon-reload) exit 0 ;;
  enable)
    [ "${2:-}" = --now ] || exit 0
    for unit in "${@:3}"; do
      case "$unit" in *.socket) name=${unit%.socket}; stop "$name"; start "$name" || exit $? ;; esac
    done ;;
  try-restart)
    for unit in "${@:2}"; do
      name=${unit%.service}
      if [ -e "$state/$name.pid" ]; then stop "$name"; start "$name" || exit $?; fi
    done ;;
  disable)
    for unit in "${@:2}"; do
      case "$unit" in --now) ;; *) stop "${unit%.*}" ;; esac
    done ;;
  *) echo "systemctl stand-in: $* is not what the installer asks" >&2; exit 1 ;;
esac
exit 0
