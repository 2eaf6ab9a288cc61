#!/bin/bash
# The session runtime on Linux. The helper starts it once per session, as
# root, with the session's arguments and VESK_ environment and nothing else;
# it reports only through the status file and its output (the runtime log),
# and SIGTERM means: tear everything down and exit.
#
# It builds the controlled path on the phone interface: the session's
# packet-filter anchor (nftables through the pfctl beside it), the gateway
# address, IPv4 forwarding on and IPv6 forwarding off, the DNS gate on the
# gateway address and a DHCP-only dnsmasq (the "bootpd" beside the gate)
# configured from the session's DHCP configuration file; where NetworkManager
# runs, it is told to leave the phone's interface alone for the session and
# handed it back at the end. The two services
# that read the phone's packets hold no right over this computer's packet
# filter: the gate runs under an unprivileged account with only the
# capability for its port, and asks a root side beside it
# (linux-standins/vesk-gate-tables) to change the addresses of the session's
# own sets; dnsmasq, which keeps CAP_NET_ADMIN for its DHCP, runs in a
# network namespace of its own on a link over the phone's interface, owned
# by a user namespace of its own, as its own account from its start
# (linux-standins/vesk-dhcp-namespace). Its teardown closes the path before
# it removes anything, removes all of it and checks that it is gone before it
# reports "stopped".
set -u
umask 077
export LC_ALL=C
# A termination request that comes before the runtime has changed anything
# ends it at once, saying so; the teardown takes its place before the first
# change. (A tool it was waiting for, run through `captured` below, ends
# with it.)
stopped_unchanged() {
  trap '' TERM INT HUP
  [ -n "${tool_pid:-}" ] && { kill -KILL -- "-$tool_pid" 2>/dev/null; kill -KILL "$tool_pid" 2>/dev/null; }
  [ -n "${tool_output:-}" ] && rm -f "$tool_output"
  echo "VESK runtime: stopped before it changed anything"
  [ -n "${VESK_SESSION_STATUS_FILE:-}" ] &&
    printf 'phase=stopped\ndetail=The runtime was stopped before it changed anything.\n' >> "$VESK_SESSION_STATUS_FILE"
  exit 0
}
trap stopped_unchanged TERM INT HUP

readonly gateway=192.168.2.1
readonly downstream=192.168.2.0/24
# The most addresses a set of the session holds, in the kernel, for the
# gate's own count and for its root side's: the gate keeps an address no
# longer than its TTL cap of five minutes, in which a phone in heavy use is
# answered some two thousand; beyond this an answer fails closed. A full set
# is listed in 0.1 to 0.3 s.
readonly table_size=4096
# The DHCP server's own address and link, in its namespace.
readonly dhcp_server=192.168.2.254
readonly dhcp_link=vesk-dhcp0
readonly dhcp_configuration=/etc/pf_tessaline_bootpd.plist
# The accounts of the two services that parse the phone's packets: the gate's
# own, and dnsmasq's (its package's account where there is one); and the
# account of the gate's root side, another of the session's own, so that
# neither the gate nor any other process can signal it or change its limits
# (both made by Install helper, platform/helperinstaller/InstalledHelperLayout.hpp).
readonly gate_user=vesk-dns-gate tables_user=vesk-gate-tables
readonly gate_capabilities=-all,+net_bind_service
status=${VESK_SESSION_STATUS_FILE:-}
if [ -z "$status" ] || [ -z "${VESK_DNS_GATE_BIN:-}" ] || [ -z "${VESK_PF_ANCHOR:-}" ] ||
   [ -z "${VESK_PF_ANCHOR_RULES_FILE:-}" ] || [ -z "${VESK_DNS_GATE_LOG:-}" ] || [ -z "${VESK_DNS_POLICY_ID:-}" ]; then
  echo "VESK runtime: the session environment is incomplete; nothing was changed."
  [ -n "$status" ] && printf 'phase=stopped\ndetail=The runtime refused an incomplete session environment; nothing was changed.\n' >> "$status"
  exit 1
