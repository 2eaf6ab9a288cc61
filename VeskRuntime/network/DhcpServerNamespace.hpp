#pragma once
// vesk-dhcp-namespace: the session's DHCP server (dnsmasq, the runtime's
// "bootpd") in a user and a network namespace of its own, started so that it
// runs as its account from its first instruction, even where no program may
// gain a privilege by exec (no_new_privs, as the helper's service unit sets
// it). The session runtime runs it as root:
//
//   vesk-dhcp-namespace start --uid UID --gid GID -- PROGRAM [ARGUMENT]...
//
// It makes the two namespaces (the user namespace owns the network one and
// nothing else) and stops itself.
// The runtime prepares everything from outside, as root of this computer:
// it maps UID and GID, the server's account and group, each to itself and
// nothing else (root has no id in the namespace, so nothing in it is ever
// root of this computer's files), gives the namespace its link and the link
// its address and state, lets any account bind the server's port there, and
// then continues it. It checks the maps, becomes the account with
// CAP_NET_ADMIN and CAP_NET_RAW of its own user namespace alone, ambient so
// that they survive the exec, puts itself under a system call filter that
// lets neither it nor anything it starts make or enter a namespace, and execs
// PROGRAM (an absolute path) in place, the same process throughout. It exits
// 1 when a step fails.
//
//   vesk-dhcp-namespace name --pid PID --id ID
//
// gives the network namespace of process PID the id ID in the caller's, by
// which the teardown's checks know whether it has ended; exits 1 when the
// kernel refuses.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "VeskCore/foundations/Result.hpp"

namespace vesk::linux_runtime {

struct DhcpNamespaceOptions {
    enum class Mode { start, name };
    Mode mode = Mode::start;
    // start: the account and group, neither of them root's, and the server's launch.
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<std::string> command;
    // name: the process whose network namespace is named, and its id.
    pid_t pid = 0;
    std::int32_t id = 0;

    bool operator==(const DhcpNamespaceOptions&) const = default;
};

// The options of argv without the program name, or the message that refuses them.
Result<DhcpNamespaceOptions, std::string> parseDhcpNamespaceArguments(const std::vector<std::string>& arguments);

// The program: its exit status.
int runDhcpNamespace(int argc, char** argv);

}  // namespace vesk::linux_runtime
