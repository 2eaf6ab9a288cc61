#include "VeskRuntime/network/DhcpServerNamespace.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskRuntime/network/RtNetlink.hpp"

namespace vesk::linux_runtime {

namespace {

constexpr const char* programName = "vesk-dhcp-namespace";
constexpr const char* usage =
    "Usage: vesk-dhcp-namespace start --uid UID --gid GID -- PROGRAM [ARGUMENT]...\n"
    "       vesk-dhcp-namespace name --pid PID --id ID\n";

// What the server keeps: the ARP entries of its offers and its ICMP probes.
// Its port needs none: its namespace lets any account bind it.
constexpr unsigned long keptCapabilities[] = {CAP_NET_ADMIN, CAP_NET_RAW};

void say(const std::string& line) {
    const std::string text = std::string(programName) + ": " + line + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

int failed(const std::string& step) {
    say(step + ": " + std::strerror(errno));
    return 1;
}

// A decimal from 1 to `maximum`.
template <class Number>
std::optional<Number> positive(const std::string& text, Number maximum) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > static_cast<long long>(maximum))
        return std::nullopt;
    return static_cast<Number>(value);
}

// Whether the namespace maps `id` to itself and nothing else (one line of
// /proc/self/uid_map or gid_map: inside, outside, count).
bool mapsOnly(const char* map, unsigned long id) {
    auto text = BoundedFileReader::read(AT_FDCWD, map, 4096);
    if (!text) return false;
    std::istringstream fields{std::string(text->asText())};
    unsigned long inside = 0, outside = 0, count = 0;
    std::string more;
    return static_cast<bool>(fields >> inside >> outside >> count) && !(fields >> more) && inside == id && outside == id &&
           count == 1;
}

// As the account, with nothing but the kept capabilities, ambient so that
// the exec keeps them, and no way to gain another: every other capability
// leaves the bounding set while this process may still drop them.
bool becomeAccount(uid_t uid, gid_t gid) {
    std::uint32_t kept = 0;
    for (unsigned long capability : keptCapabilities) kept |= 1u << capability;
    for (unsigned long capability = 0; capability < 64; ++capability) {
        if (capability < 32 && (kept >> capability & 1u) != 0) continue;
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
            if (errno == EINVAL) break;  // past the kernel's last capability
            return false;
        }
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].effective = data[0].permitted = data[0].inheritable = kept;
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    for (unsigned long capability : keptCapabilities)
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0) return false;
    if (::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    uid_t real = 0, effective = 0, saved = 0;
    return ::getresuid(&real, &effective, &saved) == 0 && real == uid && effective == uid && saved == uid;
}