fi
# (The folders of the two paths, as dirname gives them.)
runtime_directory=${VESK_DNS_GATE_BIN%/*} session_directory=${status%/*}
[ "$runtime_directory" != "$VESK_DNS_GATE_BIN" ] || runtime_directory=.
[ "$session_directory" != "$status" ] || session_directory=.
pfctl=$runtime_directory/linux-standins/pfctl
sysctl=$runtime_directory/linux-standins/sysctl
gate_tables=$runtime_directory/linux-standins/vesk-gate-tables
host_firewall=$runtime_directory/linux-standins/host-firewall
network_manager=$runtime_directory/linux-standins/network-manager
bootpd=$runtime_directory/bootpd
dhcp_namespace=$runtime_directory/linux-standins/vesk-dhcp-namespace
# The DHCP server's folder, the one of the session's that its account may
# search (not read or write): its lease file, the account's, which it opens
# by a name relative to this folder, its working directory.
dhcp_directory=$session_directory/dhcp
lease_file=$dhcp_directory/dhcp.leases
closing_rules=$session_directory/vesk-anchor-closed.conf

report() { printf '%s\n' "$@" >> "$status"; }
# Its lines go to the runtime log also from a step whose output goes
# elsewhere. (The session's services are started without this descriptor.)
exec {log}>&1
say() { echo "VESK runtime: $*" >&"$log"; }
refuse() {
  say "$1"
  report "phase=stopped" "detail=$1"
  exit 1
}

pause() {
  sleep "$1" &
  wait $!
}
# Whether a process has ended; a zombie has.
ended() {
  local line
  read -r line 2>/dev/null < "/proc/$1/stat" || return 0
  line=${line##*) }
  [ "${line:0:1}" = Z ]
}

# Every program that another program, a service or the network's state can
# hold up runs through `limited` (or `captured`), with a time limit of its
# own: past it the program and its process group are sent TERM, and KILL a
# second later, and the call fails, its step named in the log. It runs in
# the background while the shell looks at its state between short pauses,
# and its exit is collected only once it has ended: bash runs the trap of a
# termination request only once a command in the foreground has ended, and
# the request must not rest on how a wait for a long program takes a signal
# that comes as the wait begins either. The longest a request waits is one
# pause: whatever step the runtime is in, its teardown starts as the request
# comes, and first ends the program it interrupted. (The teardown itself
# takes no request, and just waits.)
# Each limit is its step's own, not a share of the teardown's time: a step
# cut short on a loaded machine would leave its part of the path behind.
#   limited SECONDS STEP PROGRAM ARGUMENT...   its output goes where the call's goes
#   captured SECONDS STEP PROGRAM ARGUMENT...  its standard output in $output
#   captured_all SECONDS STEP PROGRAM ...      its standard output and errors in $output
# ($timed_out is 1 after a call that ran past its limit.)
readonly short_limit=10 pfctl_limit=30 judge_limit=60 firewall_limit=60 network_manager_limit=30
readonly service_start_limit=30
tool_output=$session_directory/runtime-tool-output
tool_pid= output= timed_out=0
run_limited() {
  local capture=$1 limit=$2 step=$3 started=$SECONDS result
  shift 3
  timed_out=0
  case $capture in
    out) /usr/bin/timeout --kill-after=1 "$limit" "$@" > "$tool_output" & ;;
    all) /usr/bin/timeout --kill-after=1 "$limit" "$@" > "$tool_output" 2>&1 & ;;
    *) /usr/bin/timeout --kill-after=1 "$limit" "$@" & ;;
  esac
  tool_pid=$!
  [ "${torn_down:-0}" = 1 ] || await_tool
  # It has ended: the wait returns at once, with its status also where bash
  # has collected it already (its entry in /proc is gone then).
  wait "$tool_pid" 2>/dev/null
  result=$?
  tool_pid=
  [ -n "$capture" ] && output=$(< "$tool_output")
  # 124: ended by the TERM; 137: by the KILL after it.
  if [ "$result" = 124 ] || { [ "$result" = 137 ] && [ $((SECONDS - started)) -ge "$limit" ]; }; then
    timed_out=1
    say "$step did not finish within $limit s and was stopped."
  fi
  return "$result"
}
# The pauses grow from 5 to 50 ms, so that a quick program costs little more
# than its own run, and a long one little of the machine.
await_tool() {
  local step=0.005
  until ended "$tool_pid"; do
    pause "$step"
    case $step in 0.005) step=0.01 ;; 0.01) step=0.02 ;; *) step=0.05 ;; esac
  done
}
limited() { run_limited "" "$@"; }
captured() { run_limited out "$@"; }
captured_all() { run_limited all "$@"; }
# The program a termination request interrupted, with its process group.
end_interrupted_tool() {
  [ -n "$tool_pid" ] || return 0
  kill -KILL -- "-$tool_pid" 2>/dev/null
  kill -KILL "$tool_pid" 2>/dev/null
  await_end "$tool_pid"
  tool_pid=
}
# Waits, for 2 s at most, until a process told to end has ended. Not with
# `wait`: a request whose signal comes as bash's wait for a child begins is
# taken only when that child ends, and bash then drops the child's exit; a
# `wait` for it from the teardown lasts until every other child of the
# runtime has ended, a held service among them.
await_end() {
  local tries=0
  while ! ended "$1" && [ $tries -lt 200 ]; do pause 0.01; tries=$((tries + 1)); done
}
# Whether a step that waits for a service is past its time; the log names it.
past() {
  [ "$SECONDS" -ge "$2" ] || return 1
  say "$1 did not finish within $service_start_limit s."
}

# Recorded before anything else, so that a helper started again finds this
# runtime still running when the helper that launched it died.
report "runtime_pid=$$"

mode= profile= phone= upstream= lease_timeout= operator_session=0
for argument in "$@"; do
  case "$argument" in
    --operator-session) operator_session=1 ;;
    --profile-mode=*) mode=${argument#*=} ;;
    --profile-id=*) profile=${argument#*=} ;;
    --phone-interface=*) phone=${argument#*=} ;;
    --upstream-interface=*) upstream=${argument#*=} ;;
    --lease-timeout-seconds=*) lease_timeout=${argument#*=} ;;
    *) refuse "The runtime refused an unknown argument; nothing was changed." ;;
  esac
done
[ "$operator_session" = 1 ] || refuse "The runtime runs only as an operator session; nothing was changed."
[[ "$phone" =~ ^en[0-9]+$ ]] || refuse "The runtime refused the phone interface name; nothing was changed."
[[ "$upstream" =~ ^[a-z][a-z0-9]*$ ]] || refuse "The runtime refused the upstream interface name; nothing was changed."
[[ "$lease_timeout" =~ ^[0-9]{1,3}$ ]] || refuse "The runtime refused the lease timeout; nothing was changed."
case "$mode" in
  apple_activation|full_internet_ipv4|local_private_networks|local_selected_networks|service_allowlist) ;;
  *) refuse "The runtime refused the profile mode; nothing was changed." ;;
esac
[ -x "$pfctl" ] && [ -x "$sysctl" ] && [ -x "$bootpd" ] && [ -x "$gate_tables" ] && [ -x "$dhcp_namespace" ] &&
  [ -x "$host_firewall" ] && [ -x "$network_manager" ] ||
  refuse "The runtime is missing its packet filter, forwarding or DHCP tools; nothing was changed."
dhcp_user=dnsmasq
captured "$short_limit" "looking up the DHCP service's account (id)" /usr/bin/id -u "$dhcp_user" 2>/dev/null || dhcp_user=nobody
gate_uid= tables_uid=
captured "$short_limit" "looking up the DNS gate's account (id)" /usr/bin/id -u "$gate_user" 2>/dev/null && gate_uid=$output
captured "$short_limit" "looking up the account of the DNS gate's root side (id)" /usr/bin/id -u "$tables_user" 2>/dev/null &&
  tables_uid=$output
[ -x /usr/bin/setpriv ] && [ -x /usr/bin/setsid ] && [ -x /usr/bin/pgrep ] && [ -x /usr/bin/nsenter ] &&
  [[ "$gate_uid" =~ ^[1-9][0-9]*$ ]] && [[ "$tables_uid" =~ ^[1-9][0-9]*$ ]] && [ "$gate_uid" != "$tables_uid" ] ||
  refuse "The runtime cannot start the DNS gate under an account of its own; nothing was changed."
say "session ${VESK_SESSION_ID:-?}: profile $profile ($mode) on $phone, upstream $upstream"

split() { local IFS=$2; for item in $1; do [ -n "$item" ] && printf '%s\n' "$item"; done; }
# Whether a process is stopped: by a stop signal (its own, or another
# process's), or by a tracer.
stopped() {
  local line
  read -r line 2>/dev/null < "/proc/$1/stat" || return 1
  line=${line##*) }
  [[ "${line:0:1}" == [Tt] ]]
}

gate_pid= tables_pid= bootpd_pid= original4= original6= torn_down=0 passed_firewall=0
# Set before the session's packet filter goes in, its first change.
path_begun=0
# NetworkManager's hold on the phone's interface before the session: "managed"
# once the session has recorded it and may have had it left alone.
network_manager_hold=
# The DHCP server's network namespace: this runtime's handle on it (a
# descriptor) and the id it has in this computer's namespace, which the kernel forgets only when it has ended.
dhcp_netns= dhcp_namespace_id=

# The processes of the gate's session but the gate: whatever it started, and
# left behind if it died, belongs to that session.
gate_session_members() {
  local pid
  captured "$short_limit" "listing the DNS gate's session (pgrep)" /usr/bin/pgrep -s "$gate_pid" 2>/dev/null
  [ "$timed_out" = 0 ] || { echo "?"; return 1; }
  for pid in $output; do
    [ "$pid" != "$gate_pid" ] && ! ended "$pid" && echo "$pid"
  done
}
end_gate_updates() {
  local members tries=0
  while members=$(gate_session_members); [ -n "$members" ]; do
    [ "$members" != "?" ] && [ $tries -lt 100 ] || return 1
    kill -KILL $members 2>/dev/null
    pause 0.02
    tries=$((tries + 1))
  done
  return 0
}
# The gate is frozen first, so that it starts no update while the running
# ones end, and then ended itself.
end_gate() {
  local tries=0 child
  if [ -n "$gate_pid" ]; then
    kill -STOP "$gate_pid" 2>/dev/null
    end_gate_updates
    kill -TERM "$gate_pid" 2>/dev/null
    kill -CONT "$gate_pid" 2>/dev/null
    while ! ended "$gate_pid" && [ $tries -lt 100 ]; do pause 0.05; tries=$((tries + 1)); done
    ended "$gate_pid" || kill -KILL "$gate_pid" 2>/dev/null
    end_gate_updates
  fi
  # Then the root side of the table updates, after the gate, so that it
  # applies nothing more: with the gate gone it has nothing left to do but
  # requests still on their way, so it is told to stop at once, and then
  # writes the decision log's lines among them (the gate does not wait for
  # their answers) and changes no table; and a gate it started that this
  # runtime never learnt of goes with it. It is waited for only before the
  # anchor goes (end_gate_tables): on a busy machine its own ending alone
  # took seconds, in which the rest of the teardown runs.
  [ -n "$tables_pid" ] || return 0
  captured "$short_limit" "listing the children of the DNS gate's root side (pgrep)" /usr/bin/pgrep -P "$tables_pid" 2>/dev/null
  for child in $output; do kill -KILL "$child" 2>/dev/null; done
  kill -TERM "$tables_pid" 2>/dev/null
  kill -CONT "$tables_pid" 2>/dev/null
  tables_told=$SECONDS
}
# The root side, told to stop, has at least 2 s by the clock (the shell
# counts whole seconds) to end on its own, and is killed past them. Found
# stopped meanwhile, it is continued, or it would sit out the 2 s: stopped by
# another process's stop signal, or by one that a tracer of its own left
# pending as it was ended (a test build's leak check runs as such a child at
# the root side's exit, and end_gate ends the root side's children).
tables_told=
end_gate_tables() {
  [ -n "$tables_pid" ] && [ -n "$tables_told" ] || return 0
  while ! ended "$tables_pid" && [ $SECONDS -lt $((tables_told + 3)) ]; do
    stopped "$tables_pid" && kill -CONT "$tables_pid" 2>/dev/null
    pause 0.05
  done
  ended "$tables_pid" || kill -KILL "$tables_pid" 2>/dev/null
  await_end "$tables_pid"
}
# in_dhcp_namespace limited|captured STEP PROGRAM ARGUMENT...: a program
# in the DHCP server's network namespace, with a short step's time limit.
in_dhcp_namespace() {
  local how=$1 step=$2
  shift 2
  "$how" "$short_limit" "$step" /usr/bin/nsenter --net="/proc/self/fd/$dhcp_netns" -- "$@"
}
# The links of the DHCP server's namespace but its loopback, by name (no
# name holds a colon or a blank); a failure to read them lists "?".
dhcp_links() {
  local listing
  in_dhcp_namespace captured "listing the DHCP service's links" /bin/cat /proc/net/dev || { echo "?"; return; }
  listing=$output
  /usr/bin/awk -F: 'NR > 2 { gsub(/[ \t]/, "", $1); if ($1 != "lo") print $1 }' <<< "$listing"
}
clear_dhcp_links() {
  local link
  for link in $(dhcp_links); do
    in_dhcp_namespace limited "removing the DHCP service's link $link" /usr/sbin/ip link del dev "$link" 2>/dev/null
  done
}
# The processes in the DHCP server's network namespace. The comparison is
# the shell's own (the same namespace file), since a program run for each
# process of a busy machine would take the teardown's whole time.
dhcp_namespace_members() {
  local process
  for process in /proc/[0-9]*; do
    [ "$process/ns/net" -ef "/proc/self/fd/$dhcp_netns" ] && ! ended "${process#/proc/}" &&
      echo "${process#/proc/}"
  done
}
# The phone's interface in this computer's namespace: the links over it (a
# MAC VLAN, a VLAN: "ip -o" follows the name with "@" and the phone's
# interface, as it does for the other end of a veth pair, which is no link
# over it) and above it (its master).
phone_upper_links() {
  captured "$short_limit" "listing the links (ip link show)" /usr/sbin/ip -d -o link show 2>/dev/null
  [ "$timed_out" = 0 ] || { echo "?"; return; }
  /usr/bin/awk -v phone="$phone" '
    { name = $2; sub(/:$/, "", name); lower = name; sub(/^.*@/, "", lower); sub(/@[^@]*$/, "", name)
      split($0, part, /\\    /); kind = part[3]; sub(/ .*/, "", kind); words = split(part[1], header, " ") }
    lower == phone && name != phone && kind != "veth" { print name }
    name == phone { for (i = 3; i < words; i++) if (header[i] == "master") print header[i + 1] }' <<< "$output"
}
# Whether this computer's namespace has forgotten the DHCP server's: its
# end is the kernel's work, done a moment after the last holder let it go.
# It waits 10 s at most, by the clock: on a loaded machine each look takes
# a good part of a second, and a count of looks would outlast the 30 s the
# helper gives the whole teardown.
dhcp_namespace_ended() {
  local deadline=$((SECONDS + 10)) listing
  while captured "$short_limit" "listing the network namespaces' ids (ip netns list-id)" /usr/sbin/ip netns list-id || return 1
        listing=$output
        /usr/bin/awk -v id="$dhcp_namespace_id" '$1 == "nsid" && $2 == id { found = 1 } END { exit !found }' <<< "$listing"; do
    [ $SECONDS -ge $deadline ] && return 1
    pause 0.1
  done
  return 0
}
# The DHCP server's links go first, so that from then on it reaches the
# phone no more, whatever it does; then the server and everything else in
# its namespace; then whatever links it made meanwhile. Its lease file is
# root's again, and root's alone, whatever other name the account gave it.
end_dhcp() {
  [ -n "$bootpd_pid" ] || return 0
  local tries=0 members
  [ -n "$dhcp_netns" ] && clear_dhcp_links
  kill -TERM "$bootpd_pid" 2>/dev/null
  kill -CONT "$bootpd_pid" 2>/dev/null
  while ! ended "$bootpd_pid" && [ $tries -lt 100 ]; do pause 0.05; tries=$((tries + 1)); done
  ended "$bootpd_pid" || kill -KILL "$bootpd_pid" 2>/dev/null
  await_end "$bootpd_pid"
  if [ -n "$dhcp_netns" ]; then
    tries=0
    while members=$(dhcp_namespace_members) && [ -n "$members" ] && [ $tries -lt 100 ]; do
      kill -KILL $members 2>/dev/null
      pause 0.02
      tries=$((tries + 1))
    done
    clear_dhcp_links
  fi
  [ -e "$lease_file" ] && /usr/bin/chown root:root "$lease_file" && /usr/bin/chmod 0600 "$lease_file"
}

