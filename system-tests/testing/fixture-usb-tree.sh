#!/bin/bash
# Test-only: a USB bus laid out as the kernel lays it out in sysfs, for the
# tests, the run script and the live-session bench, whose machine has no
# phone on USB (this kernel has no USB bus at all). The product reads USB
# devices only from /sys/bus/usb/devices; "mount" puts the tree there in the
# caller's mount namespace, which must be a private one of its own (unshare
# --mount, as the tests' private namespace and the run script have): a tree
# mounted in the machine's own would hide its USB devices from everyone.
#
# DIR is the bus's folder, /sys/bus/usb, as the kernel has it: "devices/"
# holds one symbolic link per device and per function, each to its folder in
# the tree of the devices below their host controller, where a function's
# folder lies inside its device's and a device's inside its hub's. The
# kernel's links lead out of the bus's folder into /sys/devices; these lead
# to the same tree kept beside "devices/" (DIR/pci0000:00/...), so they hold
# wherever DIR is mounted.
#
#   fixture-usb-tree.sh plug DIR [INTERFACE [SERIAL [PRODUCT [PORT]]]]
#       writes into DIR (made when missing) the root hub "usb1" and the phone
#       "1-PORT" (PORT default 1): vendor 05ac ("Apple Inc."), product 12a8
#       named PRODUCT (default iPhone), serial number SERIAL (default
#       00008030001A2B3C4D5E6F70, the registry's UDID 00008030-001A2B3C4D5E6F70),
#       in its tethering configuration 4 with the functions 1-PORT:4.0 (PTP),
#       1-PORT:4.1 (usbmux) and 1-PORT:4.2, whose network interface is
#       INTERFACE (default en5)
#   fixture-usb-tree.sh plug-adapter DIR PORT INTERFACE
#       a USB Ethernet adapter "1-PORT" (vendor 0bda, Realtek, product 8153)
#       whose function 1-PORT:1.0 has the network interface INTERFACE
#   fixture-usb-tree.sh rename DIR OLD NEW
#       what the kernel shows once the link OLD is named NEW: the function's
#       net/OLD folder becomes net/NEW
#   fixture-usb-tree.sh link DIR INTERFACE IFINDEX
#       the index of the link the interface is (the test's own), as the
#       kernel shows it in the interface's folder: its ifindex and the
#       IFINDEX of its uevent
#   fixture-usb-tree.sh unplug DIR [PORT]
#       removes the device 1-PORT (default 1) from DIR; the root hub stays
#   fixture-usb-tree.sh mount DIR
#       puts DIR at /sys/bus/usb, so its devices are /sys/bus/usb/devices:
#       bound over the kernel's folder where there is one, else on a tmpfs
#       mounted over /sys/bus (hiding the other buses from this mount
#       namespace only)
#   fixture-usb-tree.sh unmount DIR
#       takes back what mount put there
set -euo pipefail

usage() {
  echo "usage: fixture-usb-tree.sh plug DIR [INTERFACE [SERIAL [PRODUCT [PORT]]]] | plug-adapter DIR PORT INTERFACE |" \
       "rename DIR OLD NEW | unplug DIR [PORT] | mount DIR | unmount DIR" >&2
  exit 2
}
[ $# -ge 2 ] || usage
command=$1 dir=$2
controller=pci0000:00/0000:00:14.0

# device PATH NAME=VALUE...: the folder DIR/$controller/PATH with the
# attributes, listed in devices/ under the last part of PATH. What udev reads
# of a device is there too: its subsystem link and its uevent (a device's
# DEVTYPE is usb_device, a function's usb_interface).
device() {
  local path=$1 folder=$dir/$controller/$1 pair type=usb_device
  shift
  mkdir -p "$folder" "$dir/devices"
  for pair in "$@"; do printf '%s\n' "${pair#*=}" > "$folder/${pair%%=*}"; done
  case "${path##*/}" in *:*) type=usb_interface ;; esac
  printf 'DEVTYPE=%s\n' "$type" > "$folder/uevent"
  ln -sfn /sys/bus/usb "$folder/subsystem"
  ln -sfn "../$controller/$path" "$dir/devices/${path##*/}"
}

