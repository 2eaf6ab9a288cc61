#include "VeskRuntime/packet-filter/nftables/PfctlStandIn.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskRuntime/packet-filter/nftables/testing/ScriptedNftables.hpp"

namespace vesk::linux_runtime {
namespace {

using testing::ScriptedNftables;

// The one anchor accepted after -a; the nft commands expected below name it as the table inet
// vesk.
constexpr const char* anchor = "com.apple/vesk";

TEST(PfctlArguments, AcceptsTheFormsTheSystemIssuesAndRefusesTheRest) {
    using K = PfctlCommand::Kind;
    struct Case {
        std::vector<std::string> arguments;
        std::optional<PfctlCommand> command;  // absent: refused with `message`
        std::string message;
    };
    // An expected PfctlCommand lists the kind, whether -a was given, the table, the table
    // operation and the file. Options may come in either order, as the first two cases show. An
    // empty value counts as a missing one: -f with "" is refused in the same words as -t with
    // nothing after it.
    const std::vector<Case> cases{
        {{"-a", anchor, "-f", "/r"}, PfctlCommand{K::loadAnchor, true, "", "", "/r"}, ""},
        {{"-f", "/r", "-a", anchor}, PfctlCommand{K::loadAnchor, true, "", "", "/r"}, ""},
        {{"-a", anchor, "-F", "all"}, PfctlCommand{K::flushAnchor, true, "", "", ""}, ""},
        {{"-a", anchor, "-sr"}, PfctlCommand{K::showRules, true, "", "", ""}, ""},
        {{"-a", anchor, "-sn"}, PfctlCommand{K::showNAT, true, "", "", ""}, ""},
        {{"-a", anchor, "-s", "Tables"}, PfctlCommand{K::showTables, true, "", "", ""}, ""},
        {{"-s", "Tables"}, PfctlCommand{K::showTables, false, "", "", ""}, ""},
        {{"-a", anchor, "-s", "Anchors"}, PfctlCommand{K::showAnchors, true, "", "", ""}, ""},
        {{"-a", anchor, "-t", "vesk_srv_t443", "-T", "show"}, PfctlCommand{K::showTable, true, "vesk_srv_t443", "show", ""}, ""},
        {{"-t", "vesk_downstream_allowed_v4", "-T", "show"},
         PfctlCommand{K::showTable, false, "vesk_downstream_allowed_v4", "show", ""}, ""},
        {{"-a", anchor, "-t", "t", "-T", "delete", "-f", "/a"}, PfctlCommand{K::changeTable, true, "t", "delete", "/a"}, ""},
        {{"-a", "com.apple/other", "-sr"}, std::nullopt, "pfctl: anchor com.apple/other is not the session anchor"},
        {{"-a", anchor, "-x"}, std::nullopt, "pfctl: unknown option -x"},
        {{"-a", anchor, "-t"}, std::nullopt, "pfctl: option -t needs a value"},
        {{"-a", anchor, "-t", "t", "-T", "add", "-f", ""}, std::nullopt, "pfctl: option -f needs a value"},
        {{"-a", anchor, "-f", ""}, std::nullopt, "pfctl: option -f needs a value"},
        {{"-a", anchor, "-a", anchor, "-sr"}, std::nullopt, "pfctl: option -a given twice"},
        {{"-a", anchor, "-t", "1table", "-T", "show"}, std::nullopt, "pfctl: invalid table name"},
        {{"-a", anchor, "-t", std::string(32, 'a'), "-T", "show"}, std::nullopt, "pfctl: invalid table name"},
        {{"-a", anchor, "-t", "t", "-T", "flush", "-f", "/a"}, std::nullopt, "pfctl: unsupported table command flush"},
        {{"-t", "t", "-T", "add", "-f", "/a"}, std::nullopt, "pfctl: only tables of the session anchor are supported"},
        {{"-a", anchor, "-t", "t", "-T", "add"}, std::nullopt, "pfctl: cannot read the address file"},
        {{"-a", anchor, "-F", "rules"}, std::nullopt, "pfctl: only '-a anchor -F all' is supported"},
        {{"-F", "all"}, std::nullopt, "pfctl: only '-a anchor -F all' is supported"},
        {{"-f", "/r"}, std::nullopt, "pfctl: rules load only into the session anchor"},
        // Combinations the system never issues, and listings of the main ruleset's rules.
        {{"-a", anchor, "-F", "all", "-sr"}, std::nullopt, "pfctl: unsupported option"},
        {{"-a", anchor, "-f", "/r", "-s", "Tables"}, std::nullopt, "pfctl: unsupported option"},
        {{"-a", anchor, "-sr", "-sn"}, std::nullopt, "pfctl: unsupported option"},
        {{"-sr"}, std::nullopt, "pfctl: unsupported option"},
        {{"-a", anchor, "-s", "rules"}, std::nullopt, "pfctl: unsupported option"},
        {{"-a", anchor}, std::nullopt, "pfctl: unsupported option"},
        {{}, std::nullopt, "pfctl: unsupported option"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.arguments) line += a + " ";
        SCOPED_TRACE(line);
        auto parsed = parsePfctlArguments(c.arguments);
        // The ASSERT lines leave the whole test on a mismatch, because the lines after them read a
        // value or an error that would not be there.
        if (c.command) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, *c.command);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.message);
        }
    }
}