# Teardown, also after a failed start: each step runs whatever the others
# did. The path is closed before anything is removed: one transaction
# replaces the anchor's rules, NAT and tables with rules that drop all of
# the phone's traffic, then the gateway address goes and forwarding is put
# back; only then do the services end and the anchor go. Should the closing
# rules not load, the anchor is kept (its rules still hold the path to the
# policy) unless the machine forwards nothing at all.
teardown() {
  [ "$torn_down" = 1 ] && return
  torn_down=1
  # A second termination request must not cut the teardown short.
  trap '' TERM INT HUP
  end_interrupted_tool
  report "phase=stopping"
  say "tearing the controlled path down"
  local closed=0 flushed=0
  if [ "$path_begun" = 0 ]; then
    # Before the first change there is no path to close, nor an anchor.
    closed=1 flushed=1
  else
    {
      echo "add table inet vesk"
      echo "add chain inet vesk input { type filter hook input priority 0; policy accept; }"
      echo "add rule inet vesk input iifname \"$phone\" drop"
      echo "add chain inet vesk forward { type filter hook forward priority 0; policy accept; }"
      echo "add rule inet vesk forward iifname \"$phone\" drop"
      echo "add rule inet vesk forward oifname \"$phone\" drop"
    } > "$closing_rules" &&
      limited "$pfctl_limit" "loading the closing rules (pfctl)" "$pfctl" -a "$VESK_PF_ANCHOR" -f "$closing_rules" >/dev/null 2>&1 &&
      closed=1
  fi
  # The three changes that follow the closing do not depend on one another,
  # and go side by side.
  local restored4=1 restored6=1 address_run forwarding4_run= forwarding6_run=
  limited "$short_limit" "removing the gateway address (ip address del)" /usr/sbin/ip address del "$gateway/24" dev "$phone" 2>/dev/null &
  address_run=$!
  [ -n "$original4" ] && { limited "$short_limit" "putting IPv4 forwarding back (sysctl)" \
    "$sysctl" -w "net.inet.ip.forwarding=$original4" >/dev/null & forwarding4_run=$!; }
  [ -n "$original6" ] && { limited "$short_limit" "putting IPv6 forwarding back (sysctl)" \
    "$sysctl" -w "net.inet6.ip6.forwarding=$original6" >/dev/null & forwarding6_run=$!; }
  wait "$address_run"
  [ -z "$forwarding4_run" ] || wait "$forwarding4_run" || restored4=0
  [ -z "$forwarding6_run" ] || wait "$forwarding6_run" || restored6=0
  if [ "$closed" = 0 ] && captured "$short_limit" "reading IPv4 forwarding (sysctl)" "$sysctl" -n net.inet.ip.forwarding &&
     [ "$output" = 0 ] && captured "$short_limit" "reading IPv6 forwarding (sysctl)" "$sysctl" -n net.inet6.ip6.forwarding &&
     [ "$output" = 0 ]; then
    closed=1
  fi
  end_gate
  end_dhcp
  rm -f "$dhcp_configuration"
  # The session's rules in another program's chain go once nothing of the
  # session is left to use them.
  local firewall_closed=1
  if [ "$passed_firewall" = 1 ]; then
    captured_all "$firewall_limit" "removing the session's rules from the host firewall (host-firewall close)" \
      "$host_firewall" close --phone-interface "$phone" --session-directory "$session_directory" || firewall_closed=0
    [ -n "$output" ] && say "host firewall: ${output//$'\n'/; }"
  fi
  # NetworkManager takes the interface again only once nothing of the
  # session is left on it.
  local handed_back=1
  if [ "$network_manager_hold" = managed ]; then
    if limited "$network_manager_limit" "handing $phone back to NetworkManager (network-manager set)" \
         "$network_manager" set --phone-interface "$phone" --managed yes; then
      report "network_manager_hold=restored"
      say "NetworkManager manages $phone again"
    else
      handed_back=0
    fi
  fi
  end_gate_tables
  if [ "$flushed" = 1 ]; then
    :
  elif [ "$closed" = 1 ]; then
    limited "$pfctl_limit" "flushing the session's anchor (pfctl -F all)" "$pfctl" -a "$VESK_PF_ANCHOR" -F all >/dev/null 2>&1 &&
      flushed=1
  else
    say "the closing rules did not load and forwarding is on; the anchor stays"
  fi

  # A flush that went through took the anchor's rules, NAT and tables in one
  # step (and the helper reads the anchor again before it calls the stop
  # verified): only what a flush that did not go through left is listed.
  local left=() tables table
  if [ "$flushed" = 0 ]; then
    local listed=
    captured_all "$pfctl_limit" "listing the anchor's rules (pfctl -sr)" "$pfctl" -a "$VESK_PF_ANCHOR" -sr || listed=?
    listed+=$output
    captured_all "$pfctl_limit" "listing the anchor's NAT (pfctl -sn)" "$pfctl" -a "$VESK_PF_ANCHOR" -sn || listed+=?
    [ -n "$listed$output" ] && left+=("packet-filter rules")
    if captured "$pfctl_limit" "listing the anchor's tables (pfctl -s Tables)" "$pfctl" -a "$VESK_PF_ANCHOR" -s Tables 2>/dev/null; then
      tables=$output
      for table in $tables; do
        captured_all "$pfctl_limit" "listing the table $table (pfctl -T show)" "$pfctl" -a "$VESK_PF_ANCHOR" -t "$table" -T show ||
          output+=?
        [ -n "$output" ] && left+=("the addresses of $table")
      done
    else
      left+=("the packet-filter tables, unreadable")
    fi
  fi
  captured "$short_limit" "listing the addresses of $phone (ip address show)" /usr/sbin/ip -4 address show dev "$phone" 2>/dev/null
  { [ "$timed_out" = 1 ] || grep -q "inet $gateway/" <<< "$output"; } && left+=("the gateway address")
  for pid in $bootpd_pid $gate_pid $tables_pid; do ended "$pid" || left+=("process $pid"); done
  [ -n "$(phone_upper_links)" ] && left+=("links over $phone")
  if [ -n "$dhcp_netns" ]; then
    [ -n "$(dhcp_namespace_members)" ] && left+=("processes in the DHCP service's network namespace")
    [ -n "$(dhcp_links)" ] && left+=("the DHCP service's links")
    exec {dhcp_netns}<&-
    dhcp_netns=
  fi
  [ -n "$dhcp_namespace_id" ] && ! dhcp_namespace_ended && left+=("the DHCP service's network namespace, which something still holds")
  [ -n "$gate_pid" ] && [ -n "$(gate_session_members)" ] && left+=("processes the DNS gate started")
  [ -e "$dhcp_configuration" ] && left+=("the DHCP configuration")
  [ "$firewall_closed" = 1 ] || left+=("the session's rules in the host firewall")
  [ "$handed_back" = 1 ] || left+=("NetworkManager's hold on $phone, not handed back")
  [ "$restored4" = 1 ] || left+=("IPv4 forwarding")
  [ "$restored6" = 1 ] || left+=("IPv6 forwarding")
  rm -f "$tool_output"
  if [ ${#left[@]} -eq 0 ]; then
    say "teardown finished"
    report "phase=stopped" "detail=Runtime teardown finished and the controlled path is clear."
  else
    say "teardown left: ${left[*]}"
    report "phase=manual_recovery_required" "detail=Runtime teardown could not remove: ${left[*]}."
  fi
}
on_term() {
  teardown
  exit 0
}
fail_start() {
  say "$1"
  teardown
  report "detail=$1"
  exit 1
}
# A termination request while a service is being launched is taken once
# the service's process id is known, so that the teardown ends it.
term_deferred=0
defer_term() { trap 'term_deferred=1' TERM INT HUP; }
take_term() {
  trap on_term TERM INT HUP
  [ "$term_deferred" = 0 ] || on_term
}
trap on_term TERM INT HUP

captured "$short_limit" "reading IPv4 forwarding (sysctl)" "$sysctl" -n net.inet.ip.forwarding &&
  original4=$output || fail_start "The runtime could not read IPv4 forwarding."
captured "$short_limit" "reading IPv6 forwarding (sysctl)" "$sysctl" -n net.inet6.ip6.forwarding &&
  original6=$output || fail_start "The runtime could not read IPv6 forwarding."
report "phase=awaiting_lease" "phone_interface=$phone" "upstream_interface=$upstream" \
  "original_ipv4_forwarding=$original4" "original_ipv6_forwarding=$original6"

# The packet filter: the phone reaches the gate's DNS on the gateway, and
# beyond it only what the profile permits, and only from an address of its
# own subnet, which the NAT translates; nothing else passes. The gate serves
# the phone alone: DNS to the gateway's address that does not come from the
# phone's subnet on its interface (from this computer's own users, or from
# another link) is dropped before the gate, and so is every reply it would
# send to a forged source. (DHCP reaches the DHCP server on its own link,
# never this computer's input.)
table="inet vesk"
service_tables=()
if [ "$mode" = service_allowlist ]; then
  while read -r rule; do
    ports=${rule#*|}
    for port in $(split "${ports//|/,}" ,); do
      case "$port" in
        t[0-9]*) service_tables+=("${rule%%|*}=vesk_srv_$port") ;;
        u[0-9]*) service_tables+=("${rule%%|*}=vesk_srv_$port") ;;
      esac
    done
  done < <(split "${VESK_SERVICE_RULES:-}" ';')
fi
from_phone="iifname \"$phone\" ip saddr $downstream"
{
  echo "add table $table"
  echo "add set $table vesk_downstream_allowed_v4 { type ipv4_addr; size $table_size; }"
  echo "add chain $table input { type filter hook input priority 0; policy accept; }"
  echo "add rule $table input $from_phone ip daddr $gateway udp dport 53 accept"
  echo "add rule $table input $from_phone ip daddr $gateway tcp dport 53 accept"
  echo "add rule $table input iifname \"$phone\" drop"
  echo "add rule $table input ip daddr $gateway udp dport 53 drop"
  echo "add rule $table input ip daddr $gateway tcp dport 53 drop"
  echo "add chain $table forward { type filter hook forward priority 0; policy accept; }"
  echo "add rule $table forward oifname \"$phone\" ct state established,related accept"
  case "$mode" in
    full_internet_ipv4)
      echo "add rule $table forward $from_phone oifname \"$upstream\" accept" ;;
    local_private_networks|local_selected_networks)
      for cidr in $(split "${VESK_LOCAL_SELECTED_CIDRS:-}" ,); do
        echo "add rule $table forward $from_phone ip daddr $cidr ip daddr @vesk_downstream_allowed_v4 accept"
      done ;;
    service_allowlist)
      for entry in "${service_tables[@]}"; do
        set_name=${entry#*=} port=${set_name#vesk_srv_} protocol=tcp
        [ "${port:0:1}" = u ] && protocol=udp
        echo "add set $table $set_name { type ipv4_addr; size $table_size; }"
        echo "add rule $table forward $from_phone ip daddr @$set_name $protocol dport ${port:1} accept"
      done ;;
    *)
      echo "add rule $table forward $from_phone ip daddr @vesk_downstream_allowed_v4 accept" ;;
  esac
  echo "add rule $table forward iifname \"$phone\" drop"
  echo "add rule $table forward oifname \"$phone\" drop"
  echo "add chain $table postrouting { type nat hook postrouting priority 100; }"
  echo "add rule $table postrouting ip saddr $downstream oifname \"$upstream\" masquerade"
} > "$VESK_PF_ANCHOR_RULES_FILE"
path_begun=1
limited "$pfctl_limit" "loading the session's packet-filter rules (pfctl)" "$pfctl" -a "$VESK_PF_ANCHOR" -f "$VESK_PF_ANCHOR_RULES_FILE" ||
  fail_start "The runtime could not load the session's packet-filter rules."
