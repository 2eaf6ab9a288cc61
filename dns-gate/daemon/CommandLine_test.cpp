/*
 * Checks parseCommandLine and usageText through their public interface, with no process, socket or
 * file involved. Two helpers unwrap the outcome: parsed for lines that must give a Configuration,
 * errorOf for lines that must be refused. The tests cover the defaults, the fields options set,
 * the order-dependent list rules, the refused values with their exact messages, the accepted
 * limits and the precedence of help. Expected values are mostly written as literals, so a change
 * to a default or a message has to be repeated here.
 */
#include "dns-gate/daemon/CommandLine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::dnsgate {
namespace {

// For a line that should parse. An error is recorded as a non-fatal failure and the defaults are
// returned, so the test goes on and its later expectations may fail as well. A help request fails
// the EXPECT, after which std::get throws.
Configuration parsed(const std::vector<std::string>& arguments) {
    auto outcome = parseCommandLine(arguments);
    if (auto* error = std::get_if<RuntimeError>(&outcome)) {
        ADD_FAILURE() << "unexpected error " << error->rendered();
        return Configuration::builtInDefaults();
    }
    EXPECT_TRUE(std::holds_alternative<Configuration>(outcome));
    return std::get<Configuration>(outcome);
}

// For a line that should be refused. A configuration or a help request comes back as "<no error>",
// so the caller's comparison fails with readable text and no null pointer is followed.
std::string errorOf(const std::vector<std::string>& arguments) {
    auto outcome = parseCommandLine(arguments);
    auto* error = std::get_if<RuntimeError>(&outcome);
    if (error == nullptr) return "<no error>";
    EXPECT_TRUE(error->isInvalidArgument());
    return error->message();
}

// Spells the defaults out and does not compare them with the constants, which would still match
// after an accidental change. The built-in names and CNAME domains are checked by number only.
TEST(CommandLine, NoArgumentsGiveTheBuiltInSession) {
    Configuration c = parsed({});
    EXPECT_EQ(c.listenAddress, "192.168.2.1");
    EXPECT_EQ(c.listenPort, 53);
    EXPECT_EQ(c.upstreamAddresses, std::vector<std::string>{"1.1.1.1"});
    EXPECT_EQ(c.upstreamPort, 53);
    EXPECT_EQ(c.tableName, "vesk_downstream_allowed_v4");
    EXPECT_EQ(c.pfctlPath, "/sbin/pfctl");
    EXPECT_FALSE(c.tableChannel.has_value());
    EXPECT_FALSE(c.pfAnchor.has_value());
    EXPECT_EQ(c.policyIdentity, "builtin.apple-activation");
    EXPECT_FALSE(c.logPath.has_value());
    EXPECT_EQ(c.maxTTLSeconds, 300);
    EXPECT_EQ(c.maxTableAddresses, 4096u);
    EXPECT_EQ(c.mode, GateMode::enforcement);
    EXPECT_EQ(c.allowedNames.size(), 3u);
    EXPECT_EQ(c.allowedCNAMESuffixes.size(), 2u);
    EXPECT_TRUE(c.allowedQuerySuffixes.empty());
    EXPECT_TRUE(c.allowedIPv4CIDRs.empty());
    EXPECT_FALSE(c.allowsAnyQuery);
    EXPECT_FALSE(c.rejectNonmatchingIPv4);
    EXPECT_FALSE(c.allowsAnyCNAMEFollowUp);
    EXPECT_TRUE(c.serviceTableMappings.empty());
}

TEST(CommandLine, EveryOptionSetsItsField) {
    // One long line, so that options are also seen not to disturb each other. The first "--mode"
    // is the value of --table, while the later one is the real option; "+5353" shows that ports
    // take a plus sign, and the TTL is the largest that fits.
    Configuration c = parsed({"--listen-address", "127.0.0.9", "--listen-port", "+5353", "--upstream-port", "65535",
                              "--table", "--mode", "--pfctl", "/x/pfctl", "--table-channel", "3", "--pf-anchor", "com.apple/vesk",
                              "--policy-id", "p:1_a.b-c", "--log", "/tmp/l", "--max-ttl", "+9223372036854775807", "--max-table-addresses", "100",
                              "--mode", "observation", "--allow-cname-chain", "--allow-ipv4-cidr", "10.0.0.0/8",
                              "--reject-nonmatching-ipv4", "--service-table", "api.example.com=web_443",
                              "--service-table", "api.example.com=web_8443"});
    EXPECT_EQ(c.listenAddress, "127.0.0.9");
    EXPECT_EQ(c.listenPort, 5353);
    EXPECT_EQ(c.upstreamPort, 65535);
    EXPECT_EQ(c.tableName, "--mode");
    EXPECT_EQ(c.pfctlPath, "/x/pfctl");
    EXPECT_EQ(c.tableChannel, 3);
    EXPECT_EQ(c.pfAnchor, "com.apple/vesk");
    EXPECT_EQ(c.policyIdentity, "p:1_a.b-c");
    EXPECT_EQ(c.logPath, "/tmp/l");
    EXPECT_EQ(c.maxTTLSeconds, INT64_MAX);
    EXPECT_EQ(c.maxTableAddresses, 100u);
    EXPECT_EQ(c.mode, GateMode::observation);
    EXPECT_TRUE(c.allowsAnyCNAMEFollowUp);
    EXPECT_EQ(c.allowedIPv4CIDRs, std::vector<std::string>{"10.0.0.0/8"});
    EXPECT_TRUE(c.rejectNonmatchingIPv4);
    // Both tables are kept under the one service, in the order given.
    EXPECT_EQ(c.serviceTableMappings.at("api.example.com"), (std::vector<std::string>{"web_443", "web_8443"}));
}

TEST(CommandLine, QuerySuffixReplacesNamesGatheredSoFar) {
    // y.example is the first query suffix, so it drops the built-in names, x.example and
    // c.example. z.example finds the suffix list filled and clears nothing, and w.example is then
    // added to an empty name list.
    Configuration lost = parsed({"--allow", "x.example", "--allow-cname-suffix", "c.example",
                                 "--allow-query-suffix", "y.example", "--allow-query-suffix", "z.example",
                                 "--allow", "w.example"});
    EXPECT_EQ(lost.allowedNames, std::vector<std::string>{"w.example"});
    EXPECT_TRUE(lost.allowedCNAMESuffixes.empty());
    EXPECT_EQ(lost.allowedQuerySuffixes, (std::vector<std::string>{"y.example", "z.example"}));

    // With the suffix first, only the built-in names are dropped and x.example survives.
    Configuration kept = parsed({"--allow-query-suffix", "y.example", "--allow", "x.example"});
    EXPECT_EQ(kept.allowedNames, std::vector<std::string>{"x.example"});

    // --allow-any-query empties all three lists, including the suffix given just before it.
    Configuration any = parsed({"--allow", "x.example", "--allow-query-suffix", "y.example", "--allow-any-query"});
    EXPECT_TRUE(any.allowedNames.empty());
    EXPECT_TRUE(any.allowedQuerySuffixes.empty());
    EXPECT_TRUE(any.allowedCNAMESuffixes.empty());
    EXPECT_TRUE(any.allowsAnyQuery);
}

TEST(CommandLine, UpstreamAddressReplacesOnlyTheDefaultList) {
    EXPECT_EQ(parsed({"--upstream-address", "1.1.1.1", "--upstream-address", "127.0.0.2"}).upstreamAddresses,
              std::vector<std::string>{"127.0.0.2"});
    // The first address replaces the default; the list then differs from it, so the second is
    // appended.
    EXPECT_EQ(parsed({"--upstream-address", "127.0.0.2", "--upstream-address", "127.0.0.3"}).upstreamAddresses,
              (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    // The parser does not check that the value is an IPv4 address: a host name is stored
    // unchanged.
    EXPECT_EQ(parsed({"--upstream-address", "resolver.example"}).upstreamAddresses,
              std::vector<std::string>{"resolver.example"});
}

TEST(CommandLine, BadValuesAreRefusedWithTheirMessage) {
    // Only the tail of the message, because the parser puts the name of the port option in front
    // of it.
    const std::string port = " must be a port number";
    const std::string ttl = "--max-ttl must be positive";
    const std::string anchor = "--pf-anchor must be a PF anchor path";
    const std::string policy = "--policy-id must be a bounded policy identifier";
    const std::string table = "--service-table must be name=table";
    const std::string mode = "--mode must be enforcement or observation";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Several rows sit just past a limit: 65536 is one above the largest port, 9223372036854775808
    // one above the largest int64_t, 193 and 32 characters one above the longest policy identity
    // and service table. The anchor rows produce an empty piece at the start, end or middle, an
    // empty text, or a forbidden space. The last two rows show that an error found before --help
    // wins over it.
    const Case cases[] = {
        {{"--listen-port", "0"}, "--listen-port" + port},
        {{"--listen-port", "65536"}, "--listen-port" + port},
        {{"--listen-port", "-1"}, "--listen-port" + port},
        {{"--listen-port", ""}, "--listen-port" + port},
        {{"--listen-port", "5 3"}, "--listen-port" + port},
        {{"--upstream-port", "0x35"}, "--upstream-port" + port},
        {{"--max-ttl", "0"}, ttl},
        {{"--max-ttl", "-5"}, ttl},
        {{"--max-ttl", "soon"}, ttl},
        {{"--max-ttl", "9223372036854775808"}, ttl},
        {{"--max-table-addresses", "0"}, "--max-table-addresses must be positive"},
        {{"--max-table-addresses", "-1"}, "--max-table-addresses must be positive"},
        {{"--max-table-addresses", "many"}, "--max-table-addresses must be positive"},
        {{"--mode", "Enforcement"}, mode},
        {{"--table-channel", "2"}, "--table-channel must be an inherited socket descriptor"},
        {{"--table-channel", "+3"}, "--table-channel must be an inherited socket descriptor"},
        {{"--table-channel", "fd3"}, "--table-channel must be an inherited socket descriptor"},
        {{"--table-channel", "99999999999"}, "--table-channel must be an inherited socket descriptor"},
        {{"--log-to-table-channel"}, "--log-to-table-channel needs --table-channel"},
        {{"--table-channel", "3", "--log-to-table-channel", "--log", "/tmp/l"},
         "--log and --log-to-table-channel name two decision logs"},
        {{"--pf-anchor", "/com.apple"}, anchor},
        {{"--pf-anchor", "com.apple/"}, anchor},
        {{"--pf-anchor", "com.apple//vesk"}, anchor},
        {{"--pf-anchor", ""}, anchor},
        {{"--pf-anchor", "com apple"}, anchor},
        {{"--policy-id", std::string(193, 'p')}, policy},
        {{"--policy-id", ""}, policy},
        {{"--policy-id", "a b"}, policy},
        {{"--service-table", "example=web"}, table},
        {{"--service-table", "Api.example.com=web"}, table},
        {{"--service-table", "api.example.com=web=2"}, table},
        {{"--service-table", "api.example.com=9web"}, table},
        {{"--service-table", "api.example.com=" + std::string(32, 't')}, table},
        {{"--service-table", "api.example.com"}, table},
        {{"--service-table", "api..example.com=web"}, table},
        {{"--bogus"}, "unknown argument: --bogus"},
        {{"--ALLOW", "x"}, "unknown argument: --ALLOW"},
        {{"--allow"}, "missing value for --allow"},
        {{"--mode", "nope", "--help"}, mode},
        {{"--bogus", "--help"}, "unknown argument: --bogus"},
    };
    // The first argument labels a failing row, so each row needs at least one argument; front() on
    // an empty vector is undefined.
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.arguments), c.message) << c.arguments.front();
    }
}

