#!/bin/bash
# Stand-in for the controller's session runtime script in tests. Its
# environment is the helper's alone, so the file "mode" beside it selects
# what it does:
#   normal         active, then on SIGTERM a clean teardown and "stopped"
#   residue        like normal, but the teardown leaves the PF rules
#   ignore-term    active, and SIGTERM is ignored
#   exit-early     exits at once, still "starting"
#   exit-active    becomes active and exits on its own
#   manual         asks for manual recovery and waits
#   flood          writes far more output than the log tail keeps, then waits
#   record         records its arguments, then behaves like normal
#   escapee        like normal, and leaves a process behind that has left its
#                  process group, its session and its parent: its id is in "escapee"
#   gate           on a real interface: puts the gateway address on it and
#                  runs the bundle's DNS gate, and takes both down on SIGTERM
#   gate-residue   like gate, but the teardown leaves both behind
# In every mode it writes its process id to "pid" and, when ended by SIGTERM,
# "terminated". The PF rules exist while the file "pf-rules" does.
here=$(dirname "$(readlink "/proc/$$/fd/3")")
mode=$(cat "$here/mode")
status=$VESK_SESSION_STATUS_FILE
echo $$ > "$here/pid.tmp" && mv "$here/pid.tmp" "$here/pid"
echo "runtime_pid=$$" >> "$status"

teardown() {
  echo "terminated" > "$here/terminated"
  echo "phase=stopping" >> "$status"
  [ "$mode" = residue ] || rm -f "$here/pf-rules" "$here/gateway"
  if [ "$mode" = gate ]; then
    kill "$gate" && wait "$gate"
    ip address del 192.168.2.1/24 dev "$phone"
  fi
  printf 'phase=stopped\ndetail=Runtime teardown finished.\n' >> "$status"
  echo "runtime teardown finished"
  exit 0
}

# Waits to be signalled; ends on its own once the test's directory is gone,
# so a runtime the test left behind (one that ignores SIGTERM, say) never
# outlives it.
idle() {
  while [ -d "$here" ]; do
    sleep 0.05 &
    wait $!
  done
}

case "$mode" in
  gate|gate-residue)
    trap teardown TERM
    for argument in "$@"; do
      case "$argument" in --phone-interface=*) phone=${argument#*=} ;; esac
    done
    ip address add 192.168.2.1/24 dev "$phone"
    touch "$here/pf-rules"
    "$VESK_DNS_GATE_BIN" --upstream-address 127.0.0.1 --pfctl "$here/bin/pfctl" --pf-anchor "$VESK_PF_ANCHOR" \
      --policy-id "$VESK_DNS_POLICY_ID" --log "$VESK_DNS_GATE_LOG" &
    gate=$!
    printf 'phase=active\noriginal_ipv4_forwarding=0\noriginal_ipv6_forwarding=0\ndns_gate_pid=%s\n' "$gate" >> "$status"
    echo "ready" > "$here/ready"
    idle
    ;;
  exit-early)
    echo "runtime exits early"
    exit 0
    ;;
  exit-active)
    echo "phase=active" >> "$status"
    sleep 0.2
    exit 0
    ;;
  ignore-term)
    trap 'echo "terminated" > "$here/terminated"' TERM
    echo "phase=active" >> "$status"
    echo "ready" > "$here/ready"
    idle
    ;;
  manual)
    trap teardown TERM
    printf 'phase=manual_recovery_required\ndetail=The runtime could not restore forwarding.\n' >> "$status"
    echo "ready" > "$here/ready"
    idle
    ;;
  flood)
    trap teardown TERM
    line=$(printf 'x%.0s' $(seq 1 200))
    for i in $(seq 1 3000); do echo "flood $i $line"; done
    echo "phase=active" >> "$status"
    echo "ready" > "$here/ready"
    idle
    ;;
  *)
    trap teardown TERM
    if [ "$mode" = record ]; then
      for argument in "$@"; do printf '%s\n' "$argument"; done > "$here/arguments"
    fi
    if [ "$mode" = escapee ]; then
      setsid -f bash -c 'echo $$ > "$1/escapee.tmp" && mv "$1/escapee.tmp" "$1/escapee"; exec sleep 300' _ "$here" </dev/null >/dev/null 2>&1
    fi
    touch "$here/pf-rules" "$here/gateway"
    printf 'phase=awaiting_lease\noriginal_ipv4_forwarding=0\noriginal_ipv6_forwarding=0\n' >> "$status"
    echo "runtime is up"
    printf 'phase=active\nphone_address=192.168.2.2\ndetail=Runtime reports the controlled path is up.\n' >> "$status"
    echo "ready" > "$here/ready"
    idle
    ;;
esac
