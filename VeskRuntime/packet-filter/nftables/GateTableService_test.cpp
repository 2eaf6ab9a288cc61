#include "VeskRuntime/packet-filter/nftables/GateTableService.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskRuntime/packet-filter/nftables/GateDecisionLog.hpp"
#include "VeskRuntime/packet-filter/nftables/GateTableRequest.hpp"
#include "VeskRuntime/packet-filter/nftables/GateTablesProgram.hpp"
#include "VeskRuntime/packet-filter/nftables/testing/ScriptedNftables.hpp"

namespace vesk::linux_runtime {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary, so line feeds and control bytes compare exactly. A file that
// cannot be opened also yields an empty string, so a comparison with "" does not show that the
// file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The session's sets, of three addresses each, in 10.0.0.0/8 and 192.168.2.0/24.
const GateTableScope sessionScope{
    {"vesk_downstream_allowed_v4", "vesk_srv_t443"}, 3, {{0x0A000000u, 0x0AFFFFFFu}, {0xC0A80200u, 0xC0A802FFu}}};

TEST(GateTableRequest, TakesOnlyAddressChangesOfTheSessionsSets) {
    const auto parsed = parseGateTableRequest(
        "batch 7\nadd vesk_srv_t443 10.0.0.1 10.0.0.2\ndelete vesk_srv_t443 10.0.0.3\nreplace vesk_downstream_allowed_v4\n",
        sessionScope);
    ASSERT_TRUE(parsed) << parsed.error();
    // The changes keep the order of their lines, and a replacement may list no address, which
    // empties the set. In the commands below, a deletion first adds the element, because nftables
    // fails a whole transaction when asked to delete an element that is absent, while adding one
    // already present does no harm.
    EXPECT_EQ(*parsed, (GateTableRequest{7,
                                         {{"add", "vesk_srv_t443", {"10.0.0.1", "10.0.0.2"}},
                                          {"delete", "vesk_srv_t443", {"10.0.0.3"}},
                                          {"replace", "vesk_downstream_allowed_v4", {}}}}));
    // One transaction, touching nothing but the named sets of "inet vesk", and making none.
    EXPECT_EQ(gateTableCommands(*parsed),
              "add element inet vesk vesk_srv_t443 { 10.0.0.1, 10.0.0.2 }\n"
              "add element inet vesk vesk_srv_t443 { 10.0.0.3 }\ndelete element inet vesk vesk_srv_t443 { 10.0.0.3 }\n"
              "flush set inet vesk vesk_downstream_allowed_v4\n");

    // Each row pairs a request with the exact reason it is refused. Fields are split at single
    // spaces, so a doubled space leaves an empty field that is reported as a bad address. The
    // limit of three counts a set's addresses over all its lines: a replacement with two and an
    // addition with two make four and are refused.
    const std::pair<std::string, std::string> refused[] = {
        {"", "the request does not end its last line"},
        {"batch 1\nadd vesk_srv_t443 10.0.0.1", "the request does not end its last line"},
        {"batch 1\n", "the request holds no change"},
        {"batch x\nadd vesk_srv_t443 10.0.0.1\n", "the request does not begin with its batch number"},
        {"batch 01\nadd vesk_srv_t443 10.0.0.1\n", "the request does not begin with its batch number"},
        {"flush ruleset\nadd vesk_srv_t443 10.0.0.1\n", "the request does not begin with its batch number"},
        {"batch 1\nadd vesk_other 10.0.0.1\n", "a change names a table of no session set"},
        {"batch 1\nadd vesk_srv_t443; flush ruleset 10.0.0.1\n", "a change names a table of no session set"},
        {"batch 1\nadd vesk_srv_t443 10.0.0.1 }; add table ip x {\n", "a change holds something other than an IPv4 address"},
        {"batch 1\nadd vesk_srv_t443  10.0.0.1\n", "a change holds something other than an IPv4 address"},
        {"batch 1\nadd vesk_srv_t443 10.0.0.0/8\n", "a change holds something other than an IPv4 address"},
        {"batch 1\nadd vesk_srv_t443\n", "an addition or deletion holds no address"},
        {"batch 1\nflush vesk_srv_t443\n", "a change is neither an addition, a deletion nor a replacement"},
        {"batch 1\n\n", "a change is neither an addition, a deletion nor a replacement"},
        // More than a set holds, in one line or over several; deletions apart.
        {"batch 1\nadd vesk_srv_t443 10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4\n", "a request names more addresses of a table than it may hold"},
        {"batch 1\nreplace vesk_srv_t443 10.0.0.1 10.0.0.2\nadd vesk_srv_t443 10.0.0.3 10.0.0.4\n",
         "a request names more addresses of a table than it may hold"},
        {"batch 1\ndelete vesk_srv_t443 10.0.0.1 10.0.0.2 10.0.0.3 10.0.0.4\n",
         "a request names more addresses of a table than it may hold"},
        // An address no answer of the profile's networks could have given, in whatever change.
        {"batch 1\nadd vesk_downstream_allowed_v4 10.77.1.20 8.8.8.8\n", "a change holds an address outside the session's networks"},
        {"batch 1\nreplace vesk_srv_t443 192.168.3.1\n", "a change holds an address outside the session's networks"},
        {"batch 1\ndelete vesk_srv_t443 11.0.0.1\n", "a change holds an address outside the session's networks"},
    };
    // The trace names the row that fails. ASSERT_FALSE leaves the test at the first request
    // wrongly accepted, since there would be no error to read from it.
    for (const auto& [text, why] : refused) {
        SCOPED_TRACE(text);
        const auto request = parseGateTableRequest(text, sessionScope);
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), why);
    }
    // The number is read without parsing the rest: this text lacks its last line feed and would be
    // refused, yet still yields 42. Text with no number yields 0.
    EXPECT_EQ(gateTableRequestID("batch 42\nadd"), 42u);
    EXPECT_EQ(gateTableRequestID("nonsense"), 0u);

    // A whole set in one change, and as many deletions beside it; without networks, any address.
    const std::string full = "batch 2\ndelete vesk_srv_t443 10.0.0.1 10.0.0.2 10.0.0.3\nadd vesk_srv_t443 10.0.0.4 10.0.0.5 10.0.0.6\n"
                             "replace vesk_downstream_allowed_v4 192.168.2.1 192.168.2.2 192.168.2.3\n";
    // Three deletions and three additions of one set pass together, because deletions are counted
    // apart from additions. The second set has its own count of three.
    EXPECT_TRUE(parseGateTableRequest(full, sessionScope));
    GateTableScope anywhere = sessionScope;
    anywhere.networks.clear();
    EXPECT_TRUE(parseGateTableRequest("batch 3\nadd vesk_downstream_allowed_v4 8.8.8.8\n", anywhere));
}