TEST(PfctlTableFile, TakesOneDottedQuadALine) {
    EXPECT_EQ(parseTableFile("# published\n10.0.0.2\n\n  \t10.0.0.1 \n   # more\n255.255.255.255\n0.0.0.0").value(),
              (std::vector<std::string>{"10.0.0.2", "10.0.0.1", "255.255.255.255", "0.0.0.0"}));
    EXPECT_EQ(parseTableFile("").value(), std::vector<std::string>{});
    // Among the rules broken are a part above 255, a wrong number of parts, a leading zero and a
    // prefix length. Trimming covers spaces and tabs but not "\r", so a file with CRLF line ends
    // is refused.
    for (const char* bad : {"10.0.0.300", "10.0.0", "10.0.0.1.2", "10.0.0.01", "10..0.1", "10.0.0.1/32", "a.b.c.d",
                            "10.0.0.1 10.0.0.2", "10.0.0.1\r", "1234.0.0.1", "-1.0.0.1"}) {
        SCOPED_TRACE(bad);
        // The bad line follows a good one: a reader that returned what it had gathered before the
        // error would fail here.
        auto parsed = parseTableFile(std::string("10.0.0.9\n") + bad + "\n");
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().substr(0, 7), "pfctl: ");
        EXPECT_TRUE(parsed.error().ends_with(": invalid address"));
    }
}

TEST(PfctlAnchorRules, EveryStatementStaysInTheSessionTable) {
    EXPECT_TRUE(anchorRulesStayInside("# the session's rules\nadd table inet vesk\n"
                                      "add chain inet vesk input { type filter hook input priority 0; policy accept; }\n"
                                      "add rule inet vesk input iifname \"en5\" ip saddr 192.168.2.0/24 udp dport 53 accept\n"
                                      "add set inet vesk s { type ipv4_addr; }\nflush set inet vesk s\n\n"));
    // The table has to match as a whole word (vesk2 is another table), and a statement after a ";"
    // or on a later line is checked like the first. Some texts are refused although they name inet
    // vesk: a block that spans lines, an unmatched closing brace, the verb insert. An include
    // would bring in text that this check does not see.
    for (const char* outside : {
             "add table ip filter\n",
             "add table inet vesk2\n",
             "add rule inet vesk input accept; add table ip shadow\n",
             "add chain inet vesk input {\n type filter hook input priority 0;\n}\n",
             "add rule inet vesk input } accept\n",
             "insert rule inet vesk forward accept\n",
             "include \"/etc/other.nft\"\n",
             "define x = 1\n",
             "add table inet vesk\nflush ruleset\n",
         }) {
        SCOPED_TRACE(outside);
        EXPECT_FALSE(anchorRulesStayInside(outside));
    }
    // A ";" inside a block or a quoted comment is the statement's own.
    EXPECT_TRUE(anchorRulesStayInside("add rule inet vesk input accept comment \"a; b\"\n"));
}