say "packet filter loaded into $VESK_PF_ANCHOR"
# NetworkManager, where it runs, takes a new ethernet device (the phone's) as
# a wired connection of its own, and when its DHCP client gets no answer it
# takes the gateway address away: it is told to leave the interface alone
# before the address goes on (the firewall zone it bound the interface to
# stays). What it held is recorded first, so that the teardown, or the
# helper's recovery after a crash, hands the interface back.
network_manager_refusal() {
  local why
  why=$(printf '%s\n' "$1" | sed -n 's/^network-manager: //p' | head -n 1)
  printf '%s. Have NetworkManager leave %s alone (nmcli device set %s managed no) and start again.' \
    "${why:-NetworkManager could not be asked about $phone}" "$phone" "$phone"
}
captured_all "$network_manager_limit" "asking NetworkManager about $phone (network-manager managed)" \
  "$network_manager" managed --phone-interface "$phone" || fail_start "$(network_manager_refusal "$output")"
managed=$output
if [ "$managed" = yes ]; then
  network_manager_hold=managed
  report "network_manager_hold=managed"
  captured_all "$network_manager_limit" "telling NetworkManager to leave $phone alone (network-manager set)" \
    "$network_manager" set --phone-interface "$phone" --managed no || fail_start "$(network_manager_refusal "$output")"
  say "NetworkManager leaves $phone alone for the session"