TEST(GateTablesProgram, TakesTheTablesTheAccountAndTheGatesLaunch) {
    const auto parsed = parseGateTablesArguments({"--account", "nobody", "--table", "vesk_srv_t80", "--table", "vesk_srv_u53",
                                                  "--table-size", "4096", "--network", "10.0.0.0/8", "--network",
                                                  "192.168.2.0/24", "--", "/usr/bin/setsid", "-x"});
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, (GateTablesOptions{"nobody",
                                          {{"vesk_srv_t80", "vesk_srv_u53"}, 4096, {{0x0A000000u, 0x0AFFFFFFu}, {0xC0A80200u, 0xC0A802FFu}}},
                                          std::nullopt,
                                          {"/usr/bin/setsid", "-x"}}));
    // This launch names neither an account nor a network and is still accepted, so both are
    // optional, unlike the table, its size and the gate.
    const auto logged = parseGateTablesArguments({"--table", "t", "--table-size", "8", "--decision-log", "/s/dns.log", "--", "/gate"});
    ASSERT_TRUE(logged) << logged.error();
    EXPECT_EQ(logged->decisionLog, "/s/dns.log");
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--table", "t", "--table-size", "8", "--", "gate"}, "the gate's launch is not an absolute path: gate"},
        {{"--table", "t", "--table-size", "8"}, "no gate to start after --"},
        {{"--table", "t", "--table-size", "8", "--"}, "no gate to start after --"},
        {{"--table-size", "8", "--", "/gate"}, "no table to serve"},
        {{"--table", "t", "--", "/gate"}, "no table size"},
        {{"--table", "1t", "--", "/gate"}, "not a table name: 1t"},
        {{"--table"}, "missing value for --table"},
        {{"--account", "a", "--account", "b", "--table", "t", "--", "/gate"}, "one account, not empty, is needed"},
        {{"--anchor", "x", "--", "/gate"}, "unknown argument --anchor"},
        {{"--table-size", "0"}, "one table size, from 1 to 1048576, is needed"},
        {{"--table-size", "08"}, "one table size, from 1 to 1048576, is needed"},
        {{"--table-size", "1048577"}, "one table size, from 1 to 1048576, is needed"},
        {{"--table-size", "8", "--table-size", "8"}, "one table size, from 1 to 1048576, is needed"},
        {{"--network", "10.0.0.1/8"}, "not a network of a profile: 10.0.0.1/8"},
        {{"--network", "0.0.0.0/0"}, "not a network of a profile: 0.0.0.0/0"},
        {{"--decision-log", "dns.log"}, "one decision log, an absolute path, is needed"},
        {{"--decision-log", "/a", "--decision-log", "/b"}, "one decision log, an absolute path, is needed"},
    };
    // The trace is the expected reason, because the arguments are a vector and the reason is what
    // tells the rows apart.
    for (const auto& [arguments, why] : refused) {
        SCOPED_TRACE(why);
        const auto options = parseGateTablesArguments(arguments);
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error(), why);
    }
}

using testing::ScriptedNftables;

// A decision line as the gate writes it, with `fields` after its event.
std::string decision(const std::string& fields) { return "2026-12-14T01:03:16Z event=query " + fields + "\n"; }

// Puts the text's length before it as four bytes, the highest first. A text of 300 bytes (0x012C)
// gets the prefix 00 00 01 2C. The service finds the end of a message by this length alone, since
// a stream socket keeps no message boundaries.
std::string framed(const std::string& text) {
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((text.size() >> (24 - 8 * i)) & 0xFF);
    return frame + text;
}

// The replies the service wrote, unframed.
std::vector<std::string> replies(int fd) {
    // Bytes are gathered first and cut into frames afterwards, because one read may end in the
    // middle of a frame.
    std::string bytes;
    char buffer[4096];
    // Takes only what is already in the socket and does not wait, since the service's end stays
    // open and a blocking read would hang. Call it after the service has returned, or answers
    // still to come are missed.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    std::vector<std::string> out;
    while (bytes.size() >= 4) {
        std::size_t size = 0;
        // The cast to unsigned char matters where char is signed: a length byte of 0x80 or more
        // would otherwise extend its sign and set all the higher bits.
        for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        // Both substr and erase stop at the end of the bytes, so a frame cut short comes out as a
        // shorter text and fails the comparison in the test.
        out.push_back(bytes.substr(4, size));
        bytes.erase(0, 4 + size);
    }
    return out;
}

