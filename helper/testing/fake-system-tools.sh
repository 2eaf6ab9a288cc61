#!/bin/bash
# Stateful stand-ins for the system tools a session runtime runs, as real
# executables: link this file as ifconfig, pfctl, pgrep, sysctl, ipconfig,
# ip, host-firewall or network-manager into "<state>/bin/" and point the
# runtime's tool paths there. The tool is
# the name it was started under; its state is plain files in "<state>", so a
# test (and a runtime script writing into the same directory) changes what
# later runs print:
#   if-<name>/             the interface exists
#   if-<name>/mac          its link-layer address (absent: none printed)
#   if-<name>/down         it is not running
#   gateway                the phone interface holds 192.168.2.1
#   pf-rules               the PF anchor holds rules and NAT
#   pf-table               the allowed-address table's entries
#   pf-unreadable          every pfctl run fails
#   sysctl-<name>          a sysctl value
#   live                   the interfaces are real (a test's own namespace):
#                          ipconfig removes the gateway address with ip
#   pids-bootpd, pids-gate process ids that pgrep finds for the two patterns
#   ip-links               what "ip -d -o link show" lists (absent: nothing)
#   ip-netns               what "ip netns list-id" lists (absent: nothing)
# Every run is appended to "calls" as one line.
tool=$(basename "$0")
state=$(dirname "$(dirname "$0")")
printf '%s\n' "$tool $*" >> "$state/calls"

alive() {
  # A listed process that has ended, or is a zombie, is not found.
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

case "$tool" in
  ifconfig)
    name=$1
    dir=$state/if-$name
    if [ ! -d "$dir" ]; then
      echo "ifconfig: interface $name does not exist"
      exit 1
    fi
    running=RUNNING,
    [ -e "$dir/down" ] && running=
    echo "$name: flags=8863<UP,BROADCAST,SMART,${running}SIMPLEX,MULTICAST> mtu 1500"
    [ -s "$dir/mac" ] && printf '\tether %s\n' "$(cat "$dir/mac")"
    [ -e "$state/gateway" ] && printf '\tinet 192.168.2.1 netmask 0xffffff00 broadcast 192.168.2.255\n'
    if [ -n "$running" ]; then printf '\tstatus: active\n'; else printf '\tstatus: inactive\n'; fi
    ;;
  pfctl)
    if [ -e "$state/pf-unreadable" ]; then
      echo "pfctl: /dev/pf: Permission denied"
      exit 1
    fi
    args=" $* "
    case "$args" in
      *" -F "*)
        rm -f "$state/pf-rules" "$state/pf-table"
        echo "rules cleared"
        ;;
      *" -sr "*)
        if [ -e "$state/pf-rules" ]; then echo "pass quick on en5 all"; else echo "No ALTQ support in kernel"; fi
        ;;
      *" -sn "*)
        [ -e "$state/pf-rules" ] && echo "nat on en0 from 192.168.2.0/24 to any -> (en0)"
        ;;
      *" -T "*)
        case "$args" in
          *" -a "*) ;;
          *) echo "pfctl: Table does not exist."; exit 1 ;;
        esac
        file=
        previous=
        for argument in "$@"; do
          [ "$previous" = -f ] && file=$argument
          previous=$argument
        done
        # A change is written beside the table and moved over it by the run
        # that wrote it, each run with a file of its own: a listing run at
        # the same time (a gate's change beside a verification's reading)
        # sees the table before or after, and prints nothing else.
        new=$state/pf-table.new.$$
        case "$args" in
          *" -T show "*) [ -e "$state/pf-table" ] && cat "$state/pf-table"; exit 0 ;;
          *" -T add "*) cat "$file" "$state/pf-table" 2>/dev/null | sort -u > "$new" ;;
          *" -T replace "*) sort -u "$file" > "$new" ;;
          *" -T delete "*) grep -vxF -f "$file" "$state/pf-table" > "$new" ;;
        esac
        [ -e "$new" ] && mv "$new" "$state/pf-table"
        ;;
      *" Tables "*)
        case "$args" in
          *" -a "*) [ -s "$state/pf-table" ] && echo "vesk_downstream_allowed_v4" ;;
        esac
        ;;
    esac
    exit 0
    ;;
  pgrep)
    # A session's members ("-s"): none.
    [ "$1" = -s ] && exit 1
    case "$2" in
      *bootpd*) list=$state/pids-bootpd ;;
      *) list=$state/pids-gate ;;
    esac
    found=0
    if [ -e "$list" ]; then
      while read -r pid; do
        if [ -n "$pid" ] && alive "$pid"; then echo "$pid"; found=1; fi
      done < "$list"
    fi
    [ "$found" = 1 ] || exit 1
    ;;
  sysctl)
    if [ "$1" = -n ]; then
      [ -e "$state/sysctl-$2" ] || { echo "unknown oid '$2'"; exit 1; }
      cat "$state/sysctl-$2"
    else
      printf '%s\n' "${2#*=}" > "$state/sysctl-${2%%=*}"
    fi
    ;;
  ip)
    if [ "$1" = netns ]; then list=$state/ip-netns; else list=$state/ip-links; fi
    [ -e "$list" ] && cat "$list"
    exit 0
    ;;
  host-firewall)
    # Another program's firewall holds nothing of the session's.
    exit 0
    ;;
  network-manager)
    # No NetworkManager holds the phone's interface.
    [ "$1" = managed ] && echo none
    exit 0
    ;;
  ipconfig)
    [ -d "$state/if-$2" ] || { echo "no such interface"; exit 1; }
    rm -f "$state/gateway"
    [ -e "$state/live" ] && ip address del 192.168.2.1/24 dev "$2"
    exit 0
    ;;
  *)
    echo "unknown tool $tool"
    exit 2
    ;;
esac