TEST(CommandLine, BoundaryValuesAreAccepted) {
    // The flag stands before the channel it depends on, which works because the parser tests the
    // pair only after reading the whole line.
    EXPECT_TRUE(parsed({"--log-to-table-channel", "--table-channel", "3"}).logToTableChannel);
    EXPECT_EQ(parsed({"--policy-id", std::string(192, 'p')}).policyIdentity.size(), 192u);
    // "T" and 30 underscores make 31 characters, the longest table name accepted, and "a-1.b" has
    // just the two labels a service needs.
    EXPECT_EQ(parsed({"--service-table", "a-1.b=T" + std::string(30, '_')}).serviceTableMappings.size(), 1u);
    // A leading zero does not switch to octal: "0300" is 300, not 192.
    EXPECT_EQ(parsed({"--max-ttl", "0300"}).maxTTLSeconds, 300);
    EXPECT_EQ(parsed({"--listen-port", "+53"}).listenPort, 53);
}

TEST(CommandLine, HelpComesBeforeLaterErrors) {
    // Parsing returns at "-h", so the unknown option after it is never looked at. In the next line
    // --allow takes "x" as its value, which leaves --help to be read as an option.
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parseCommandLine({"-h", "--bogus"})));
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parseCommandLine({"--allow", "x", "--help"})));
    // A value option takes "--help" as its value.
    EXPECT_EQ(parsed({"--table", "--help"}).tableName, "--help");
}