TEST(PfctlTableChange, EveryChangeIsOneTransactionWhateverItsSize) {
    vesk::testing::TemporaryDirectory scratch;
    std::vector<std::string> many;
    std::string file;
    for (int i = 0; i < 1000; ++i) {
        many.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        file += many.back() + "\n";
    }
    // 1001 lines for 1000 addresses, hence 1001/1001 in the messages, which count the addresses
    // read. The unnamed stream is destroyed at the end of the statement, so the file is closed
    // before pfctl() opens it.
    std::ofstream(scratch.path() + "/many") << file << many.front() << "\n";  // one address twice
    std::ofstream(scratch.path() + "/empty") << "# nothing\n";
    struct Case {
        std::string operation, file;
        std::string stderrText;
        std::vector<std::string> statements;  // the one transaction's first words, in order
    };
    // Each operation first adds the table and the set, which nft accepts when they exist already.
    // An empty list leaves out the element statements, yet replace keeps its flush, as that is
    // what empties the table.
    const std::vector<Case> cases{
        {"add", "many", "1001/1001 addresses added.\n", {"add table", "add set", "add element"}},
        // Addresses the table lacks are added first, so that their deletion is no error.
        {"delete", "many", "1001/1001 addresses deleted.\n", {"add table", "add set", "add element", "delete element"}},
        {"replace", "many", "1001/1001 addresses replaced.\n", {"add table", "add set", "flush set", "add element"}},
        {"replace", "empty", "0/0 addresses replaced.\n", {"add table", "add set", "flush set"}},
        {"delete", "empty", "0/0 addresses deleted.\n", {"add table", "add set"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation + " " + c.file);
        // A fresh script for each case, with no answers set: each run counts as applied, and texts
        // holds this case's runs alone.
        ScriptedNftables nftables;
        const ProgramRun run =
            pfctl({"-a", anchor, "-t", "vesk_srv_t80", "-T", c.operation, "-f", scratch.path() + "/" + c.file}, nftables);
        EXPECT_EQ(run.status, 0) << run.error;
        EXPECT_EQ(run.error, c.stderrText);
        // One text is one transaction; a list cut into several runs could end up applied in part.
        // The assertion also guards texts[0] below.
        ASSERT_EQ(nftables.texts.size(), 1u);
        std::vector<std::string> statements;
        std::istringstream text(nftables.texts[0]);
        for (std::string line; std::getline(text, line);) {
            // Cuts the line at its second space: "add element inet vesk ..." has spaces at 3 and
            // 11, which leaves "add element".
            statements.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
            EXPECT_NE(line.find("inet vesk"), std::string::npos) << line;
        }
        EXPECT_EQ(statements, c.statements);
        if (c.file == "many") {
            // Each address once in each statement, so that the deletion never meets one it took already.
            std::size_t seen = 0;
            for (std::size_t at = nftables.texts[0].find("10.0.0.0,"); at != std::string::npos;
                 at = nftables.texts[0].find("10.0.0.0,", at + 1))
                ++seen;
            EXPECT_EQ(seen, c.operation == "delete" ? 2u : 1u);
        }
    }

    // When the filter refuses, the first line of its error comes back behind "pfctl: " with status
    // 1, and the second line is dropped.
    ScriptedNftables refusing;
    refusing.answers.push_back({false, {}, "Error: Could not process rule: No such file or directory\nadd element ...\n"});
    const ProgramRun refused = pfctl({"-a", anchor, "-t", "t", "-T", "add", "-f", scratch.path() + "/many"}, refusing);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.error, "pfctl: Error: Could not process rule: No such file or directory\n");

    // One script serves both files, so empty texts at the end show that neither run reached the
    // filter. The bad file starts with a valid address: the whole file is checked before a command
    // is sent.
    ScriptedNftables untouched;
    std::ofstream(scratch.path() + "/bad") << "10.0.0.1\n10.0.0.256\n";
    for (const std::string& file : {scratch.path() + "/bad", scratch.path() + "/missing"}) {
        const ProgramRun run = pfctl({"-a", anchor, "-t", "t", "-T", "add", "-f", file}, untouched);
        EXPECT_EQ(run.status, 1);
    }
    EXPECT_EQ(untouched.texts, std::vector<std::string>{});
}

