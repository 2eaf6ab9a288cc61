#!/bin/bash
# Test-only: what udev does when the kernel adds the network interface of a
# USB function of the fixture tree (fixture-usb-tree.sh), by this machine's
# own udev: "udevadm test --action=add" reads the machine's rules, with the
# runtime's udev rule among them, runs what they ask (the program a PROGRAM
# names, with udev's environment of the event) and renames the link as NAME
# says, the link the interface's ifindex names in the caller's network
# namespace (which must be the test's own). Run in a mount namespace of its
# own (unshare --mount), where a sysfs of the fixture's devices takes
# /sys's place (sd-device told not to ask for the kernel's: udevadm reads a
# device's folder, its parents' and their attributes as it finds them), a
# tmpfs /run takes udev's database, and the rule and its program are where
# Install helper lays them down:
#
#   unshare --mount --propagation private udev-add.sh FIXTURE DEVPATH RULE PROGRAM
#
# FIXTURE is the fixture tree's folder, DEVPATH the interface's below /sys
# (/devices/pci0000:00/...); RULE the udev rule file, laid down in
# /etc/udev/rules.d; PROGRAM the built phone-interface-name, put at its
# installed path. Prints udevadm's report; exits with udevadm's status.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: udev-add.sh FIXTURE DEVPATH RULE PROGRAM" >&2; exit 2; }
fixture=$1 devpath=$2 rule=$3 program=$4
installed=/usr/libexec/vesk-davurero/VeskRuntime/linux-standins
mount -t tmpfs -o mode=0755 vesk-udev-run /run
mkdir -p /etc/udev/rules.d
mount -t tmpfs -o mode=0755 vesk-udev-rules /etc/udev/rules.d
cp "$rule" /etc/udev/rules.d/
mount -t tmpfs -o mode=0755 vesk-udev-libexec /usr/libexec
mkdir -p "$installed"
cp "$program" "$installed/phone-interface-name"
chmod 0755 "$installed/phone-interface-name"
mount -t tmpfs -o mode=0755 vesk-udev-sysfs /sys
mkdir -p /sys/bus/usb /sys/class/net /sys/devices/pci0000:00
mount --bind "$fixture" /sys/bus/usb
mount --bind "$fixture/pci0000:00" /sys/devices/pci0000:00
SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add "/sys$devpath" 2>&1