TEST(CommandLine, UsageTextHasItsEighteenLines) {
    // The whole text as one literal, defaults included, so a changed constant, a reordered option
    // or a newline added at the end makes the comparison fail.
    const std::string expected =
        "Usage: vesk-restricted-dns-gate [options]\n"
        "  --listen-address <IPv4>   Gateway address to bind (default: 192.168.2.1)\n"
        "  --upstream-address <IPv4> Trusted upstream resolver (default: 1.1.1.1)\n"
        "  --table <name>            PF table to replace (default: vesk_downstream_allowed_v4)\n"
        "  --pf-anchor <path>        PF anchor owning the table (optional)\n"
        "  --table-channel <fd>      Ask the root side on this inherited socket for table updates, not pfctl\n"
        "  --policy-id <id>          Sealed policy identity recorded with CNAME authority\n"
        "  --mode <mode>             enforcement (default) or observation\n"
        "  --log <path>              Append request decisions to this log file\n"
        "  --allow <hostname>        Add a permitted exact hostname\n"
        "  --allow-query-suffix <s>  Permit queries below suffix s\n"
        "  --allow-cname-suffix <s>  Permit CNAME targets below suffix s\n"
        "  --allow-cname-chain       Permit only response-derived CNAME follow-ups\n"
        "  --allow-ipv4-cidr <CIDR>  Limit published A records to selected IPv4 CIDRs\n"
        "  --service-table <name=table> Publish permitted DNS answers only to this port-specific PF table\n"
        "  --allow-any-query          Permit DNS names, while still enforcing A-record CIDRs\n"
        "  --reject-nonmatching-ipv4  Refuse a response containing an out-of-scope A record\n"
        "  --max-ttl <seconds>       Cap A-record freshness metadata (default: 300)";
    EXPECT_EQ(usageText(), expected);
}

}  // namespace
}  // namespace vesk::dnsgate