// No namespace more, for the server and whatever it starts: a user namespace
// of its own would give it every capability there, and a network namespace
// there would carry a link of the phone's out of the runtime's sight. This is
// a filter of the process, not a limit of its user namespace
// (user.max_user_namespaces), since a /proc/sys mounted read-only (in a
// container, or under a unit's ProtectKernelTunables=) would not let that be
// set: unshare and setns are refused, and clone with a namespace's flag;
// clone3, whose flags the filter cannot read, is answered as by a kernel
// without it, so that the C library falls back to clone. A call through a
// table other than this architecture's own (i386's or x32's) ends the process.
bool forbidNamespaces() {
#if defined(__x86_64__)
    constexpr std::uint32_t architecture = AUDIT_ARCH_X86_64;
    constexpr std::uint32_t otherTable = 0x40000000;  // x32's calls have this bit
#elif defined(__aarch64__)
    constexpr std::uint32_t architecture = AUDIT_ARCH_AARCH64;
    constexpr std::uint32_t otherTable = 0xffffffff;  // no call number is this high
#else
    errno = ENOSYS;  // no filter for this architecture: the server does not start
    return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    constexpr std::uint32_t namespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                             CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWTIME;
    constexpr std::uint32_t flagsOffset = offsetof(seccomp_data, args) + (std::endian::native == std::endian::little ? 0 : 4);
    // A jump's two numbers count the instructions it skips when the test holds and when it does not.
    sock_filter program[] = {
        /*  0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        /*  1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
        /*  2 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        /*  3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /*  4 */ BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, otherTable, 0, 1),
        /*  5 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        /*  6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 5, 0),
        /*  7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setns, 4, 0),
        /*  8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 5, 0),
        /*  9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
        // clone's flags: the low half of its first argument.
        /* 10 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsOffset),
        /* 11 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, namespaceFlags, 0, 1),
        /* 12 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        /* 13 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 14 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
#endif
}

int start(const DhcpNamespaceOptions& options) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return failed("cannot make the server's namespaces");
    // Until the runtime has prepared the namespaces from outside.
    if (::raise(SIGSTOP) != 0) return failed("cannot wait for the server's namespaces");
    if (!mapsOnly("/proc/self/uid_map", options.uid) || !mapsOnly("/proc/self/gid_map", options.gid)) {
        say("the server's namespace does not map its account and group alone");
        return 1;
    }
    if (!becomeAccount(options.uid, options.gid)) return failed("cannot become the server's account");
    if (!forbidNamespaces()) return failed("cannot forbid namespaces inside the server's");
    // Nothing the runtime holds is the server's.
    if (::close_range(STDERR_FILENO + 1, ~0u, 0) != 0) return failed("cannot close what the server does not need");
    std::vector<char*> argv;
    for (const std::string& argument : options.command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    return failed("cannot start " + options.command[0]);
}

}  // namespace

Result<DhcpNamespaceOptions, std::string> parseDhcpNamespaceArguments(const std::vector<std::string>& arguments) {
    DhcpNamespaceOptions options;
    if (arguments.empty() || (arguments[0] != "start" && arguments[0] != "name")) return fail(std::string("start or name first"));
    options.mode = arguments[0] == "start" ? DhcpNamespaceOptions::Mode::start : DhcpNamespaceOptions::Mode::name;
    const bool starting = options.mode == DhcpNamespaceOptions::Mode::start;
    const std::set<std::string> allowed = starting ? std::set<std::string>{"--uid", "--gid"} : std::set<std::string>{"--pid", "--id"};
    std::set<std::string> given;
    std::size_t i = 1;
    for (; i < arguments.size() && !(starting && arguments[i] == "--"); ++i) {
        const std::string& option = arguments[i];
        if (!allowed.contains(option)) return fail("unknown argument " + option);
        if (!given.insert(option).second) return fail(option + " is given twice");
        if (i + 1 >= arguments.size()) return fail("missing value for " + option);
        const std::string& value = arguments[++i];
        const auto number = [&](auto& field, auto maximum) {
            const auto parsed = positive(value, maximum);
            if (parsed) field = *parsed;
            return parsed.has_value();
        };
        // Root's ids are refused: the namespace would map this computer's root.
        const bool parsed = option == "--uid"   ? number(options.uid, std::numeric_limits<uid_t>::max() - 1)
                            : option == "--gid" ? number(options.gid, std::numeric_limits<gid_t>::max() - 1)
                            : option == "--pid" ? number(options.pid, std::numeric_limits<pid_t>::max())
                                                : number(options.id, std::numeric_limits<std::int32_t>::max());
        if (!parsed) return fail("not an id above 0: " + option + " " + value);
    }
    if (given != allowed) return fail(std::string(starting ? "start needs --uid and --gid" : "name needs --pid and --id"));
    if (!starting) return options;
    if (i + 1 >= arguments.size()) return fail(std::string("no program to start after --"));
    options.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
    if (!options.command[0].starts_with("/")) return fail("the program is not an absolute path: " + options.command[0]);
    return options;
}

int runDhcpNamespace(int argc, char** argv) {
    auto options = parseDhcpNamespaceArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!options) {
        say(options.error());
        (void)!::write(STDERR_FILENO, usage, std::strlen(usage));
        return 1;
    }
    if (options->mode == DhcpNamespaceOptions::Mode::start) return start(*options);
    if (auto named = nameNetworkNamespace(options->pid, options->id); !named) {
        say("cannot name the network namespace of process " + std::to_string(options->pid) + ": " + named.error());
        return 1;
    }
    return 0;
}

}  // namespace vesk::linux_runtime
