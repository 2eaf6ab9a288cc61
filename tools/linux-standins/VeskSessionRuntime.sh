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
# configured from the session's DHCP configuration file. Its teardown removes
# all of it and checks that it is gone before it reports "stopped".
set -u
umask 077
export LC_ALL=C

readonly gateway=192.168.2.1
readonly dhcp_configuration=/etc/pf_tessaline_bootpd.plist
status=${VESK_SESSION_STATUS_FILE:-}
if [ -z "$status" ] || [ -z "${VESK_DNS_GATE_BIN:-}" ] || [ -z "${VESK_PF_ANCHOR:-}" ] ||
   [ -z "${VESK_PF_ANCHOR_RULES_FILE:-}" ] || [ -z "${VESK_DNS_GATE_LOG:-}" ] || [ -z "${VESK_DNS_POLICY_ID:-}" ]; then
  echo "VESK runtime: the session environment is incomplete; nothing was changed."
  [ -n "$status" ] && printf 'phase=stopped\ndetail=The runtime refused an incomplete session environment; nothing was changed.\n' >> "$status"
  exit 1
fi
runtime_directory=$(dirname "$VESK_DNS_GATE_BIN")
session_directory=$(dirname "$status")
pfctl=$runtime_directory/linux-standins/pfctl
sysctl=$runtime_directory/linux-standins/sysctl
bootpd=$runtime_directory/bootpd
lease_file=$session_directory/dhcp.leases

report() { printf '%s\n' "$@" >> "$status"; }
say() { echo "VESK runtime: $*"; }
refuse() {
  say "$1"
  report "phase=stopped" "detail=$1"
  exit 1
}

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
[ -x "$pfctl" ] && [ -x "$sysctl" ] && [ -x "$bootpd" ] ||
  refuse "The runtime is missing its packet filter, forwarding or DHCP tools; nothing was changed."
say "session ${VESK_SESSION_ID:-?}: profile $profile ($mode) on $phone, upstream $upstream"

split() { local IFS=$2; for item in $1; do [ -n "$item" ] && printf '%s\n' "$item"; done; }

gate_pid= bootpd_pid= original4= original6= torn_down=0

# Teardown, also after a failed start: each step runs whatever the others did.
teardown() {
  [ "$torn_down" = 1 ] && return
  torn_down=1
  report "phase=stopping"
  say "tearing the controlled path down"
  for pid in $bootpd_pid $gate_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -f "$dhcp_configuration"
  "$pfctl" -a "$VESK_PF_ANCHOR" -F all >/dev/null 2>&1
  /usr/sbin/ip address del "$gateway/24" dev "$phone" 2>/dev/null
  [ -n "$original4" ] && "$sysctl" -w "net.inet.ip.forwarding=$original4" >/dev/null
  [ -n "$original6" ] && "$sysctl" -w "net.inet6.ip6.forwarding=$original6" >/dev/null

  local left=()
  [ -n "$("$pfctl" -a "$VESK_PF_ANCHOR" -sr 2>&1)$("$pfctl" -a "$VESK_PF_ANCHOR" -sn 2>&1)" ] && left+=("packet-filter rules")
  "$pfctl" -a "$VESK_PF_ANCHOR" -t vesk_downstream_allowed_v4 -T show >/dev/null 2>&1 && left+=("the allowed-address table")
  /usr/sbin/ip -4 address show dev "$phone" 2>/dev/null | grep -q "inet $gateway/" && left+=("the gateway address")
  for pid in $bootpd_pid $gate_pid; do kill -0 "$pid" 2>/dev/null && left+=("process $pid"); done
  [ -e "$dhcp_configuration" ] && left+=("the DHCP configuration")
  [ -n "$original4" ] && [ "$("$sysctl" -n net.inet.ip.forwarding)" != "$original4" ] && left+=("IPv4 forwarding")
  [ -n "$original6" ] && [ "$("$sysctl" -n net.inet6.ip6.forwarding)" != "$original6" ] && left+=("IPv6 forwarding")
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
trap on_term TERM INT HUP

original4=$("$sysctl" -n net.inet.ip.forwarding) || fail_start "The runtime could not read IPv4 forwarding."
original6=$("$sysctl" -n net.inet6.ip6.forwarding) || fail_start "The runtime could not read IPv6 forwarding."
report "phase=awaiting_lease" "phone_interface=$phone" "upstream_interface=$upstream" \
  "original_ipv4_forwarding=$original4" "original_ipv6_forwarding=$original6"

# The packet filter: the phone reaches the gate's DNS and DHCP on the gateway,
# and beyond it only what the profile permits; nothing else passes.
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
{
  echo "add table $table"
  echo "add set $table vesk_downstream_allowed_v4 { type ipv4_addr; }"
  echo "add chain $table input { type filter hook input priority 0; policy accept; }"
  echo "add rule $table input iifname \"$phone\" udp dport 67 accept"
  echo "add rule $table input iifname \"$phone\" ip daddr $gateway udp dport 53 accept"
  echo "add rule $table input iifname \"$phone\" ip daddr $gateway tcp dport 53 accept"
  echo "add rule $table input iifname \"$phone\" drop"
  echo "add chain $table forward { type filter hook forward priority 0; policy accept; }"
  echo "add rule $table forward oifname \"$phone\" ct state established,related accept"
  case "$mode" in
    full_internet_ipv4)
      echo "add rule $table forward iifname \"$phone\" oifname \"$upstream\" meta nfproto ipv4 accept" ;;
    local_private_networks|local_selected_networks)
      for cidr in $(split "${VESK_LOCAL_SELECTED_CIDRS:-}" ,); do
        echo "add rule $table forward iifname \"$phone\" ip daddr $cidr ip daddr @vesk_downstream_allowed_v4 accept"
      done ;;
    service_allowlist)
      for entry in "${service_tables[@]}"; do
        set_name=${entry#*=} port=${set_name#vesk_srv_} protocol=tcp
        [ "${port:0:1}" = u ] && protocol=udp
        echo "add set $table $set_name { type ipv4_addr; }"
        echo "add rule $table forward iifname \"$phone\" ip daddr @$set_name $protocol dport ${port:1} accept"
      done ;;
    *)
      echo "add rule $table forward iifname \"$phone\" ip daddr @vesk_downstream_allowed_v4 accept" ;;
  esac
  echo "add rule $table forward iifname \"$phone\" drop"
  echo "add rule $table forward oifname \"$phone\" drop"
  echo "add chain $table postrouting { type nat hook postrouting priority 100; }"
  echo "add rule $table postrouting ip saddr 192.168.2.0/24 oifname \"$upstream\" masquerade"
} > "$VESK_PF_ANCHOR_RULES_FILE"
"$pfctl" -a "$VESK_PF_ANCHOR" -f "$VESK_PF_ANCHOR_RULES_FILE" || fail_start "The runtime could not load the session's packet-filter rules."
say "packet filter loaded into $VESK_PF_ANCHOR"