TEST(PfctlListings, AnswerInPfctlsFormsAndTellAMissingTableFromAnUnreadableFilter) {
    // The first set's elements wrap onto a second line, the second set has none, and each chain
    // opens with a type line that is no rule. One filter chain and one nat chain give -sr and -sn
    // different answers.
    const std::string listing =
        "table inet vesk {\n"
        "\tset vesk_srv_t80 {\n\t\ttype ipv4_addr\n\t\telements = { 10.0.0.9, 10.0.0.10,\n\t\t\t     9.0.0.1 }\n\t}\n\n"
        "\tset vesk_downstream_allowed_v4 {\n\t\ttype ipv4_addr\n\t}\n\n"
        "\tchain input {\n\t\ttype filter hook input priority filter; policy accept;\n"
        "\t\tiifname \"en5\" udp dport 53 accept\n\t\tiifname \"en5\" drop\n\t}\n\n"
        "\tchain postrouting {\n\t\ttype nat hook postrouting priority srcnat; policy accept;\n"
        "\t\toifname \"en0\" masquerade\n\t}\n}\n";
    // The first answer for -sr, -sn and -s Tables, which ask for the list of tables before the
    // anchor's listing. With "table ip other" alone in it, -sr prints nothing and succeeds.
    const Nftables::Outcome tables{true, "table ip other\ntable inet vesk\n", ""};
    struct Case {
        std::vector<std::string> arguments;
        std::deque<Nftables::Outcome> answers;
        ProgramRun expected;
    };
    const std::vector<Case> cases{
        {{"-a", anchor, "-sr"}, {tables, {true, listing, ""}}, {0, "iifname \"en5\" udp dport 53 accept\niifname \"en5\" drop\n", ""}},
        {{"-a", anchor, "-sn"}, {tables, {true, listing, ""}}, {0, "oifname \"en0\" masquerade\n", ""}},
        {{"-a", anchor, "-s", "Tables"}, {tables, {true, listing, ""}}, {0, "vesk_downstream_allowed_v4\nvesk_srv_t80\n", ""}},
        {{"-a", anchor, "-sr"}, {{true, "table ip other\n", ""}}, {0, "", ""}},
        {{"-a", anchor, "-t", "vesk_srv_t80", "-T", "show"},
         {{true, listing.substr(0, listing.find("\tset vesk_downstream")), ""}},
         {0, "   10.0.0.10\n   10.0.0.9\n   9.0.0.1\n", ""}},
        {{"-a", anchor, "-t", "vesk_downstream_allowed_v4", "-T", "show"},
         {{true, "table inet vesk {\n\tset vesk_downstream_allowed_v4 {\n\t\ttype ipv4_addr\n\t}\n}\n", ""}},
         {0, "", ""}},
        {{"-a", anchor, "-t", "gone", "-T", "show"},
         {{false, "", "Error: No such file or directory\n"}, {true, "table inet vesk\n", ""}},
         {1, "", "pfctl: Table does not exist.\n"}},
        {{"-t", "gone", "-T", "show"}, {}, {1, "", "pfctl: Table does not exist.\n"}},
        // A packet filter this process may not read is no proof that the anchor is empty.
        {{"-a", anchor, "-t", "gone", "-T", "show"},
         {{false, "", "Error: Operation not permitted\n"}, {false, "", "Error: Operation not permitted\n"}},
         {1, "", "pfctl: cannot read the packet filter: Error: Operation not permitted\n"}},
        {{"-a", anchor, "-sr"},
         {{false, "", "Error: Operation not permitted\n"}},
         {1, "", "pfctl: cannot read the packet filter: Error: Operation not permitted\n"}},
        {{"-a", anchor, "-F", "all"}, {}, {0, "", "rules cleared\nnat cleared\n0 tables deleted.\n"}},
        {{"-a", anchor, "-s", "Anchors"}, {}, {0, "", ""}},
        {{"-s", "Tables"}, {}, {0, "", ""}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.arguments) line += a + " ";
        SCOPED_TRACE(line);
        ScriptedNftables nftables;
        nftables.answers = c.answers;
        const ProgramRun run = pfctl(c.arguments, nftables);
        EXPECT_EQ(run.status, c.expected.status);
        EXPECT_EQ(run.output, c.expected.output);
        EXPECT_EQ(run.error, c.expected.error);
    }
}