fi

# Another program's base chains see the phone's traffic too, and a drop in
# any of them ends it: where the host firewall offers a place for rules of
# its users (Docker's DOCKER-USER), the session's own go there; where it
# would drop the traffic otherwise, the session does not start.
# What the judge said stood in the way, or, where it said nothing (it ran
# past its limit), that it could not judge.
firewall_refusal() {
  local why
  why=$(printf '%s\n' "$1" | sed -n 's/^blocked: //p; s/^host-firewall: //p' | head -n 1)
  [ -n "$why" ] || why="The host firewall's rules could not be judged, so the session did not start."
  printf '%s' "$why"
}
passed_firewall=1
captured_all "$judge_limit" "the host firewall's judge (host-firewall pass)" \
  "$host_firewall" pass --phone-interface "$phone" --upstream-interface "$upstream" --session-directory "$session_directory" ||
  fail_start "$(firewall_refusal "$output")"
firewall=$output
[ -n "$firewall" ] && say "host firewall: ${firewall//$'\n'/; }"

limited "$short_limit" "putting the gateway address on $phone (ip address add)" /usr/sbin/ip address add "$gateway/24" dev "$phone" ||
  fail_start "The runtime could not put the gateway address on $phone."
limited "$short_limit" "setting $phone up (ip link set)" /usr/sbin/ip link set "$phone" up
limited "$short_limit" "turning IPv4 forwarding on (sysctl)" "$sysctl" -w net.inet.ip.forwarding=1 >/dev/null ||
  fail_start "The runtime could not turn IPv4 forwarding on."
