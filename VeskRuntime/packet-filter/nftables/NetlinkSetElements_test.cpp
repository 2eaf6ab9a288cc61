// The gate's set changes sent as netlink batches of their own, held to what
// libnftables makes of the same texts, on a table of a network namespace of
// the test's own made with the machine's nft.

#include "VeskRuntime/packet-filter/nftables/NetlinkSetElements.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskRuntime/packet-filter/nftables/LibNftables.hpp"
#include "VeskRuntime/packet-filter/nftables/PfctlStandIn.hpp"
#include "VeskRuntime/packet-filter/nftables/testing/ScriptedNftables.hpp"
#include "helper/testing/PrivateNamespace.hpp"

namespace vesk::linux_runtime {
namespace {

using vesk::testing::shell;
using vesk::testing::shellOutput;

using Sets = std::map<std::string, std::vector<std::string>>;

// GTEST_SKIP returns from the function it stands in, so this must be a macro expanded in the test
// body: in a helper function it would leave the helper alone and the test would run on. It has to
// come first in a test, before anything touches a table.
#define VESK_IN_NAMESPACE_WITH_NFT()                                                  \
    do {                                                                              \
        if (shell("command -v nft >/dev/null") != 0) GTEST_SKIP() << "nft is not installed"; \
        VESK_IN_PRIVATE_NAMESPACE();                                                  \
    } while (false)

// The session's table afresh: a full-sized set "a" of three addresses at
// most, and "b" without a bound, each holding `held`.
void makeTable(const Sets& held) {
    // The add before the delete makes the delete succeed on the first call too, when there is no
    // table yet; the second add then starts from an empty one. Repeated calls within one test
    // therefore do not build on each other.
    std::string script = "add table inet vesk\ndelete table inet vesk\n"
                         "add table inet vesk\nadd set inet vesk a { type ipv4_addr; size 3; }\nadd set inet vesk b { type ipv4_addr; }\n";
    for (const auto& [set, addresses] : held) {
        // An empty list adds no statement, and the set stays as declared, without elements.
        if (addresses.empty()) continue;
        script += "add element inet vesk " + set + " { ";
        for (std::size_t i = 0; i < addresses.size(); ++i) script += (i > 0 ? ", " : "") + addresses[i];
        script += " }\n";
    }
    // Declared outside the inner block so that the directory still exists when nft reads the file
    // below.
    const vesk::testing::TemporaryDirectory scratch;
    {
        // The stream is a temporary: it is flushed and closed at the end of this statement, so nft
        // finds the whole script on disk.
        std::ofstream(scratch.path() + "/table") << script;
    }
    // ASSERT_EQ returns from the enclosing function without a value, which is why this helper
    // returns void. The script is printed on failure because nft's own message speaks of positions
    // in it.
    ASSERT_EQ(shell("nft -f " + scratch.path() + "/table"), 0) << script;
}

// What each set holds, sorted, as nft lists it; a set that is gone is left out.
Sets contents() {
    Sets sets;
    for (const char* set : {"a", "b"}) {
        const std::string listing = shellOutput(std::string("nft list set inet vesk ") + set + " 2>/dev/null");
        // Nft's complaint went to /dev/null, so an empty output is the sign of a missing set or
        // table.
        if (listing.empty()) continue;
        // The entry is made before the elements are looked for, so an empty set appears as a key
        // with an empty list, which a comparison tells apart from a set that is gone.
        std::vector<std::string>& addresses = sets[set];
        const std::size_t open = listing.find("elements = {");
        if (open == std::string::npos) continue;
        std::string elements = listing.substr(open + 12, listing.find('}', open) - open - 12);
        // With the commas turned into spaces, >> splits on whitespace alone, line breaks within a
        // long list included.
        std::replace(elements.begin(), elements.end(), ',', ' ');
        std::istringstream words(elements);
        for (std::string address; words >> address;) addresses.push_back(address);
        // Sorted as text, not by number, so the expected lists in the tests must be in text order
        // as well.
        std::sort(addresses.begin(), addresses.end());
    }
    return sets;
}

std::vector<std::string> tenNet(std::size_t count) {
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < count; ++i) addresses.push_back("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

// Without a newline, find gives npos and substr returns the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Runs each text twice from the same starting table, once as netlink batches and once through
// libnftables, and compares both results with each other and the first with a written expectation.
// The expectation catches the case where both would be wrong alike.
TEST(NetlinkSetElements, LeavesTheSetsAsLibnftablesDoesWithTheSameTexts) {
    VESK_IN_NAMESPACE_WITH_NFT();
    // A netlink attribute has a 16-bit length, so one element list stays below 65536 bytes. An
    // IPv4 element takes 16 bytes, three headers of 4 and the address, so 5000 of them need 80000
    // and must be split.
    const std::vector<std::string> many = tenNet(5000);
    std::string manyText = "add element inet vesk b { ";
    for (std::size_t i = 0; i < many.size(); ++i) manyText += (i > 0 ? ", " : "") + many[i];
    manyText += " }\n";
    struct Case {
        const char* name;
        Sets held;
        std::string text;
        // Names both sets even when one is empty, because contents() lists an existing empty set.
        Sets expected;
    };
    // createMissing is false in these calls: it would put "add table" and "add set" lines in
    // front, which are handed on to the wrapped Nftables instead of sent.
    const Case cases[] = {
        {"an addition, one address already held", {{"b", {"10.0.0.9"}}}, "add element inet vesk b { 10.0.0.9, 10.0.0.1 }\n",
         {{"a", {}}, {"b", {"10.0.0.1", "10.0.0.9"}}}},
        {"a deletion of a held and a missing address",
         {{"b", {"10.0.0.1", "10.0.0.2"}}},
         tableChangeCommands("b", "delete", {"10.0.0.3", "10.0.0.1"}, false),
         {{"a", {}}, {"b", {"10.0.0.2"}}}},
        {"a full set replaced",
         {{"a", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}}},
         tableChangeCommands("a", "replace", {"10.0.0.5", "10.0.0.4"}, false),
         {{"a", {"10.0.0.4", "10.0.0.5"}}, {"b", {}}}},
        {"a set emptied", {{"b", {"10.0.0.1", "10.0.0.2"}}}, tableChangeCommands("b", "replace", {}, false), {{"a", {}}, {"b", {}}}},
        {"two sets in one batch",
         {{"a", {"10.0.0.1"}}, {"b", {"10.0.0.1", "10.0.0.2"}}},
         tableChangeCommands("a", "add", {"10.0.0.2"}, false) + tableChangeCommands("b", "delete", {"10.0.0.2"}, false),
         {{"a", {"10.0.0.1", "10.0.0.2"}}, {"b", {"10.0.0.1"}}}},
        {"more addresses than one message's element list holds", {}, manyText, {{"a", {}}, {"b", many}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeTable(c.held);
        // Records what it is handed, so an empty `texts` afterwards shows that the batch went out
        // by netlink.
        testing::ScriptedNftables wrapped;
        NetlinkSetElements netlink(wrapped);
        const Nftables::Outcome sent = netlink.run(c.text);
        EXPECT_TRUE(sent.applied) << sent.error;
        EXPECT_EQ(sent.error, "");
        EXPECT_EQ(wrapped.texts, std::vector<std::string>{}) << "handed on instead of sent";
        const Sets afterNetlink = contents();
        EXPECT_EQ(afterNetlink, c.expected);

        // The table is made again so that the library starts from the held addresses and not from
        // the result of the netlink run.
        makeTable(c.held);
        LibNftables library;
        EXPECT_TRUE(library.run(c.text).applied);
        EXPECT_EQ(contents(), afterNetlink);
    }
}

// In the cases of two commands the first would succeed alone, so an unchanged table shows that it
// was rolled back with the second. The expected error names the command that failed, not the first
// of the batch.
TEST(NetlinkSetElements, AFailedBatchChangesNothingAndSaysWhyAsNftDoes) {
    VESK_IN_NAMESPACE_WITH_NFT();
    const Sets held{{"a", {"10.0.0.1", "10.0.0.2"}}, {"b", {"10.0.0.1"}}};
    struct Case {
        const char* name;
        std::string text;
        std::string error;
        // Libnftables finds a missing set or table in its own cache first, and words that otherwise.
        bool kernelRefusesForLibrary = true;
        bool tableGone = false;
    };
    // In the overflow case set "a" holds two of its three addresses, and two more would make four.
    // The kernel answers ENFILE, whose standard wording is "Too many open files in system".
    const Case cases[] = {
        {"the set would overflow",
         "add element inet vesk b { 10.0.0.7 }\nadd element inet vesk a { 10.0.0.3, 10.0.0.4 }\n",
         "Error: Could not process rule: Too many open files in system\nadd element inet vesk a { 10.0.0.3, 10.0.0.4 }\n"},
        {"a set that does not exist",
         "flush set inet vesk b\nadd element inet vesk gone { 10.0.0.1 }\n",
         "Error: Could not process rule: No such file or directory\nadd element inet vesk gone { 10.0.0.1 }\n", false},
        {"an address deleted that the set lacks",
         "add element inet vesk a { 10.0.0.3 }\ndelete element inet vesk b { 10.0.0.5 }\n",
         "Error: Could not process rule: No such file or directory\ndelete element inet vesk b { 10.0.0.5 }\n"},
        {"the table gone",
         "add element inet vesk b { 10.0.0.7 }\n",
         "Error: Could not process rule: No such file or directory\nadd element inet vesk b { 10.0.0.7 }\n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeTable(held);
        if (c.tableGone) {
            ASSERT_EQ(shell("nft delete table inet vesk"), 0);
        }
        // Taken after the table may have been deleted; in that case it is an empty map, and the
        // later comparisons check that no table came back.
        const Sets before = contents();
        testing::ScriptedNftables wrapped;
        NetlinkSetElements netlink(wrapped);
        const Nftables::Outcome sent = netlink.run(c.text);
        EXPECT_FALSE(sent.applied);
        EXPECT_EQ(sent.error, c.error);
        EXPECT_EQ(wrapped.texts, std::vector<std::string>{});
        EXPECT_EQ(contents(), before);
        LibNftables library;
        const Nftables::Outcome viaLibrary = library.run(c.text);
        EXPECT_FALSE(viaLibrary.applied);
        if (c.kernelRefusesForLibrary) {
            // Just the reason is compared; how the library quotes the command below it is left
            // open.
            EXPECT_EQ(firstLine(viaLibrary.error), firstLine(c.error));
        }
        // The table is not remade between the two runs, as neither may change it.
        EXPECT_EQ(contents(), before);
    }
    // After a refused batch the next one is read by its own acks.
    makeTable(held);
    testing::ScriptedNftables wrapped;
    // One object runs both batches, so anything left over from the refused one would show in the
    // second.
    NetlinkSetElements netlink(wrapped);
    EXPECT_FALSE(netlink.run("add element inet vesk gone { 10.0.0.1 }\n").applied);
    EXPECT_TRUE(netlink.run("add element inet vesk b { 10.0.0.8 }\n").applied);
    // The parentheses round the vector keep the preprocessor from splitting the macro's arguments
    // at the comma within the braces.
    EXPECT_EQ(contents()["b"], (std::vector<std::string>{"10.0.0.1", "10.0.0.8"}));
}

TEST(NetlinkSetElements, HandsEveryOtherTextUnchangedToTheOneItWraps) {
    // In the namespace all the same: a text taken by mistake reaches no
    // table of the machine's.
    VESK_IN_NAMESPACE_WITH_NFT();
    makeTable({{"b", {"10.0.0.1"}}});
    std::string manyLines;
    for (int i = 0; i < 65; ++i) manyLines += "add element inet vesk b { 10.0.0." + std::to_string(i + 2) + " }\n";
    // Many of these differ from an accepted text by one detail, such as the final newline, a
    // space, a leading zero or the table's name. Relaxing the recognised form in any of them makes
    // this test fail.
    const std::string others[] = {
        "",
        "list table inet vesk",
        "add table inet vesk\n",
        "add set inet vesk c { type ipv4_addr; }\n",
        "add element inet vesk b { 10.0.0.2 }",
        "add element inet vesk b { 10.0.0.2 }\nlist ruleset\n",
        "add element inet vesk b { 10.0.0.2 }\n\n",
        "add element ip vesk b { 10.0.0.2 }\n",
        "add element inet other b { 10.0.0.2 }\n",
        "add element inet vesk b { 10.0.0.02 }\n",
        "add element inet vesk b { 10.0.0.2/32 }\n",
        "add element inet vesk b {10.0.0.2}\n",
        "add element inet vesk b { 10.0.0.2 , 10.0.0.3 }\n",
        "add element inet vesk b { 10.0.0.2,10.0.0.3 }\n",
        "add element inet vesk b { }\n",
        "add element inet vesk b { 10.0.0.2 }; flush ruleset\n",
        "delete element inet vesk b { 10.0.0.2 } \n",
        "flush set inet vesk b c\n",
        "flush set inet vesk 9b\n",
        "flush ruleset\n",
        "create element inet vesk b { 10.0.0.2 }\n",
        manyLines,
    };
    for (const std::string& text : others) {
        SCOPED_TRACE(text);
        for (const Nftables::SetElements elements : {Nftables::SetElements::listed, Nftables::SetElements::omitted}) {
            testing::ScriptedNftables wrapped;
            // A refusal with a different string in each field, so the checks below show that the
            // outcome is passed back whole and its fields are not exchanged.
            wrapped.answers = {{false, "what it printed\n", "why it refused\n"}};
            NetlinkSetElements netlink(wrapped);
            const Nftables::Outcome outcome = netlink.run(text, elements);
            EXPECT_EQ(wrapped.texts, std::vector<std::string>{text});
            EXPECT_EQ(wrapped.setElements, std::vector<Nftables::SetElements>{elements});
            EXPECT_FALSE(outcome.applied);
            EXPECT_EQ(outcome.output, "what it printed\n");
            EXPECT_EQ(outcome.error, "why it refused\n");
        }
    }
    // The fake applies nothing, so a changed set would mean that a text was sent to the kernel as
    // well as handed on.
    EXPECT_EQ(contents()["b"], std::vector<std::string>{"10.0.0.1"});
}

}  // namespace
}  // namespace vesk::linux_runtime