// The rules, the NAT and the table names come from one listing of the
// anchor without its sets' elements, however many a set holds; a table's
// own listing has them.
TEST(PfctlListings, ReadTheAnchorWithoutItsSetsElements) {
    using Elements = Nftables::SetElements;
    const Nftables::Outcome tables{true, "table inet vesk\n", ""};
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-a", anchor, "-sr"}, {"-a", anchor, "-sn"}, {"-a", anchor, "-s", "Tables"}}) {
        SCOPED_TRACE(arguments.back());
        ScriptedNftables nftables;
        nftables.answers = {tables, {true, "table inet vesk {\n}\n", ""}};
        EXPECT_EQ(pfctl(arguments, nftables).status, 0);
        EXPECT_EQ(nftables.texts, (std::vector<std::string>{"list tables", "list table inet vesk"}));
        // The script adds one entry a run to both vectors, so they pair up: the list of tables
        // with listed, the anchor's listing with omitted.
        EXPECT_EQ(nftables.setElements, (std::vector<Elements>{Elements::listed, Elements::omitted}));
    }
    // Showing one table takes a single run, and that run asks for the elements, since they are its
    // output.
    ScriptedNftables nftables;
    nftables.answers = {{true, "table inet vesk {\n\tset vesk_downstream_allowed_v4 {\n\t\telements = { 10.0.0.1 }\n\t}\n}\n", ""}};
    EXPECT_EQ(pfctl({"-a", anchor, "-t", "vesk_downstream_allowed_v4", "-T", "show"}, nftables).output, "   10.0.0.1\n");
    EXPECT_EQ(nftables.setElements, std::vector<Elements>{Elements::listed});
}

TEST(PfctlAnchorLoad, ReplacesTheWholeAnchorInOneTransaction) {
    vesk::testing::TemporaryDirectory scratch;
    const std::string rules = "add table inet vesk\nadd chain inet vesk forward { type filter hook forward priority 0; }\n";
    std::ofstream(scratch.path() + "/rules") << rules;
    std::ofstream(scratch.path() + "/outside") << "add table inet vesk\nadd table ip filter\n";
    ScriptedNftables nftables;
    // The transaction adds the table before deleting it because nft refuses to delete a table that
    // is not there, while adding one that exists is no error. The rules then build it anew.
    EXPECT_EQ(pfctl({"-a", anchor, "-f", scratch.path() + "/rules"}, nftables).status, 0);
    // Whatever an earlier session left in the anchor goes with the same commit.
    EXPECT_EQ(nftables.texts, std::vector<std::string>{"add table inet vesk\ndelete table inet vesk\n" + rules});
    // Cleared so that the check after the two refused loads sees their commands alone.
    nftables.texts.clear();
    const ProgramRun outside = pfctl({"-a", anchor, "-f", scratch.path() + "/outside"}, nftables);
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.error, "pfctl: " + scratch.path() + "/outside: statements outside the session anchor\n");
    EXPECT_EQ(pfctl({"-a", anchor, "-f", scratch.path() + "/missing"}, nftables).error,
              "pfctl: cannot open the file " + scratch.path() + "/missing\n");
    EXPECT_EQ(nftables.texts, std::vector<std::string>{});
    // The next run takes this answer: a flush that the filter refuses has to end with 1.
    nftables.answers.push_back({false, {}, "Error: syntax error\n"});
    EXPECT_EQ(pfctl({"-a", anchor, "-F", "all"}, nftables).status, 1);
}

}  // namespace
}  // namespace vesk::linux_runtime