limited "$short_limit" "turning IPv6 forwarding off (sysctl)" "$sysctl" -w net.inet6.ip6.forwarding=0 >/dev/null ||
  fail_start "The runtime could not turn IPv6 forwarding off."

# The DNS gate on the gateway address, publishing into the anchor's tables.
# It runs as its own account, leading a session of its own, with the
# capability to bind its port and no other. Its table updates go over a
# channel it inherits to the root side that started it, which applies them
# to the session's own sets and nothing else, keeping CAP_NET_ADMIN alone
# itself, and which carries the gate's output into this log: the gate holds
# no descriptor of the runtime log. Nor of its decision log, root's file as
# every record of the session: the root side holds it, opened once the gate
# has started, and appends each line the gate sends on the same channel,
# bounded, answering whether it is in the file, and records beside it
# (dns.log.size) how far it has grown; nothing of the gate can shorten it.
gate_arguments=(--listen-address "$gateway" --pf-anchor "$VESK_PF_ANCHOR" --table-channel 3 --log-to-table-channel
                --policy-id "$VESK_DNS_POLICY_ID" --max-table-addresses "$table_size")
# What the root side lets the gate ask for, whatever the gate is made to ask:
# the session's sets, no more of one than it holds, and, where the profile
# names networks, their addresses alone; and lines of its log.
table_options=(--table vesk_downstream_allowed_v4 --table-size "$table_size" --decision-log "$VESK_DNS_GATE_LOG")
case "$mode" in
  service_allowlist)
    for resolver in $(split "${VESK_SERVICE_RESOLVERS:-}" ,); do gate_arguments+=(--upstream-address "$resolver"); done
    for suffix in $(split "${VESK_SERVICE_DOMAIN_SUFFIXES:-}" ,); do gate_arguments+=(--allow-query-suffix "$suffix"); done
    for entry in "${service_tables[@]}"; do
      gate_arguments+=(--service-table "$entry")
      table_options+=(--table "${entry#*=}")
    done ;;
  local_private_networks|local_selected_networks)
    for resolver in $(split "${VESK_LOCAL_RESOLVERS:-}" ,); do gate_arguments+=(--upstream-address "$resolver"); done
    suffixes=$(split "${VESK_LOCAL_DOMAIN_SUFFIXES:-}" ,)
    if [ -n "$suffixes" ]; then
      for suffix in $suffixes; do gate_arguments+=(--allow-query-suffix "$suffix"); done
    else
      gate_arguments+=(--allow-any-query)
    fi
    for cidr in $(split "${VESK_LOCAL_SELECTED_CIDRS:-}" ,); do
      gate_arguments+=(--allow-ipv4-cidr "$cidr")
      table_options+=(--network "$cidr")
    done
    gate_arguments+=(--reject-nonmatching-ipv4) ;;
  full_internet_ipv4)
    gate_arguments+=(--allow-any-query) ;;
