// The Linux counterpart of Internet Sharing: NAT of the session's subnet
// outside the session's table and NetworkManager's shared connections, read
// from the tools' recorded outputs, and what the helper's observation makes
// of the stand-in's report. (Which NAT rules count: PhonePath_test.cpp.)

#include "VeskRuntime/network/InternetSharing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "VeskCore/contract/OperatorInternetSharingProbe.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/process/testing/RecordedToolRunner.hpp"

namespace vesk::linux_runtime {
namespace {

using Call = RecordedToolRunner::Call;
using State = OperatorInternetSharingState;

// "nft -j list ruleset" of a machine with a session's table and `rules`
// in a NAT chain of another table.
std::string ruleset(const std::string& rules) {
    // The session's own table comes first and holds a masquerade of its own, so a case with
    // ruleset("") that expects sharing to be off also shows that NAT in that table is not counted.
    // `rules` goes in right behind the last chain object, so it is either empty or starts with a
    // comma.
    return R"({"nftables": [{"metainfo": {"version": "1.0.6", "json_schema_version": 1}},)"
           R"({"table": {"family": "inet", "name": "vesk", "handle": 1}},)"
           R"({"chain": {"family": "inet", "table": "vesk", "name": "postrouting", "handle": 3, "type": "nat", "hook": "postrouting"}},)"
           R"({"rule": {"family": "inet", "table": "vesk", "chain": "postrouting", "handle": 4, "expr": [{"masquerade": null}]}},)"
           R"({"table": {"family": "ip", "name": "nat", "handle": 2}},)"
           R"({"chain": {"family": "ip", "table": "nat", "name": "POSTROUTING", "handle": 1, "type": "nat", "hook": "postrouting"}})" +
           rules + "]}";
}

// Begins with the comma that joins it to the list in ruleset(). `statements` are the elements of
// "expr", already separated by commas. The chain's name and handle 7 come back in the report a
// case expects: "chain POSTROUTING, rule handle 7".
std::string rule(const std::string& statements) {
    return R"(,{"rule": {"family": "ip", "table": "nat", "chain": "POSTROUTING", "handle": 7, "expr": [)" + statements + "]}}";
}

// The tools as the stand-in asks them, in order, and what it decides.
TEST(InternetSharing, TheObservationAsksTheRulesetThenNetworkManager) {
    testing::TemporaryDirectory directory;
    // Left empty: the answers come from the recorded results, so only its path and its execute bit
    // can matter.
    const std::string nmcli = directory.write("nmcli", "");
    ::chmod(nmcli.c_str(), 0755);
    PacketFilterTools filter;
    // Nothing is written at this path, so the cases do not depend on which legacy tables the
    // machine running them has.
    filter.legacyTableNames = directory.file("no-legacy-tables");
    const InternetSharingTools tools{filter, nmcli, [] { return Result<bool, std::string>(true); }};
    const InternetSharingTools withoutNetworkManager{filter, directory.file("absent")};
    // nmcli installed, but no NetworkManager holds its name on the system bus (no bus runs, say): nmcli could only fail.
    const InternetSharingTools notOnTheBus{filter, nmcli, [] { return Result<bool, std::string>(false); }};
    const InternetSharingTools busSilent{filter, nmcli, [] { return Result<bool, std::string>(fail(std::string("the bus did not answer in time"))); }};
    const Call listRuleset{"/usr/sbin/nft", {"-j", "list", "ruleset"}};
    const Call listActive{nmcli, {"-g", "UUID", "connection", "show", "--active"}};
    // The query for one connection. Its answer is two lines, the IPv4 method and then the IPv6
    // one.
    const auto methods = [&](const std::string& uuid) {
        return Call{nmcli, {"-g", "ipv4.method,ipv6.method", "connection", "show", "uuid", uuid}};
    };
    const std::string wired = "8d5f1b52-5a5e-4c2a-9d2e-0a3c4b5d6e7f", hotspot = "2b7e1f3a-0c1d-4e5f-8a9b-1c2d3e4f5a6b";
    // Results and calls pair up by position: the second result answers the second call. Each case
    // has as many of one as of the other, so a query too many or too few shows in the comparison
    // of the calls.
    struct Case {
        const char* name;
        InternetSharingTools tools;
        std::vector<CommandResult> results;
        std::vector<Call> calls;
        int status;
        std::string output;  // for status 0; else the message on standard error
    };
    // Compared as exact text, and used again in the loop to tell the inactive cases from the
    // active ones.
    const std::string off = "{\n    Enabled = 0;\n}\n";
    const Case cases[] = {
        {"nothing shares, no NetworkManager", withoutNetworkManager, {{0, ruleset("")}}, {listRuleset}, 0, off},
        {"NetworkManager installed but not running", tools, {{0, ruleset("")}, {8, "Error: NetworkManager is not running."}},
         {listRuleset, listActive}, 0, off},
        {"nmcli installed, NetworkManager not on the system bus", notOnTheBus, {{0, ruleset("")}}, {listRuleset}, 0, off},
        {"the system bus does not answer", busSilent, {{0, ruleset("")}}, {listRuleset}, 1,
         "internet-sharing: NetworkManager could not be looked for: the bus did not answer in time\n"},
        {"a shared connection", tools,
         {{0, ruleset("")}, {0, wired + "\n" + hotspot + "\n"}, {0, "auto\nignore\n"}, {0, "shared\ndisabled\n"}},
         {listRuleset, listActive, methods(wired), methods(hotspot)}, 0,
         "{\n    Enabled = 1;\n    SharedBy = (\n        \"NetworkManager connection " + hotspot + ": shared\"\n    );\n}\n"},
        {"NAT in the ruleset", withoutNetworkManager, {{0, ruleset(rule(R"({"masquerade": null})"))}}, {listRuleset}, 0,
         "{\n    Enabled = 1;\n    SharedBy = (\n        \"nftables table ip nat, chain POSTROUTING, rule handle 7: masquerade\"\n    );\n}\n"},
        {"another program's masquerade of its own subnet", withoutNetworkManager,
         {{0, ruleset(rule(R"({"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, )"
                            R"("right": {"prefix": {"addr": "172.17.0.0", "len": 16}}}}, {"masquerade": null})"))}},
         {listRuleset}, 0, off},
        {"the ruleset cannot be listed", tools, {{1, "Error: Operation not permitted\nmore\n"}}, {listRuleset}, 1,
         "internet-sharing: the packet filter's ruleset cannot be listed: Error: Operation not permitted\n"},
        {"nft cannot be started", tools, {{-1, "nft: No such file or directory"}}, {listRuleset}, 1,
         "internet-sharing: the packet filter's ruleset cannot be listed: nft: No such file or directory\n"},
        {"NetworkManager does not answer", tools, {{0, ruleset("")}, {3, "Error: Timeout expired."}}, {listRuleset, listActive}, 1,
         "internet-sharing: NetworkManager's active connections cannot be listed: Error: Timeout expired.\n"},
        {"a connection cannot be read", tools, {{0, ruleset("")}, {0, wired + "\n"}, {10, "Error: no such connection"}},
         {listRuleset, listActive, methods(wired)}, 1,
         "internet-sharing: NetworkManager's connection " + wired + " cannot be read: Error: no such connection\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runner for each case, so that the recorded calls start empty.
        RecordedToolRunner runner(c.results);
        const ProgramRun run = internetSharing({}, runner, c.tools);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(c.status == 0 ? run.output : run.error, c.output);
        EXPECT_EQ(runner.calls(), c.calls);
        // What the helper's observation makes of it.
        const State expected = c.status != 0 ? State::unknown : c.output == off ? State::inactive : State::active;
        // Both streams are handed over, as one text. A run that failed has to come out as unknown,
        // not as inactive: that sharing is off has then not been established.
        EXPECT_EQ(OperatorInternetSharingProbe::observe(run.status, run.output + run.error).state, expected);
    }
    // Given no results: a command line with an argument is refused before any tool is asked.
    RecordedToolRunner unused;
    EXPECT_EQ(internetSharing({"--all"}, unused, tools).error, "usage: internet-sharing\n");
    EXPECT_TRUE(unused.calls().empty());
}

// Names are another's to choose (a connection's, a table's): none can make
// the report read as sharing being off.
TEST(InternetSharing, NoNameInTheReportReadsAsSharingOff) {
    // In turn: the very text of the report's line for off, two property list spellings of a false
    // value, a name that closes the quoted string and the list to add an entry of its own, and
    // control characters.
    for (const std::string& name : {std::string("Enabled = 0;"), std::string("<false/>"), std::string("<integer>0</integer>"),
                                    std::string("\"); Enabled = 0; (\""), std::string("tab\tand\nline")}) {
        SCOPED_TRACE(name);
        const std::string report = sharingReport({"NetworkManager connection " + name + ": shared"});
        EXPECT_EQ(OperatorInternetSharingProbe::observe(0, report).state, State::active) << report;
    }
    // The counterpart of the loop: with nothing sharing, the same two functions do give inactive,
    // so the loop does not pass merely because every report reads as active.
    EXPECT_EQ(OperatorInternetSharingProbe::observe(0, sharingReport({})).state, State::inactive);
    // The empty line and the one that is no UUID are dropped, and a carriage return at a line's
    // end is cut off. Capital digits are taken, and the length is not checked: "8d5f1b52-5a5e"
    // passes with 13 characters.
    EXPECT_EQ(activeConnections("8d5f1b52-5a5e\n\nnot a uuid\r\nABCDEF-0123\r\n"),
              (std::vector<std::string>{"8d5f1b52-5a5e", "ABCDEF-0123"}));
    // One of the two methods is enough, here the second line, IPv6's.
    EXPECT_TRUE(sharesItsConnection("auto\nshared\n"));
    // The whole line has to be "shared"; a line that merely contains the word does not count.
    EXPECT_FALSE(sharesItsConnection("auto\nnot shared\nshared-ish\n"));
}

}  // namespace
}  // namespace vesk::linux_runtime
