#!/usr/bin/python3
# Test-only: runs a program as the session's DHCP server runs, standing in
# for code that runs inside it: in its user and network namespaces, as its
# account and group, with CAP_NET_ADMIN and CAP_NET_RAW of its user
# namespace (ambient, so that the program keeps them) and nothing else, and
# under the system call filters it runs under (taken from the server).
# Run as root:
#
#   as-dhcp-server.py PID PROGRAM [ARGUMENT]...
#
# PID is the server's process. Its namespace maps no root, so no program
# could be started there as root and then change account: this one enters
# the namespaces, changes account and takes the capabilities itself, before
# its one exec.
import ctypes
import os
import struct
import sys

CLONE_NEWUSER, CLONE_NEWNET = 0x10000000, 0x40000000
PR_SET_KEEPCAPS, PR_SET_NO_NEW_PRIVS, PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, PR_SET_SECCOMP = 8, 38, 47, 2, 22
SECCOMP_MODE_FILTER = 2
PTRACE_DETACH, PTRACE_SEIZE, PTRACE_INTERRUPT, PTRACE_SECCOMP_GET_FILTER = 17, 0x4206, 0x4207, 0x420C
WALL = 0x40000000
CAP_NET_ADMIN, CAP_NET_RAW = 12, 13
LINUX_CAPABILITY_VERSION_3 = 0x20080522

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.restype = ctypes.c_long
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]


class SocketFilterProgram(ctypes.Structure):
    _fields_ = [("length", ctypes.c_ushort), ("instructions", ctypes.c_void_p)]


def check(result, step):
    if result != 0:
        sys.exit("as-dhcp-server: %s: %s" % (step, os.strerror(ctypes.get_errno())))


pid = int(sys.argv[1])


# The server's filters, the oldest first: each one's instructions (8 bytes
# each) as the kernel keeps them, read while the server is held still.
def filters_of(process):
    check(libc.ptrace(PTRACE_SEIZE, process, None, None), "tracing the server")
    check(libc.ptrace(PTRACE_INTERRUPT, process, None, None), "holding the server")
    os.waitpid(process, WALL)
    programs = []
    while True:
        count = libc.ptrace(PTRACE_SECCOMP_GET_FILTER, process, len(programs), None)
        if count < 0:
            break
        instructions = ctypes.create_string_buffer(count * 8)
        libc.ptrace(PTRACE_SECCOMP_GET_FILTER, process, len(programs), instructions)
        programs.append((count, instructions))
    check(libc.ptrace(PTRACE_DETACH, process, None, None), "letting the server go")
    return list(reversed(programs))


filters = filters_of(pid)
with open("/proc/%d/status" % pid) as status:
    fields = dict(line.rstrip("\n").split(":\t", 1) for line in status if ":\t" in line)
uid, gid = int(fields["Uid"].split()[0]), int(fields["Gid"].split()[0])
for kind, flag in (("user", CLONE_NEWUSER), ("net", CLONE_NEWNET)):
    namespace = os.open("/proc/%d/ns/%s" % (pid, kind), os.O_RDONLY)
    check(libc.setns(namespace, flag), "entering its %s namespace" % kind)
    os.close(namespace)
check(libc.prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0), "keeping capabilities")
check(libc.setgroups(0, None), "clearing groups")
check(libc.setresgid(gid, gid, gid), "its group")
check(libc.setresuid(uid, uid, uid), "its account")
kept = (1 << CAP_NET_ADMIN) | (1 << CAP_NET_RAW)
header = ctypes.create_string_buffer(struct.pack("II", LINUX_CAPABILITY_VERSION_3, 0))
data = ctypes.create_string_buffer(struct.pack("6I", kept, kept, kept, 0, 0, 0))
check(libc.capset(header, data), "its capabilities")
for capability in (CAP_NET_ADMIN, CAP_NET_RAW):
    check(libc.prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0), "ambient capabilities")
check(libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "no new privileges")
for count, instructions in filters:
    program = SocketFilterProgram(count, ctypes.addressof(instructions))
    check(libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.byref(program), 0, 0), "its system call filter")
os.execvp(sys.argv[2], sys.argv[2:])