esac
# The root side forks the gate's launch; setsid execs in place there (the
# child leads no process group), so that child's id is the gate's. The
# launch's words are expanded here, not in the background job: a command
# substitution there would run as a passing child of the root side, which
# the search for the gate below would take for it.
captured "$short_limit" "looking up the DNS gate's group (id)" /usr/bin/id -g "$gate_user" &&
  gate_group=$output || fail_start "The restricted DNS gate did not start."
defer_term
"$gate_tables" --account "$tables_user" "${table_options[@]}" -- \
  /usr/bin/setsid /usr/bin/setpriv --reuid="$gate_user" --regid="$gate_group" --clear-groups \
  --no-new-privs --inh-caps="$gate_capabilities" --ambient-caps="$gate_capabilities" \
  --bounding-set="$gate_capabilities" -- "$VESK_DNS_GATE_BIN" "${gate_arguments[@]}" 3<&- {log}>&- &
tables_pid=$!
take_term
report "table_channel_pid=$tables_pid"
# The gate is the root side's one child; a loaded machine may take seconds
# to start it, and it is waited for by the clock.
starting=$((SECONDS + service_start_limit))
until past "the DNS gate's start" "$starting"; do
  captured "$short_limit" "looking for the DNS gate (pgrep)" /usr/bin/pgrep -P "$tables_pid"
  gate_pid=$output
  [ -n "$gate_pid" ] || ended "$tables_pid" || { pause 0.02; continue; }
  break
done
[[ "$gate_pid" =~ ^[0-9]+$ ]] || fail_start "The restricted DNS gate did not start."
report "dns_gate_pid=$gate_pid"
pause 0.3
ended "$gate_pid" && fail_start "The restricted DNS gate did not start."
say "DNS gate $gate_pid on $gateway, its table updates through $tables_pid"

# DHCP only (no DNS of its own): one address range on the phone interface,
# the gateway as router and resolver. dnsmasq's DHCP does not run without
# CAP_NET_ADMIN, which over this computer's own network would let it change
# the packet filter, addresses, routes and forwarding: it runs in a network
# namespace of its own instead, whose one link is a MAC VLAN over the phone's
# interface with the server's own address, as its account with CAP_NET_ADMIN
# and CAP_NET_RAW, under a filter that lets it make or enter no namespace
# more. Those are
# capabilities of a user namespace of its own, which owns that network
# namespace alone: held in this computer's own user namespace, rtnetlink
# would honour them for a request aimed at this computer's network by its id
# in the server's namespace (the MAC VLAN's lower link gives it one), and
# delete or change its links. The user namespace maps the server's account
# and group alone, each to itself: root has no id there, so nothing in it is
# the owner of this computer's root files. dnsmasq, started as its account,
# stays that account with what it was given (it changes account only when
# started as root); what it would open as root is prepared for it here: its
# lease file, its configuration (readable by all, as the rest of /etc), its
# link and its port, which the namespace lets any account bind.
captured "$short_limit" "looking up the DHCP service's account (id)" /usr/bin/id -u "$dhcp_user" && dhcp_uid=$output &&
  captured "$short_limit" "looking up the DHCP service's group (id)" /usr/bin/id -g "$dhcp_user" && dhcp_gid=$output &&
  captured "$short_limit" "looking up the DHCP service's group (id)" /usr/bin/id -gn "$dhcp_user" && dhcp_group=$output ||
  fail_start "The DHCP service did not start."
/usr/bin/mkdir -m 0711 "$dhcp_directory" && : > "$lease_file" && /usr/bin/chown "$dhcp_uid:$dhcp_gid" "$lease_file" ||
  fail_start "The runtime could not prepare the DHCP service's lease file."