# interface FUNCTION NAME: the network interface NAME of the function's folder.
interface() {
  local folder=$dir/$controller/$1/net/$2
  mkdir -p "$folder"
  printf 'INTERFACE=%s\n' "$2" > "$folder/uevent"
  ln -sfn /sys/class/net "$folder/subsystem"
}

case "$command" in
  plug)
    [ $# -le 6 ] || usage
    interface=${3:-en5} serial=${4:-00008030001A2B3C4D5E6F70} product=${5:-iPhone} port=${6:-1}
    device usb1 idVendor=1d6b idProduct=0002 product="xHCI Host Controller" manufacturer="Linux xhci-hcd" \
      serial=0000:00:14.0 busnum=1 devnum=1 devpath=0 bNumConfigurations=1 bConfigurationValue=1
    "$0" unplug "$dir" "$port"
    phone=1-$port
    device usb1/$phone idVendor=05ac idProduct=12a8 product="$product" manufacturer="Apple Inc." serial="$serial" \
      busnum=1 devnum=$((port + 1)) devpath="$port" bNumConfigurations=4 bConfigurationValue=4
    device usb1/$phone/$phone:4.0 bInterfaceClass=06 bInterfaceSubClass=01 bInterfaceProtocol=01
    device usb1/$phone/$phone:4.1 bInterfaceClass=ff bInterfaceSubClass=fe bInterfaceProtocol=02
    device usb1/$phone/$phone:4.2 bInterfaceClass=ff bInterfaceSubClass=fd bInterfaceProtocol=01
    interface "usb1/$phone/$phone:4.2" "$interface"
    ;;
  plug-adapter)
    [ $# -eq 4 ] || usage
    port=$3 interface=$4 adapter=1-$3
    "$0" unplug "$dir" "$port"
    device usb1/$adapter idVendor=0bda idProduct=8153 product="USB 10/100/1000 LAN" manufacturer="Realtek" serial=000001 \
      busnum=1 devnum=$((port + 1)) devpath="$port" bNumConfigurations=2 bConfigurationValue=1
    device usb1/$adapter/$adapter:1.0 bInterfaceClass=ff bInterfaceSubClass=ff bInterfaceProtocol=00
    interface "usb1/$adapter/$adapter:1.0" "$interface"
    ;;
  rename)
    [ $# -eq 4 ] || usage
    for folder in "$dir/$controller"/usb1/*/*/net/"$3"; do
      [ -d "$folder" ] || continue
      mv "$folder" "${folder%/*}/$4"
      sed -i "s/^INTERFACE=.*/INTERFACE=$4/" "${folder%/*}/$4/uevent"
    done
    ;;
  link)
    [ $# -eq 4 ] || usage
    for folder in "$dir/$controller"/usb1/*/*/net/"$3"; do
      [ -d "$folder" ] || continue
      printf '%s\n' "$4" > "$folder/ifindex"
      sed -i '/^IFINDEX=/d' "$folder/uevent"
      printf 'IFINDEX=%s\n' "$4" >> "$folder/uevent"
    done
    ;;
  unplug)
    [ $# -le 3 ] || usage
    device=1-${3:-1}
    rm -rf "${dir:?}/devices/$device" "$dir/devices/$device":* "$dir/$controller/usb1/$device"
    ;;
  mount)
    [ $# -eq 2 ] || usage
    [ -d "$dir/devices" ] || { echo "fixture-usb-tree.sh: $dir holds no devices folder" >&2; exit 1; }
    if [ ! -d /sys/bus/usb ]; then
      mount -t tmpfs -o mode=0755 vesk-fixture-usb /sys/bus
      mkdir -p /sys/bus/usb
    fi
    mount --bind "$dir" /sys/bus/usb
    ;;
  unmount)
    [ $# -eq 2 ] || usage
    ! mountpoint -q /sys/bus/usb || umount /sys/bus/usb
    # The tmpfs too, where mount made one.
    if awk '$5 == "/sys/bus" { for (i = 7; $i != "-"; i++); print $(i + 2) }' /proc/self/mountinfo | grep -qx vesk-fixture-usb; then
      umount /sys/bus
    fi
    ;;
  *) usage ;;
esac