/usr/sbin/ip address add "$gateway/24" dev "$phone" || fail_start "The runtime could not put the gateway address on $phone."
/usr/sbin/ip link set "$phone" up
"$sysctl" -w net.inet.ip.forwarding=1 >/dev/null || fail_start "The runtime could not turn IPv4 forwarding on."
"$sysctl" -w net.inet6.ip6.forwarding=0 >/dev/null || fail_start "The runtime could not turn IPv6 forwarding off."

# The DNS gate on the gateway address, publishing into the anchor's tables.
gate_arguments=(--listen-address "$gateway" --pfctl "$pfctl" --pf-anchor "$VESK_PF_ANCHOR"
                --policy-id "$VESK_DNS_POLICY_ID" --log "$VESK_DNS_GATE_LOG")
case "$mode" in
  service_allowlist)
    for resolver in $(split "${VESK_SERVICE_RESOLVERS:-}" ,); do gate_arguments+=(--upstream-address "$resolver"); done
    for suffix in $(split "${VESK_SERVICE_DOMAIN_SUFFIXES:-}" ,); do gate_arguments+=(--allow-query-suffix "$suffix"); done
    for entry in "${service_tables[@]}"; do gate_arguments+=(--service-table "$entry"); done ;;
  local_private_networks|local_selected_networks)
    for resolver in $(split "${VESK_LOCAL_RESOLVERS:-}" ,); do gate_arguments+=(--upstream-address "$resolver"); done
    suffixes=$(split "${VESK_LOCAL_DOMAIN_SUFFIXES:-}" ,)
    if [ -n "$suffixes" ]; then
      for suffix in $suffixes; do gate_arguments+=(--allow-query-suffix "$suffix"); done
    else
      gate_arguments+=(--allow-any-query)
    fi
    for cidr in $(split "${VESK_LOCAL_SELECTED_CIDRS:-}" ,); do gate_arguments+=(--allow-ipv4-cidr "$cidr"); done
    gate_arguments+=(--reject-nonmatching-ipv4) ;;
  full_internet_ipv4)
    gate_arguments+=(--allow-any-query) ;;
esac
"$VESK_DNS_GATE_BIN" "${gate_arguments[@]}" &
gate_pid=$!
report "dns_gate_pid=$gate_pid"
sleep 0.3
kill -0 "$gate_pid" 2>/dev/null || fail_start "The restricted DNS gate did not start."
say "DNS gate $gate_pid on $gateway"

# DHCP only (no DNS of its own): one address range on the phone interface,
# the gateway as router and resolver.
cat > "$dhcp_configuration" <<EOF || fail_start "The runtime could not write the DHCP configuration."
port=0
user=root
interface=$phone
bind-interfaces
dhcp-authoritative
dhcp-range=192.168.2.2,192.168.2.254,255.255.255.0,10m
dhcp-option=option:router,$gateway
dhcp-option=option:dns-server,$gateway
dhcp-leasefile=$lease_file
pid-file=
EOF
"$bootpd" --keep-in-foreground --conf-file="$dhcp_configuration" &
bootpd_pid=$!
sleep 0.2
kill -0 "$bootpd_pid" 2>/dev/null || fail_start "The DHCP service did not start."
say "DHCP service $bootpd_pid on $phone"

pause() {
  sleep "$1" &
  wait $!
}

deadline=$((SECONDS + lease_timeout))
address=
while [ -z "$address" ]; do
  [ $SECONDS -ge $deadline ] && fail_start "The device did not take a DHCP lease in time."
  [ -s "$lease_file" ] && address=$(awk 'NF >= 3 { print $3; exit }' "$lease_file")
  [ -n "$address" ] || pause 0.2
done
report "phone_address=$address" "phase=active" "detail=Runtime reports the controlled path is up."
say "the device took $address; the controlled path is active"

while true; do
  if ! kill -0 "$gate_pid" 2>/dev/null || ! kill -0 "$bootpd_pid" 2>/dev/null; then
    fail_start "A session service ended on its own; the controlled path was torn down."
  fi
  pause 0.5
done