cat > "$dhcp_configuration" <<EOF || fail_start "The runtime could not write the DHCP configuration."
port=0
user=$dhcp_user
group=$dhcp_group
interface=$dhcp_link
bind-interfaces
dhcp-authoritative
dhcp-range=192.168.2.2,192.168.2.253,255.255.255.0,10m
dhcp-option=option:router,$gateway
dhcp-option=option:dns-server,$gateway
dhcp-leasefile=${lease_file##*/}
pid-file=
EOF
/usr/bin/chmod 0644 "$dhcp_configuration" || fail_start "The runtime could not write the DHCP configuration."
# The launch makes the namespaces and stops; its process becomes the DHCP
# server once they are ready (the same process id throughout).
defer_term
(cd "$dhcp_directory" && exec "$dhcp_namespace" start --uid "$dhcp_uid" --gid "$dhcp_gid" -- \
  "$bootpd" --keep-in-foreground --conf-file="$dhcp_configuration") 3<&- {log}>&- &
bootpd_pid=$!
take_term
report "dhcp_pid=$bootpd_pid"
own_net=$(readlink /proc/$$/ns/net) own_user=$(readlink /proc/$$/ns/user)
# Both namespaces are new once neither is this runtime's. A loaded machine
# may take seconds to get there; the link must not be made in this
# namespace in its place.
namespaces_made() {
  local net user
  net=$(readlink "/proc/$1/ns/net" 2>/dev/null) && user=$(readlink "/proc/$1/ns/user" 2>/dev/null) &&
    [ "$net" != "$own_net" ] && [ "$user" != "$own_user" ]
}
starting=$((SECONDS + service_start_limit))
until past "the DHCP server's start" "$starting"; do
  stopped "$bootpd_pid" && namespaces_made "$bootpd_pid" && break
  ended "$bootpd_pid" && break
  pause 0.01
done
stopped "$bootpd_pid" && namespaces_made "$bootpd_pid" || fail_start "The DHCP service did not start."
exec {dhcp_netns}< "/proc/$bootpd_pid/ns/net" ||
  fail_start "The DHCP service did not start."
# Each map is written whole in one write, as the kernel takes it. The id
# lies above those the kernel gives on its own, which count up from 0.
namespace_id=$((1073741824 + bootpd_pid))
# Recorded before it is given, so that the teardown and the helper look
# for it whenever the runtime stops; an id not given is not listed.
dhcp_namespace_id=$namespace_id
report "dhcp_namespace_id=$dhcp_namespace_id"
/usr/bin/printf '%s %s 1\n' "$dhcp_gid" "$dhcp_gid" > "/proc/$bootpd_pid/gid_map" &&
  /usr/bin/printf '%s %s 1\n' "$dhcp_uid" "$dhcp_uid" > "/proc/$bootpd_pid/uid_map" &&
  limited "$short_limit" "naming the DHCP service's network namespace (vesk-dhcp-namespace name)" \
    "$dhcp_namespace" name --pid "$bootpd_pid" --id "$namespace_id" ||
  fail_start "The DHCP service did not start."
limited "$short_limit" "making the DHCP service's link (ip link add)" \
    /usr/sbin/ip link add "$dhcp_link" netns "$bootpd_pid" link "$phone" type macvlan mode private &&
  in_dhcp_namespace limited "giving the DHCP service its address (ip address add)" \
    /usr/sbin/ip address add "$dhcp_server/24" dev "$dhcp_link" &&
  in_dhcp_namespace limited "setting the DHCP service's link up (ip link set)" /usr/sbin/ip link set "$dhcp_link" up &&
  in_dhcp_namespace limited "opening the DHCP port to its account (sysctl)" \
    /usr/sbin/sysctl -q -w net.ipv4.ip_unprivileged_port_start=67 ||
  fail_start "The runtime could not give the DHCP service its link on $phone."
kill -CONT "$bootpd_pid"
pause 0.2
ended "$bootpd_pid" && fail_start "The DHCP service did not start."
say "DHCP service $bootpd_pid on $phone, in a network namespace of its own"

# Why the gate ended, when its decision log was the reason: a gate whose log
# took no decision more ended so as to admit nothing unrecorded. A full log
# ends with its last line; a log that could not be written at all (a full
# disk, an I/O error) has none, and the gate's own last words, which its
# root side carries into this log as it ends, say so instead.
decision_log_ending() {
  if /usr/bin/tail -c 256 "$VESK_DNS_GATE_LOG" 2>/dev/null | grep -q 'event=log action=truncated'; then
    echo "The DNS gate's decision log is full, so the gate admitted nothing more; the controlled path was torn down."
  elif [ -f "/proc/$$/fd/1" ] && /usr/bin/tail -c 8192 "/proc/$$/fd/1" 2>/dev/null |
       grep -q 'VESK DNS gate: .*the decision log takes no decision more'; then
    echo "The DNS gate's decision log could not be written, so the gate admitted nothing more; the controlled path was torn down."
  fi
}
# Whether the root side of the gate's table updates ended because it refused
# the gate, a table change (status 2) or a line of its log (3): it ends the
# gate with it, and its log line says what the gate asked for; `refusal`
# then says it for the status. Asked here, not in a command's subshell,
# whose wait knows no child of this runtime.
refusal=
gate_refused() {
  ended "$tables_pid" || return 1
  wait "$tables_pid"
  case $? in
    2) refusal="The DNS gate asked for a table change beyond the session's sets, their size or the profile's networks, so the gate was ended; the controlled path was torn down." ;;
    3) refusal="The DNS gate sent a decision log line beyond a line's bounds, so the gate was ended; the controlled path was torn down." ;;
    *) return 1 ;;
  esac
}
# A service of the session by name, for the line that says which one failed.
service_name() {
  case $1 in
    "$gate_pid") echo "The DNS gate (process $1)" ;;
    "$tables_pid") echo "The DNS gate's root side (vesk-gate-tables, process $1)" ;;
    "$bootpd_pid") echo "The DHCP server (process $1)" ;;
  esac
}
# Whether every service of the session still serves it; the session ends
# otherwise. A stopped service serves nothing and ends nothing: a stopped
# root side stalls every table update and decision line, and with them the
# phone's names, a stopped DHCP server every lease.
check_services() {
  local pid
  if ended "$gate_pid" || ended "$tables_pid" || ended "$bootpd_pid"; then
    if ended "$gate_pid"; then
      for _ in $(seq 40); do ended "$tables_pid" && break; pause 0.05; done
    fi
    gate_refused && fail_start "$refusal"
    ending=$(decision_log_ending)
    [ -n "$ending" ] && fail_start "$ending"
    fail_start "A session service ended on its own; the controlled path was torn down."
  fi
  for pid in $gate_pid $tables_pid $bootpd_pid; do
    stopped "$pid" &&
      fail_start "$(service_name "$pid") was stopped and served the session no more; the controlled path was torn down."
  done
  return 0
}

# The lease file is the DHCP server's, which parses the phone's packets: its
# first line, once whole ("expiry link-address address ..."), must hand out
# an address of the server's own range, or the session does not go on; only
# such an address enters the session's record.
deadline=$((SECONDS + lease_timeout))
address=
while [ -z "$address" ]; do
  [ $SECONDS -ge $deadline ] && fail_start "The device did not take a DHCP lease in time."
  lease=
  [ -s "$lease_file" ] && lease=$(/usr/bin/head -c 512 "$lease_file" | /usr/bin/tr -d '\0'; echo .)
  if [[ "$lease" == *$'\n'* ]]; then
    read -r _ _ address _ <<< "${lease%%$'\n'*}"
    [[ "$address" =~ ^192\.168\.2\.([2-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-3])$ ]] ||
      fail_start "The DHCP service recorded a lease that is not an address of the session's subnet; the controlled path was torn down."
  fi
  [ -n "$address" ] || { check_services; pause 0.2; }
done
report "phone_address=$address" "phase=active" "detail=Runtime reports the controlled path is up."
say "the device took $address; the controlled path is active"

# The session's services, watched until the session ends: one that ended,
# or one that is stopped, ends the session, the line saying which.
while true; do
  check_services
  pause 0.5
done
