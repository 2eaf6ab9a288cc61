// The DHCP server's launch takes its account, its group and its program as
// the runtime gives them, and nothing that would map this computer's root.

#include "VeskRuntime/network/DhcpServerNamespace.hpp"

#include <gtest/gtest.h>

namespace vesk::linux_runtime {
namespace {

TEST(DhcpServerNamespace, ArgumentsAreTheAccountAndTheProgramOrTheNamespaceToName) {
    using Mode = DhcpNamespaceOptions::Mode;
    // Fields are set by position in the order mode, uid, gid, command, pid, id. The command begins
    // after the "--", which is not kept, and pid and id stay 0 because the start form never sets
    // them.
    const DhcpNamespaceOptions started{Mode::start, 999, 65534, {"/usr/lib/vesk/bootpd", "--conf-file=/etc/x"}, 0, 0};
    const DhcpNamespaceOptions named{Mode::name, 0, 0, {}, 4242, 1073741824};
    // The numeric refusals meet different checks: "9x" leaves the x unread, "-1" parses but is
    // below 1, and 2147483648 parses as a long long but is one above the largest 32-bit id. The
    // two orders of --uid and --gid must give equal options.
    const struct {
        std::vector<std::string> arguments;
        std::optional<DhcpNamespaceOptions> options;  // absent: refused
    } cases[] = {
        {{"start", "--uid", "999", "--gid", "65534", "--", "/usr/lib/vesk/bootpd", "--conf-file=/etc/x"}, started},
        {{"start", "--gid", "65534", "--uid", "999", "--", "/usr/lib/vesk/bootpd", "--conf-file=/etc/x"}, started},
        {{"name", "--pid", "4242", "--id", "1073741824"}, named},
        // Root's account or group would be mapped to this computer's root.
        {{"start", "--uid", "0", "--gid", "65534", "--", "/bin/true"}, std::nullopt},
        {{"start", "--uid", "999", "--gid", "0", "--", "/bin/true"}, std::nullopt},
        {{"start", "--uid", "999", "--", "/bin/true"}, std::nullopt},
        {{"start", "--uid", "999", "--uid", "998", "--gid", "1", "--", "/bin/true"}, std::nullopt},
        {{"start", "--uid", "-1", "--gid", "1", "--", "/bin/true"}, std::nullopt},
        {{"start", "--uid", "9x", "--gid", "1", "--", "/bin/true"}, std::nullopt},
        {{"start", "--uid", "1", "--gid", "1", "--", "bootpd"}, std::nullopt},
        {{"start", "--uid", "1", "--gid", "1", "--"}, std::nullopt},
        {{"start", "--uid", "1", "--gid", "1", "--pid", "2", "--", "/bin/true"}, std::nullopt},
        {{"name", "--pid", "4242"}, std::nullopt},
        {{"name", "--pid", "4242", "--id", "2147483648"}, std::nullopt},
        {{"name", "--uid", "1", "--pid", "4242", "--id", "7"}, std::nullopt},
        {{"--uid", "1"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& argument : c.arguments) line += argument + " ";
        SCOPED_TRACE(line);
        const auto parsed = parseDhcpNamespaceArguments(c.arguments);
        // The assertion ends the test on a mismatch, so value() below is reached only for an
        // accepted line. A refusal's message is not compared, so a refused row passes whichever
        // check refused it.
        ASSERT_EQ(parsed.ok(), c.options.has_value()) << (parsed.ok() ? "accepted" : parsed.error());
        if (c.options) {
            EXPECT_EQ(parsed.value(), *c.options);
        }
    }
}

}  // namespace
}  // namespace vesk::linux_runtime