// Reads until the end of the pipe, which comes only when each write end is closed. Channel::serve
// closes the relay's write end for this reason; without that, the call would block for good.
std::string drained(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Holds both sides of one connection between the service and a gate. The service gets sockets[0],
// the read end of output and the write end of relay; the test plays the gate through sockets[1]
// and output[1], and reads the relayed text from relay[0]. A descriptor closed early is set to -1,
// so the destructor does not close a number that may since have been given to something else.
struct Channel {
    // These are EXPECT and not ASSERT because a fatal assertion returns from its function, which
    // GoogleTest does not allow in a constructor.
    Channel() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        EXPECT_EQ(::pipe(output), 0);
        EXPECT_EQ(::pipe(relay), 0);
    }
    ~Channel() {
        for (int fd : {sockets[0], sockets[1], output[0], output[1], relay[0], relay[1]})
            if (fd >= 0) ::close(fd);
    }
    // The bytes wait in the socket's buffer, so a test can send its messages and then run the
    // service on the same thread, as long as they fit. A failed assertion here ends only this
    // helper; the test itself goes on.
    void gateSends(const std::string& bytes) { ASSERT_EQ(::send(sockets[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())); }
    // Blocks once the pipe is full, so output larger than the pipe must be written from another
    // thread while the service reads.
    void gatePrints(const std::string& bytes) { ASSERT_EQ(::write(output[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // Shuts only the sending half of the socket. The service reads what was sent and then the end
    // of the stream, but can still write answers, which the test reads from sockets[1]. Closing
    // the output pipe ends the gate's printed text in the same way.
    void gateEnds() {
        ::shutdown(sockets[1], SHUT_WR);
        ::close(output[1]);
        output[1] = -1;
    }
    // Runs the service to its end on the calling thread, without a decision log. It returns only
    // when something ends the service, so a test must first send what does so or call gateEnds.
    GateTableServiceEnd serve(Nftables& nftables, GateTableServiceLimits limits = {}) {
        const GateTableServiceEnd end = serveGateTables(sockets[0], output[0], relay[1], sessionScope, nftables, limits);
        ::close(relay[1]);
        // Marks the relay as closed for the destructor. A second serve on the same Channel would
        // therefore have no relay to write to.
        relay[1] = -1;
        return end;
    }
    // All ends start at -1, so the destructor skips those that a failed socketpair or pipe did not
    // fill.
    int sockets[2] = {-1, -1};
    int output[2] = {-1, -1};
    int relay[2] = {-1, -1};
};

TEST(GateTableService, AppliesEachRequestAsOneTransactionAndAnswersIt) {
    Channel channel;
    ScriptedNftables nftables;
    // There are two scripted outcomes for three transactions; the third finds the script used up
    // and is expected to succeed. The error has two lines, of which only the first may reach the
    // answer, and a failed transaction does not end the service.
    nftables.answers = {{true, {}, {}}, {false, {}, "Error: Could not process rule: No such file or directory\nadd element\n"}};
    // Two requests in one write, a third split across writes: each is answered in turn.
    channel.gateSends(framed("batch 1\ndelete vesk_srv_t443 10.0.0.9\nreplace vesk_downstream_allowed_v4\n") +
                      framed("batch 2\ndelete vesk_srv_t443 10.0.0.3\n"));
    // The cut after seven bytes falls inside the text: the first piece holds the four length bytes
    // and "bat".
    const std::string third = framed("batch 3\ndelete vesk_downstream_allowed_v4 10.0.0.4\n");
    channel.gateSends(third.substr(0, 7));
    channel.gateSends(third.substr(7));
    channel.gatePrints("vesk-restricted-dns-gate: fatal\nno newline at the end");
    channel.gateEnds();
    EXPECT_EQ(channel.serve(nftables).kind, GateTableServiceEnd::Kind::gateClosed);
    EXPECT_EQ(replies(channel.sockets[1]),
              (std::vector<std::string>{"1 applied", "2 failed Error: Could not process rule: No such file or directory",
                                        "3 applied"}));
    // One text for each request, the failed one included. The assertion must stop the test here if
    // it does not hold, because the next check indexes the list.
    ASSERT_EQ(nftables.texts.size(), 3u);
    EXPECT_EQ(nftables.texts[0],
              "add element inet vesk vesk_srv_t443 { 10.0.0.9 }\ndelete element inet vesk vesk_srv_t443 { 10.0.0.9 }\n"
              "flush set inet vesk vesk_downstream_allowed_v4\n");
    // Each relayed line gets the prefix, and the last one gets the line feed that the gate left
    // out.
    EXPECT_EQ(drained(channel.relay[0]), "VESK DNS gate: vesk-restricted-dns-gate: fatal\nVESK DNS gate: no newline at the end\n");
}

// A request the gate was not entitled to make ends the whole service, whereas a failure of
// nftables is only reported and the next request is served.
TEST(GateTableService, ARequestOutsideWhatTheGateMayAskEndsTheServiceUnapplied) {
    const std::pair<std::string, std::string> outside[] = {
        {"add vesk_other 10.0.0.1", "a change names a table of no session set"},
        {"add vesk_srv_t443 10.0.0.5 10.0.0.6 10.0.0.7 10.0.0.8", "a request names more addresses of a table than it may hold"},
        {"add vesk_srv_t443 10.77.1.20 8.8.8.8", "a change holds an address outside the session's networks"},
    };
    for (const auto& [change, why] : outside) {
        SCOPED_TRACE(change);
        Channel channel;
        ScriptedNftables nftables;
        // The gate's end stays open, so the service returns because of the second request and not
        // because its input ran out. The third is already waiting and must get neither an answer
        // nor a transaction.
        channel.gateSends(framed("batch 1\ndelete vesk_srv_t443 10.0.0.1\n") + framed("batch 2\n" + change + "\n") +
                          framed("batch 3\ndelete vesk_srv_t443 10.0.0.3\n"));
        const GateTableServiceEnd end = channel.serve(nftables);
        EXPECT_EQ(end.kind, GateTableServiceEnd::Kind::refused);
        EXPECT_EQ(end.reason, why);
        EXPECT_EQ(replies(channel.sockets[1]), (std::vector<std::string>{"1 applied", "2 refused " + why}));
        EXPECT_EQ(nftables.texts.size(), 1u);
    }
    ScriptedNftables nftables;

    Channel oversized;
    // Announces 0x7FFFFFFF bytes, about 2 GiB, and sends none of them. As the gate's end stays
    // open, the service must end on the length itself and not wait for such a text to arrive.
    oversized.gateSends(std::string("\x7f\xff\xff\xff", 4));
    EXPECT_EQ(oversized.serve(nftables).kind, GateTableServiceEnd::Kind::broken);
}

TEST(GateTableService, KeepsTheGatesOutputWithinItsBound) {
    Channel channel;
    ScriptedNftables nftables;
    // The gate prints about 120 KB, more than a Linux pipe holds by default, so it needs its own
    // thread. The service must also go on reading past its bound: if it stopped, the gate would
    // block, and neither the service nor the test would finish.
    std::thread gate([&] {
        for (int i = 0; i < 200; ++i) channel.gatePrints("line " + std::to_string(i) + " " + std::string(600, 'x') + "\n");
        channel.gateEnds();
    });
    std::string relayed;
    // Waits for the end of the relay, which comes when serve closes its write end. That is why
    // this thread is joined only after serve has returned.
    std::thread reader([&] { relayed = drained(channel.relay[0]); });
    EXPECT_EQ(channel.serve(nftables, {.relayedBytes = 4096, .lineBytes = 40}).kind, GateTableServiceEnd::Kind::gateClosed);
    gate.join();
    reader.join();
    // Lines cut to 40 bytes, 4096 bytes in all, then one line that says so.
    EXPECT_TRUE(relayed.starts_with("VESK DNS gate: line 0 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nVESK DNS gate: line 1 x"));
    // The extra 100 bytes leave room for the closing note, which is 48 bytes long with its prefix
    // and line feed.
    EXPECT_LE(relayed.size(), 4096u + 100u);
    EXPECT_TRUE(relayed.ends_with("VESK DNS gate: (its further output is not kept)\n")) << relayed;
}

// What the gate may send as a line of its log, whatever it is made to send:
// one line, bounded, ending in its line feed; and where the log stands
// against the room the gate gives and the cap, which the gate cannot move.
TEST(GateDecisionLog, AppendsBoundedLinesWithinTheRoomAndTheCapAndRecordsHowFarTheLogGrew) {
    // The four parts are the request's number, the room, the line with its line feed, and the text
    // of any additions after it. A request with no line, such as "log 8 0", is valid too and asks
    // only for the log's size.
    EXPECT_EQ(parseGateLogRequest("log 7 900\n2026-12-14T01:03:16Z event=query\n"),
              (GateLogRequest{7, 900, "2026-12-14T01:03:16Z event=query\n", {}}));
    EXPECT_EQ(parseGateLogRequest("log 8 0\n"), (GateLogRequest{8, 0, "", {}}));
    // A line to its bound, and the additions after it.
    const std::string longest = "2026-12-14T01:03:16Z event=query qname=" + std::string(maximumGateLogLineBytes - 40, 'x') + "\n";
    ASSERT_EQ(longest.size(), maximumGateLogLineBytes);
    EXPECT_TRUE(parseGateLogRequest("log 9 1\n" + longest));
    EXPECT_EQ(parseGateLogRequest("log 11 900\n" + decision("addresses=10.0.0.1") + "add vesk_srv_t443 10.0.0.1\n"),
              (GateLogRequest{11, 900, decision("addresses=10.0.0.1"), "add vesk_srv_t443 10.0.0.1\n"}));
    // This is the largest room 64 bits can hold. The number one higher is among the refused rows,
    // so overflow is reported and does not wrap round to a small room.
    EXPECT_EQ(parseGateLogRequest("log 10 18446744073709551615\n")->room, UINT64_MAX);
    const std::string line = decision("qname=a.test");
    // The row that is one byte too long has its extra byte inside the event's name, and still the
    // length is what is reported. The row with a zero byte gives its length explicitly, since a
    // string built from the bare literal would stop at that byte. A doubled or trailing space
    // makes an empty field, which is refused like an unknown one.
    const std::pair<std::string, std::string> refused[] = {
        {"log 1 100", "the log request does not end its first line"},
        {"log 1\n" + line, "the log request does not begin with its number and its room"},
        {"log x 100\n" + line, "the log request does not begin with its number and its room"},
        {"log 1 01\n" + line, "the log request does not begin with its number and its room"},
        {"log 1 -5\n" + line, "the log request does not begin with its number and its room"},
        {"log 1 100 7\n" + line, "the log request does not begin with its number and its room"},
        {"log 1 18446744073709551616\n" + line, "the log request does not begin with its number and its room"},
        {"log 1 100\n" + line.substr(0, line.size() - 1), "a log line does not end in its one line feed"},
        {"log 1 100\n" + longest.substr(0, 30) + "y" + longest.substr(30), "a log line is longer than a line may be"},
        // Only a decision line as the gate writes it: printable ASCII, its time, its event, its keys.
        {"log 1 100\nfirst\nsecond\n", "a log line does not begin with its time and its event"},
        {"log 1 100\n\n\n", "a log line does not begin with its time and its event"},
        {"log 1 100\nevent=query qname=a.test\n", "a log line does not begin with its time and its event"},
        {"log 1 100\n2026-12-14 01:03:16 event=query\n", "a log line does not begin with its time and its event"},
        {"log 1 100\n" + decision("qname=\x1b[2J\x07"), "a log line holds a byte that is not printable ASCII"},
        {"log 1 100\n" + decision(std::string("qname=a\0tail", 13)), "a log line holds a byte that is not printable ASCII"},
        {"log 1 100\n" + decision("qname=a\rb"), "a log line holds a byte that is not printable ASCII"},
        {"log 1 100\n" + decision("qname=\xc3\xa9"), "a log line holds a byte that is not printable ASCII"},
        {"log 1 100\n" + decision("secret=1"), "a log line holds a field of no decision line"},
        {"log 1 100\n" + decision("free text"), "a log line holds a field of no decision line"},
        {"log 1 100\n" + decision("qname=a  action=refused"), "a log line holds a field of no decision line"},
        {"log 1 100\n" + decision("qname=a "), "a log line holds a field of no decision line"},
    };
    for (const auto& [text, why] : refused) {
        // Only the start of the text is traced, because one of the rows is as long as a line may
        // be.
        SCOPED_TRACE(text.substr(0, 40));
        const auto request = parseGateLogRequest(text);
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), why);
    }
    // An error's rendering runs to the line's end.
    EXPECT_TRUE(parseGateLogRequest("log 2 100\n" + decision("action=servfail error=socketFailure(\"upstream DNS timeout\")")));
    // The number of a log request is read by the same function as that of a table request, so
    // answers to both kinds can carry it.
    EXPECT_EQ(gateTableRequestID("log 42 100\n" + line), 42u);

    vesk::testing::TemporaryDirectory directory;
    const std::string path = directory.write("dns.log", "# seeded\n");  // 9 bytes
    // The cap is 40 bytes for the whole file, and the 9 seeded bytes count towards it.
    auto opened = GateDecisionLog::open(path, 40);
    ASSERT_TRUE(opened) << opened.error();
    GateDecisionLog& log = *opened;
    // Reads the record from disk on each call, so it shows what another process would find beside
    // the log.
    const auto record = [&] { return readFile(path + ".size"); };
    // Opening alone writes the record, from the size the file already has.
    EXPECT_EQ(record(), "9\n");
    // The rows build on each other, each starting from the size the one before left. Room is the
    // size the file may reach, not the bytes still free: at 20 bytes, a line of 11 would make 31,
    // so a room of 30 gives "full" and 31 is enough. At 31 the same line would make 42, past the
    // cap of 40, while one of 9 bytes fits exactly. These texts are no decision lines, so append
    // leaves that check to the parser.
    const struct {
        const char* name;
        GateLogRequest request;
        std::string reply;
        std::size_t size;  // of the file afterwards
    } appends[] = {
        {"its size", {1, 0, "", {}}, "logged 9", 9},
        {"a line within its room", {2, 20, "0123456789\n", {}}, "logged 20", 20},
        {"a line one byte past its room", {3, 30, "0123456789\n", {}}, "full 20", 20},
        {"a line to the end of its room", {4, 31, "0123456789\n", {}}, "logged 31", 31},
        {"a line past the cap, whatever room it is given", {5, 1000, "0123456789\n", {}}, "full 31", 31},
        {"a line to the cap", {6, 1000, "01234567\n", {}}, "logged 40", 40},
    };
    for (const auto& append : appends) {
        SCOPED_TRACE(append.name);
        // A line that does not fit is left out whole: the answer, the file and the record all keep
        // the earlier size.
        EXPECT_EQ(log.append(append.request), append.reply);
        EXPECT_EQ(fs::file_size(path), append.size);
        EXPECT_EQ(record(), std::to_string(append.size) + "\n");
    }
    // A log shortened beside it leaves its record where the log had grown to.
    ASSERT_EQ(::truncate(path.c_str(), 9), 0);
    // The answer follows the file's true size, 9 bytes plus 6, while the record keeps the highest
    // size reached. A reader can thus tell that the log has been shortened.
    EXPECT_EQ(log.append({7, 1000, "short\n", {}}), "logged 15");
    EXPECT_EQ(record(), "40\n");

    // Opening does not create the log, so the file must be there before the service starts.
    EXPECT_FALSE(GateDecisionLog::open(directory.file("missing.log")));
    // The link leads to the regular file that was opened above, so it can only be refused for
    // being a link.
    ASSERT_EQ(::symlink(path.c_str(), directory.file("link.log").c_str()), 0);
    EXPECT_FALSE(GateDecisionLog::open(directory.file("link.log")));
    // Refused, not waited on for a reader.
    ASSERT_EQ(::mkfifo(directory.file("fifo.log").c_str(), 0600), 0);
    EXPECT_FALSE(GateDecisionLog::open(directory.file("fifo.log")));
}

// An address enters a table only in one message with the decision line
// that names it: the line is written, then its additions applied. A table
// request that adds an address, additions its line does not name, and a
// line that is no decision line end the service unapplied; after a line not
// written no address is added any more, while deletions and lines are served.
TEST(GateTableService, WritesEachLineThenAppliesOnlyTheAdditionsItNamesAndRefusesAnyOther) {
    vesk::testing::TemporaryDirectory directory;
    const std::string path = directory.write("dns.log", "");
    auto log = GateDecisionLog::open(path);
    ASSERT_TRUE(log) << log.error();
    const std::string first = decision("qname=first action=refused");
    // This line names the two addresses that may be added with it. The lines before and after it
    // name none and so can admit nothing.
    const std::string admits = decision("qname=a.test action=allowed addresses=10.0.0.1,10.0.0.2 ttl_seconds=300");
    const std::string second = decision("qname=second action=refused");
    const auto size = [](std::size_t bytes) { return std::to_string(bytes); };
    {
        Channel channel;
        ScriptedNftables nftables;
        // The fifth message is the forged one. The sixth is a valid line, sent to show that
        // nothing after the refusal is written.
        channel.gateSends(framed("log 1 100000\n" + first) + framed("log 2 100000\n" + admits + "add vesk_srv_t443 10.0.0.1 10.0.0.2\n") +
                          framed("batch 3\ndelete vesk_srv_t443 10.0.0.9\n") + framed("log 4 100000\n" + second) +
                          framed("log 5 100000\nforged\nlines\n") + framed("log 6 100000\n" + first));
        // The -1 says that there is no gate output to relay, and the last argument hands over the
        // log, which Channel::serve does not do.
        const GateTableServiceEnd end = serveGateTables(channel.sockets[0], -1, channel.relay[1], sessionScope, nftables, {}, &*log);
        EXPECT_EQ(end.kind, GateTableServiceEnd::Kind::logRefused);
        EXPECT_EQ(end.reason, "a log line does not begin with its time and its event");
        // The size in each answer is that of the whole file after the line, so the expected
        // numbers add up from one answer to the next.
        const std::size_t two = first.size() + admits.size();
        EXPECT_EQ(replies(channel.sockets[1]),
                  (std::vector<std::string>{"1 logged " + size(first.size()), "2 logged " + size(two) + " applied", "3 applied",
                                            "4 logged " + size(two + second.size()),
                                            "5 refused a log line does not begin with its time and its event"}));
        EXPECT_EQ(readFile(path), first + admits + second);
        // Two transactions are expected, one for the additions of message 2 and one for the
        // deletion of message 3. Lines alone cause none.
        ASSERT_EQ(nftables.texts.size(), 2u);
        EXPECT_EQ(nftables.texts[0], "add element inet vesk vesk_srv_t443 { 10.0.0.1, 10.0.0.2 }\n");
    }
    // The kind tells the two causes apart: logRefused when the line itself is not valid, refused
    // when the line is valid or absent but the table change is not allowed.
    const struct {
        const char* name;
        std::string message;
        GateTableServiceEnd::Kind kind;
        std::string why;
    } refused[] = {
        {"an addition with no line", "batch 2\nadd vesk_srv_t443 10.0.0.1\n", GateTableServiceEnd::Kind::refused,
         "a table request adds addresses that no decision line names"},
        {"a replacement with no line", "batch 2\nreplace vesk_srv_t443 10.0.0.1\n", GateTableServiceEnd::Kind::refused,
         "a table request adds addresses that no decision line names"},
        {"an addition its line does not name", "log 2 100000\n" + admits + "add vesk_srv_t443 10.0.0.1 10.0.0.3\n",
         GateTableServiceEnd::Kind::refused, "an addition is not named by its decision line"},
        {"an addition of a line that names none", "log 2 100000\n" + second + "add vesk_srv_t443 10.0.0.1\n",
         GateTableServiceEnd::Kind::refused, "an addition is not named by its decision line"},
        {"a deletion after a line", "log 2 100000\n" + admits + "delete vesk_srv_t443 10.0.0.1\n", GateTableServiceEnd::Kind::refused,
         "a decision line justifies additions, not deletions"},
        {"a line with control bytes", "log 2 100000\n" + decision("qname=\x1b[2J\x07") + "add vesk_srv_t443 10.0.0.1\n",
         GateTableServiceEnd::Kind::logRefused, "a log line holds a byte that is not printable ASCII"},
    };
    for (const auto& request : refused) {
        SCOPED_TRACE(request.name);
        // The rows share one open log, so it is emptied before each. The later appends count from
        // 0 again because the size is taken from the file.
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        Channel channel;
        ScriptedNftables nftables;
        channel.gateSends(framed("log 1 100000\n" + first) + framed(request.message) + framed("log 3 100000\n" + second));
        const GateTableServiceEnd end = serveGateTables(channel.sockets[0], -1, channel.relay[1], sessionScope, nftables, {}, &*log);
        EXPECT_EQ(end.kind, request.kind);
        EXPECT_EQ(end.reason, request.why);
        EXPECT_EQ(replies(channel.sockets[1]), (std::vector<std::string>{"1 logged " + size(first.size()), "2 refused " + request.why}));
        EXPECT_EQ(readFile(path), first);
        EXPECT_TRUE(nftables.texts.empty());
    }

    // After a line not written (no room for it, or no log kept here) nothing
    // is added, even with a line that is written; deletions are applied, and
    // further lines that have room written.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    // The same three messages follow two different failures below: a line that had no room, and a
    // service with no log.
    const std::string after = framed("log 2 100000\n" + admits + "add vesk_srv_t443 10.0.0.1\n") +
                              framed("batch 3\ndelete vesk_srv_t443 10.0.0.3\n") + framed("log 4 100000\n" + second);
    Channel full;
    ScriptedNftables nftables;
    // A room of 10 is less than the length of the first line, so it is not written and the file
    // stays at 0 bytes.
    full.gateSends(framed("log 1 10\n" + first) + after);
    full.gateEnds();
    EXPECT_EQ(serveGateTables(full.sockets[0], -1, full.relay[1], sessionScope, nftables, {}, &*log).kind,
              GateTableServiceEnd::Kind::gateClosed);
    // Message 2 gets both results: its line is in the log, but its addition fails because of the
    // earlier line. The refusal to add lasts for the rest of the connection, while the deletion
    // and the last line go through.
    EXPECT_EQ(replies(full.sockets[1]),
              (std::vector<std::string>{"1 full 0", "2 logged " + size(admits.size()) + " failed a decision log line was not written",
                                        "3 applied", "4 logged " + size(admits.size() + second.size())}));
    EXPECT_EQ(readFile(path), admits + second);
    ASSERT_EQ(nftables.texts.size(), 1u);
    EXPECT_NE(nftables.texts[0].find("delete element"), std::string::npos) << nftables.texts[0];
    Channel unlogged;
    unlogged.gateSends(framed("log 1 1000\n" + first) + after);
    unlogged.gateEnds();
    // This serve passes no log, so each log request fails, but the service does not end.
    EXPECT_EQ(unlogged.serve(nftables).kind, GateTableServiceEnd::Kind::gateClosed);
    EXPECT_EQ(replies(unlogged.sockets[1]), (std::vector<std::string>{"1 failed no decision log is kept here",
                                                                       "2 failed no decision log is kept here", "3 applied",
                                                                       "4 failed no decision log is kept here"}));
    // The scripted nftables is the one used above, so this counts the earlier deletion and the one
    // just applied.
    EXPECT_EQ(nftables.texts.size(), 2u);
}

// The decisions that arrive together are written with one write, and what
// they admit applied as one transaction once all their lines are in the
// file: a batch of fresh names costs one transaction, not one a name. After
// a line that is not written nothing of a later one is added.
TEST(GateTableService, AppliesTheAdditionsOfDecisionsThatArriveTogetherAsOneTransaction) {
    vesk::testing::TemporaryDirectory directory;
    const std::string path = directory.write("dns.log", "");
    auto log = GateDecisionLog::open(path);
    ASSERT_TRUE(log) << log.error();
    const std::string a = decision("qname=a.test action=allowed addresses=10.0.0.1 ttl_seconds=300");
    const std::string alone = decision("qname=other action=refused");
    const std::string b = decision("qname=b.test action=allowed addresses=10.0.0.2,10.0.0.3 ttl_seconds=300");
    const auto size = [](std::size_t bytes) { return std::to_string(bytes); };
    // One text holds the additions of both decisions, for two different sets, so nftables takes or
    // rejects them together.
    const std::string both = "add element inet vesk vesk_srv_t443 { 10.0.0.1 }\nadd element inet vesk vesk_downstream_allowed_v4 { 10.0.0.2, 10.0.0.3 }\n";
    // In the second case a single outcome answers messages 1 and 3, as they shared the
    // transaction; the line between them asked for no change and gets no verdict. In the third,
    // the line with a room of 10 splits the batch: what came before it is applied alone, and the
    // later decision is logged but not added.
    const struct {
        const char* name;
        std::size_t aloneRoom;  // the room the line between them is sent with
        std::deque<Nftables::Outcome> outcome;
        std::vector<std::string> replies;
        std::vector<std::string> transactions;
        std::string file;
    } cases[] = {
        {"all written, applied", 100000, {}, {"1 logged " + size(a.size()) + " applied", "2 logged " + size(a.size() + alone.size()),
          "3 logged " + size(a.size() + alone.size() + b.size()) + " applied"}, {both}, a + alone + b},
        {"all written, refused by the packet filter", 100000, {{false, {}, "Error: Could not process rule: Set is full\nmore\n"}},
         {"1 logged " + size(a.size()) + " failed Error: Could not process rule: Set is full", "2 logged " + size(a.size() + alone.size()),
          "3 logged " + size(a.size() + alone.size() + b.size()) + " failed Error: Could not process rule: Set is full"}, {both}, a + alone + b},
        {"a line between them not written", 10, {},
         {"1 logged " + size(a.size()) + " applied", "2 full " + size(a.size()),
          "3 logged " + size(a.size() + b.size()) + " failed a decision log line was not written"},
         {"add element inet vesk vesk_srv_t443 { 10.0.0.1 }\n"}, a + b},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.name);
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
        Channel channel;
        ScriptedNftables nftables;
        nftables.answers = run.outcome;
        // All three messages are in the socket before the service starts, which is what makes them
        // arrive together.
        channel.gateSends(framed("log 1 100000\n" + a + "add vesk_srv_t443 10.0.0.1\n") + framed("log 2 " + size(run.aloneRoom) + "\n" + alone) +
                          framed("log 3 100000\n" + b + "add vesk_downstream_allowed_v4 10.0.0.2 10.0.0.3\n"));
        channel.gateEnds();
        EXPECT_EQ(serveGateTables(channel.sockets[0], -1, channel.relay[1], sessionScope, nftables, {}, &*log).kind,
                  GateTableServiceEnd::Kind::gateClosed);
        EXPECT_EQ(replies(channel.sockets[1]), run.replies);
        EXPECT_EQ(nftables.texts, run.transactions);
        EXPECT_EQ(readFile(path), run.file);
    }
}

// The answer to a line alone that is in the file only keeps the gate's count:
// it may be held back a while, but it comes with no further request, and in
// the order of the requests, while a line not written is answered at once.
TEST(GateTableService, AnswersALineAloneWithoutAFurtherRequestAndInTheOrderOfTheRequests) {
    vesk::testing::TemporaryDirectory directory;
    const std::string path = directory.write("dns.log", "");
    auto log = GateDecisionLog::open(path);
    ASSERT_TRUE(log) << log.error();
    const std::string line = decision("qname=a.test action=refused");
    Channel channel;
    ScriptedNftables nftables;
    // The service needs its own thread here, because the gate must read an answer before it sends
    // more. The thread uses the channel, the log and the scripted nftables by reference, so it has
    // to be joined before they go out of scope.
    std::thread service([&] { (void)serveGateTables(channel.sockets[0], -1, channel.relay[1], sessionScope, nftables, {}, &*log); });
    // A missing answer then fails the test after 30 seconds and does not hang it.
    const timeval patience{30, 0};
    ASSERT_EQ(::setsockopt(channel.sockets[1], SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
    // The gate's own side, reading what comes: one answer, or none within the patience.
    const auto next = [&] {
        char size[4];
        // MSG_WAITALL gathers the full four bytes of the length even if they come in pieces.
        // Anything less means a timeout or a closed channel.
        if (::recv(channel.sockets[1], size, sizeof size, MSG_WAITALL) != 4) return std::string("(none)");
        std::size_t length = 0;
        for (char byte : size) length = (length << 8) | static_cast<unsigned char>(byte);
        std::string text(length, '\0');
        if (::recv(channel.sockets[1], text.data(), text.size(), MSG_WAITALL) != static_cast<ssize_t>(text.size())) return std::string("(cut)");
        return text;
    };
    channel.gateSends(framed("log 1 100000\n" + line));
    // Nothing has been sent after the first line and the channel is still open, so the answer
    // cannot depend on either.
    EXPECT_EQ(next(), "1 logged " + std::to_string(line.size()));
    // Message 3 has no room and is answered at once, but the answer held back for message 2 must
    // go out before it. Message 3 adds nothing to the file, so its size is still two lines, and
    // message 4 makes it three.
    channel.gateSends(framed("log 2 100000\n" + line) + framed("log 3 10\n" + line) + framed("log 4 100000\n" + line));
    EXPECT_EQ(next(), "2 logged " + std::to_string(2 * line.size()));
    EXPECT_EQ(next(), "3 full " + std::to_string(2 * line.size()));
    EXPECT_EQ(next(), "4 logged " + std::to_string(3 * line.size()));
    // The service returns only once its input ends, so this must come before the join.
    channel.gateEnds();
    service.join();
    EXPECT_EQ(readFile(path), line + line + line);
}

// A gate that ended cannot be answered: its lines still on the channel go
// into the log all the same, in order, no table request among them is
// applied, and the service ends as for a gate that closed its channel.
TEST(GateTableService, WritesEveryLineOfAGateThatEndedAndAppliesNothingAfterIt) {
    vesk::testing::TemporaryDirectory directory;
    const std::string path = directory.write("dns.log", "");
    auto log = GateDecisionLog::open(path);
    ASSERT_TRUE(log) << log.error();
    Channel channel;
    ScriptedNftables nftables;
    // Message 2 carries both a line and an addition. The line must reach the log while the
    // addition is dropped, as no answer could tell the gate of it.
    channel.gateSends(framed("log 1 1000\n" + decision("qname=first")) + framed("log 2 1000\n" + decision("addresses=10.0.0.1") + "add vesk_srv_t443 10.0.0.1\n") +
                      framed("log 3 1000\n" + decision("qname=second")) + framed("log 4 1000\n" + decision("qname=third")));
    ::close(channel.sockets[1]);
    // The whole socket was closed, not just its sending half as in gateEnds, so the service can
    // still read what was sent but its answers fail. That must not show up as a broken channel.
    channel.sockets[1] = -1;
    const GateTableServiceEnd end = serveGateTables(channel.sockets[0], -1, channel.relay[1], sessionScope, nftables, {}, &*log);
    EXPECT_EQ(end.kind, GateTableServiceEnd::Kind::gateClosed) << end.reason;
    EXPECT_EQ(readFile(path), decision("qname=first") + decision("addresses=10.0.0.1") + decision("qname=second") + decision("qname=third"));
    EXPECT_TRUE(nftables.texts.empty());
}

// Told to stop, the service writes the log's lines that have arrived (the
// gate counted them written without waiting), applies none of the table
// requests among them and ends, answering nothing more.
TEST(GateTableService, ToldToStopItWritesTheLinesThatHaveArrivedAndChangesNoTable) {
    vesk::testing::TemporaryDirectory directory;
    const std::string path = directory.write("dns.log", "");
    auto log = GateDecisionLog::open(path);
    ASSERT_TRUE(log) << log.error();
    Channel channel;
    ScriptedNftables nftables;
    channel.gateSends(framed("log 1 1000\n" + decision("qname=first")) + framed("log 2 1000\n" + decision("addresses=10.0.0.1") + "add vesk_srv_t443 10.0.0.1\n") +
                      framed("log 3 1000\n" + decision("qname=second")));
    channel.gateEnds();
    // Already set when the service starts. Its type is the one a signal handler may write while
    // other code reads it.
    const volatile std::sig_atomic_t stopping = 1;
    const GateTableServiceEnd end =
        serveGateTables(channel.sockets[0], -1, channel.relay[1], sessionScope, nftables, {}, &*log, &stopping);
    // The channel has ended as well, yet the stop decides how the end is reported.
    EXPECT_EQ(end.kind, GateTableServiceEnd::Kind::stopped);
    EXPECT_EQ(readFile(path), decision("qname=first") + decision("addresses=10.0.0.1") + decision("qname=second"));
    EXPECT_TRUE(nftables.texts.empty());
    // The gate's socket is still open for reading, so an answer would be seen here if the service
    // had sent one.
    EXPECT_EQ(replies(channel.sockets[1]), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::linux_runtime
