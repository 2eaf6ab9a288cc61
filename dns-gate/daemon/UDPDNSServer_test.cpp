#include "dns-gate/daemon/UDPDNSServer.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "dns-gate/daemon/ListeningSockets.hpp"
#include "dns-gate/testing/FakeUpstream.hpp"
#include "dns-gate/testing/TemporaryDirectory.hpp"
#include "dns-gate/testing/TestDNSMessage.hpp"

namespace vesk::dnsgate {
namespace {

namespace t = testing;

// Clocks that move only when the test moves them, each on its own.
class SteppedClocks final : public GateClocks {
public:
    GateTime monotonicNow() const override { return GateTime(std::chrono::seconds(monotonic_.load())); }
    std::int64_t wallSecondsSinceEpoch() const override { return wall_.load(); }
    void advanceMonotonic(std::int64_t seconds) { monotonic_ += seconds; }
    void stepWall(std::int64_t seconds) { wall_ += seconds; }

private:
    std::atomic<std::int64_t> monotonic_{50'000};
    std::atomic<std::int64_t> wall_{1'800'000'000};
};

// The main table as the gate last wrote it.
struct PublishedTable final : PFTableUpdating {
    explicit PublishedTable(std::shared_ptr<AddressList> table) : table(std::move(table)) {}
    Result<void, PFUpdateError> replace(const AddressList& addresses) override {
        *table = addresses;
        return Result<void, PFUpdateError>::success();
    }
    Result<void, PFUpdateError> update(const TableChanges& changes) override {
        std::set<std::string> addresses(table->begin(), table->end());
        addresses.insert(changes.additions.begin(), changes.additions.end());
        for (const auto& address : changes.deletions) addresses.erase(address);
        *table = AddressList(addresses.begin(), addresses.end());
        return Result<void, PFUpdateError>::success();
    }
    std::shared_ptr<AddressList> table;
};

// The built-in configuration, forwarding to `upstream`.
Configuration towards(const t::FakeUpstream& upstream) {
    Configuration configuration = Configuration::builtInDefaults();
    configuration.upstreamAddresses = {upstream.address()};
    configuration.upstreamPort = upstream.port();
    return configuration;
}

// A policy of these names and query suffixes, with the configuration's identity and the usual bounds.
DNSPolicy policyOf(std::vector<std::string> names, std::vector<std::string> suffixes, const Configuration& configuration) {
    DNSPolicySettings settings;
    settings.allowedNames = std::move(names);
    settings.allowedQuerySuffixes = std::move(suffixes);
    settings.maxTTLSeconds = 300;
    settings.maxCNAMEHops = 4;
    settings.identity = configuration.policyIdentity;
    return DNSPolicy(std::move(settings));
}

TEST(UDPDNSServer, ExpiryFollowsTheMonotonicClockAndLogStampsTheWallClock) {
    t::FakeUpstream upstream([](const t::Message& q, bool) -> std::optional<t::Message> {
        return t::encode(t::replyTo(q, {t::TestRecord::a("ok.test", "192.0.2.20", 60)}));
    });
    SteppedClocks clocks;
    t::TemporaryDirectory dir;
    auto logger = GateLogger::open(dir.path() + "/dns.log", clocks);
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(logger));

    const Configuration configuration = towards(upstream);
    auto table = std::make_shared<AddressList>();
    RestrictedDNSGate gate(policyOf({"ok.test"}, {}, configuration), std::make_unique<PublishedTable>(table), {},
                           nullptr);
    UDPDNSServer server(configuration, gate, *std::get<GateLoggerPtr>(logger), FileDescriptor(), FileDescriptor(),
                        clocks);

    const auto ask = [&] {
        const auto reply = t::decode(server.handle(t::query("ok.test"), "127.0.0.1", DNSTransport::udp));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->rcode(), 0);
    };
    ask();
    EXPECT_EQ(*table, AddressList{"192.0.2.20"});
    // The wall clock goes back an hour: the address still leaves when its 60 s are up.
    clocks.stepWall(-3600);
    clocks.advanceMonotonic(59);
    server.expirePass();
    EXPECT_EQ(*table, AddressList{"192.0.2.20"});
    clocks.advanceMonotonic(1);
    server.expirePass();
    EXPECT_EQ(*table, AddressList{});

    // The wall clock goes forward two hours: a fresh address stays for its 60 s.
    ask();
    clocks.stepWall(7200);
    clocks.advanceMonotonic(59);
    server.expirePass();
    EXPECT_EQ(*table, AddressList{"192.0.2.20"});

    // Log lines carry the wall clock as it was when each was written.
    std::istringstream log(t::readWholeFile(dir.path() + "/dns.log"));
    std::vector<std::string> stamps;
    for (std::string line; std::getline(log, line);) stamps.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(stamps, (std::vector<std::string>{GateLogger::formatTime(1'800'000'000),
                                                GateLogger::formatTime(1'800'000'000 - 3600)}));
}


TEST(UDPDNSServer, NothingIsAdmittedThatTheLogCannotRecord) {
    int served = 0;
    t::FakeUpstream upstream([&served](const t::Message& q, bool) -> std::optional<t::Message> {
        ++served;
        const std::string address = "192.0.2." + std::to_string(served % 250 + 1);
        return t::encode(t::replyTo(q, {t::TestRecord::a(t::decode(q)->questions.at(0).name, address, 60)}));
    });
    SteppedClocks clocks;
    t::TemporaryDirectory dir;
    const std::string path = dir.path() + "/dns.log";
    // Room for a handful of lines that admit nothing, and for some forty decisions after them.
    auto logger = GateLogger::open(path, clocks, GateLogLimits{.fileCapBytes = 12'000, .decisionReserveBytes = 10'000});
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(logger));

    const Configuration configuration = towards(upstream);
    auto table = std::make_shared<AddressList>();
    RestrictedDNSGate gate(policyOf({}, {"ok.test"}, configuration),
                           std::make_unique<PublishedTable>(table), {}, nullptr);
    GateLogger& log = *std::get<GateLoggerPtr>(logger);
    UDPDNSServer server(configuration, gate, log, FileDescriptor(), FileDescriptor(), clocks);

    // A flood of one-byte datagrams: answered by nothing, and a few lines of it a second.
    for (int i = 0; i < 500; ++i) EXPECT_TRUE(server.handle(std::vector<std::uint8_t>{'x'}, "10.0.0.2", DNSTransport::udp).empty());
    int refused = 0;
    for (int i = 0; i < 200 && refused == 0; ++i) {
        clocks.advanceMonotonic(1);
        const auto reply = t::decode(server.handle(t::query("n" + std::to_string(i) + ".ok.test"), "10.0.0.2", DNSTransport::udp));
        ASSERT_TRUE(reply);
        if (reply->rcode() == 5) ++refused;
        else EXPECT_EQ(reply->rcode(), 0);
    }
    EXPECT_EQ(refused, 1) << "the log never filled";
    EXPECT_TRUE(log.closedForDecisions());
    const AddressList published = *table;
    EXPECT_EQ(t::decode(server.handle(t::query("late.ok.test"), "10.0.0.2", DNSTransport::udp))->rcode(), 5);
    EXPECT_EQ(*table, published) << "a refused answer publishes nothing";

    // Every address in the table is in an allowed line; the log stayed under its cap and ends with its last line.
    const std::string text = t::readWholeFile(path);
    for (const std::string& address : published) EXPECT_NE(text.find("addresses=" + address + " "), std::string::npos) << address;
    EXPECT_LE(text.size(), 12'000u);
    EXPECT_NE(text.rfind("event=log action=truncated"), std::string::npos);
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 100);
}

// The sender's socket address for a dotted quad.
sockaddr_storage from(const std::string& address) {
    sockaddr_storage storage{};
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(9999);
    ::inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    return storage;
}

TEST(UDPDNSServer, WhatIsNoQueryCostsNoRouteLookupAndEachSourcesAnswerIsKeptASecond) {
    t::FakeUpstream upstream([](const t::Message&, bool) -> std::optional<t::Message> { return std::nullopt; });
    SteppedClocks clocks;
    t::TemporaryDirectory dir;
    auto logger = GateLogger::open(dir.path() + "/dns.log", clocks);
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(logger));
    const Configuration configuration = towards(upstream);
    RestrictedDNSGate gate(policyOf({"ok.test"}, {}, configuration), std::make_unique<PublishedTable>(std::make_shared<AddressList>()),
                           {}, nullptr);
    // The link 10.0.0.0/16 on interface 7, where this computer holds 10.0.0.1 and 10.0.0.9.
    std::map<std::string, int> lookups;
    const auto held = [&lookups](std::uint32_t address) {
        const std::string text = ::inet_ntoa(in_addr{htonl(address)});
        ++lookups[text];
        return text == "10.0.0.1" || text == "10.0.0.9";
    };
    UDPDNSServer server(configuration, gate, *std::get<GateLoggerPtr>(logger), FileDescriptor(), FileDescriptor(), clocks,
                        ServedLink(7, "phone0", 0x0A000000, 0xFFFF0000, false, held, clocks));
    const auto send = [&server](const t::Message& payload, const std::string& source, int arrival = 7) {
        const sockaddr_storage sender = from(source);
        return server.handleDatagram(payload, sender, sizeof(sockaddr_in), arrival);
    };

    const t::Message refusedQuery = t::query("other.test");
    const struct {
        const char* what;
        t::Message payload;
        std::string source;
        int arrival;
        int times;
        bool answered;
    } datagrams[] = {
        {"one byte", {'x'}, "10.0.0.2", 7, 300, false},
        {"shorter than a header", t::Message(11, 0), "10.0.0.3", 7, 5, false},
        {"a header without a question", t::Message(12, 0), "10.0.0.4", 7, 5, false},
        {"two questions", t::DNSMessageBuilder().header(1, 0x0100, 2, 0).question("a.test").question("b.test").bytes(),
         "10.0.0.10", 7, 5, false},
        {"a name cut short", t::DNSMessageBuilder().header(1, 0x0100, 1, 0).label("other").bytes(), "10.0.0.11", 7, 5, false},
        {"one byte from this computer's own address", {'x'}, "10.0.0.9", 7, 5, false},
        {"a query from another interface", refusedQuery, "10.0.0.12", 3, 5, false},
        {"a query from the subnet's broadcast address", refusedQuery, "10.0.255.255", 7, 5, false},
        {"a query from another network", refusedQuery, "10.1.0.5", 7, 5, false},
        {"a phone's queries", refusedQuery, "10.0.0.5", 7, 200, true},
        {"another phone's queries", refusedQuery, "10.0.0.6", 7, 200, true},
        {"this computer's own queries", refusedQuery, "10.0.0.1", 7, 200, false},
    };
    for (const auto& datagram : datagrams) {
        SCOPED_TRACE(datagram.what);
        for (int i = 0; i < datagram.times; ++i) {
            const Bytes reply = send(datagram.payload, datagram.source, datagram.arrival);
            ASSERT_EQ(!reply.empty(), datagram.answered) << "datagram " << i;
            if (datagram.answered) {
                EXPECT_EQ(t::decode(reply)->rcode(), 5);
            }
        }
    }
    // One lookup for each source whose queries came over the link, within the answer's life.
    EXPECT_EQ(lookups, (std::map<std::string, int>{{"10.0.0.1", 1}, {"10.0.0.5", 1}, {"10.0.0.6", 1}}));
    // Asked anew once the answer has lived its second, and when another source took its slot.
    clocks.advanceMonotonic(1);
    for (const char* source : {"10.0.0.5", "10.0.0.5", "10.0.0.1", "10.0.0.1", "10.0.4.5", "10.0.0.5"}) send(refusedQuery, source);
    EXPECT_EQ(lookups, (std::map<std::string, int>{{"10.0.0.1", 2}, {"10.0.0.5", 3}, {"10.0.0.6", 1}, {"10.0.4.5", 1}}));
    EXPECT_TRUE(send(refusedQuery, "10.0.0.1").empty());

    // A servfail line for each malformed datagram from the link (from this computer's own address too, which
    // no lookup tells apart: it is answered no more than the phone's), a dropped line for this computer's
    // queries and for what came from elsewhere.
    const std::string log = t::readWholeFile(dir.path() + "/dns.log");
    for (const char* line : {"source=10.0.0.2 action=servfail error=malformedPacket",
                             "source=10.0.0.3 action=servfail error=malformedPacket",
                             "source=10.0.0.4 action=servfail error=unsupportedQuery",
                             "source=10.0.0.10 action=servfail error=unsupportedQuery",
                             "source=10.0.0.11 action=servfail error=malformedPacket",
                             "source=10.0.0.9 action=servfail error=malformedPacket",
                             "source=10.0.0.12 action=dropped reason=not_on_served_link",
                             "source=10.0.255.255 action=dropped reason=not_on_served_link",
                             "source=10.1.0.5 action=dropped reason=not_on_served_link",
                             "source=10.0.0.1 action=dropped reason=not_on_served_link",
                             "source=10.0.0.5 qname=other.test qtype=1 action=refused"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}


// A UDP socket on 127.0.0.1 with a port of the system's choice.
FileDescriptor loopbackSocket() {
    FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return fd;
}

std::uint16_t portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

sockaddr_in loopbackEndpoint(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    return address;
}

// One datagram within `wait`; absent when none came.
std::optional<t::Message> receiveWithin(int fd, std::chrono::milliseconds wait, sockaddr_in* from = nullptr) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    std::uint8_t buffer[4096];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (got <= 0) return std::nullopt;
    if (from != nullptr) *from = sender;
    return t::Message(buffer, buffer + got);
}

// A resolver the test scripts datagram by datagram: `serve` gets every query
// as it arrives and sends whatever it wants, when it wants, through `send`.
class ScriptedResolver {
public:
    using Send = std::function<void(const t::Message& datagram, const sockaddr_in& to)>;
    using Serve = std::function<void(const t::Message& query, const sockaddr_in& from, const Send& send)>;

    explicit ScriptedResolver(Serve serve) : socket_(loopbackSocket()), serve_(std::move(serve)) {
        thread_ = std::thread([this] {
            const Send send = [this](const t::Message& datagram, const sockaddr_in& to) {
                ::sendto(socket_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            };
            while (!stopping_) {
                sockaddr_in from{};
                if (auto query = receiveWithin(socket_.get(), std::chrono::milliseconds(50), &from)) serve_(*query, from, send);
            }
        });
    }
    ~ScriptedResolver() {
        stopping_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return portOf(socket_.get()); }

private:
    FileDescriptor socket_;
    Serve serve_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A server running its loops on a socket of its own, on the loopback interface, forwarding to `upstreamPort`.
struct RunningServer {
    // `beforeRun` gets the server's port before its loops start.
    RunningServer(std::uint16_t upstreamPort, ServerShape shape,
                  const std::function<void(std::uint16_t port)>& beforeRun = {})
        : configuration(configured(upstreamPort)),
          table(std::make_shared<AddressList>()),
          gate(policyOf({}, {"ok.test"}, configuration), std::make_unique<PublishedTable>(table), {}, nullptr) {
        auto opened = GateLogger::open(dir.path() + "/dns.log");
        logger = std::move(std::get<GateLoggerPtr>(opened));
        auto listener = openUDPListener("127.0.0.1", 0, "lo");
        EXPECT_TRUE(listener);
        port = portOf(listener.value().get());
        if (beforeRun) beforeRun(port);
        server = std::make_unique<UDPDNSServer>(configuration, gate, *logger, std::move(listener).value(), FileDescriptor(),
                                                systemClocks(), std::nullopt, shape);
        ended = std::async(std::launch::async, [this] { return server->run(); });
    }
    ~RunningServer() {
        server->stop();
        ended.wait();
    }
    static Configuration configured(std::uint16_t upstreamPort) {
        Configuration c = Configuration::builtInDefaults();
        c.upstreamAddresses = {"127.0.0.1"};
        c.upstreamPort = upstreamPort;
        return c;
    }
    std::string log() const { return t::readWholeFile(dir.path() + "/dns.log"); }

    t::TemporaryDirectory dir;
    Configuration configuration;
    std::shared_ptr<AddressList> table;
    RestrictedDNSGate gate;
    GateLoggerPtr logger;
    std::uint16_t port = 0;
    std::unique_ptr<UDPDNSServer> server;
    std::future<std::optional<GateFailure>> ended;
};

// The address the test's resolver gives name "q<i>.ok.test".
std::string addressOf(int i) { return "192.0.2." + std::to_string(i + 1); }

TEST(UDPDNSServer, OneLoopCarriesManyQueriesAtOnceAndAnswersEachToItsOwnSource) {
    constexpr int kQueries = 24;
    // Holds every query until all of them are there, then answers them last first:
    // only a loop that carries them all at once gets any answer.
    std::vector<std::pair<t::Message, sockaddr_in>> held;
    ScriptedResolver resolver([&held](const t::Message& query, const sockaddr_in& from, const ScriptedResolver::Send& send) {
        held.emplace_back(query, from);
        if (held.size() < kQueries) return;
        for (auto item = held.rbegin(); item != held.rend(); ++item) {
            const std::string name = t::decode(item->first)->questions.at(0).name;
            const int i = std::stoi(name.substr(1, name.find('.') - 1));
            send(t::encode(t::replyTo(item->first, {t::TestRecord::a(name, addressOf(i), 60)})), item->second);
        }
    });
    RunningServer running(resolver.port(), ServerShape{.loops = 1, .workers = 2});

    // Each client on a socket (a source port) of its own, its query's id the same for all.
    std::vector<FileDescriptor> clients;
    const sockaddr_in gate = loopbackEndpoint(running.port);
    for (int i = 0; i < kQueries; ++i) {
        clients.push_back(loopbackSocket());
        const t::Message q = t::query("q" + std::to_string(i) + ".ok.test", 1, static_cast<std::uint16_t>(7000 + i % 3));
        ASSERT_EQ(::sendto(clients.back().get(), q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&gate), sizeof gate),
                  static_cast<ssize_t>(q.size()));
    }
    std::set<std::string> published;
    for (int i = 0; i < kQueries; ++i) {
        SCOPED_TRACE("query " + std::to_string(i));
        const auto reply = receiveWithin(clients[static_cast<std::size_t>(i)].get(), std::chrono::seconds(20));
        ASSERT_TRUE(reply);
        const auto decoded = t::decode(*reply);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->rcode(), 0);
        EXPECT_EQ(decoded->id, 7000 + i % 3);
        EXPECT_EQ(decoded->answerAddresses(), std::vector<std::string>{addressOf(i)});
        published.insert(addressOf(i));
    }
    EXPECT_EQ(std::set<std::string>(running.table->begin(), running.table->end()), published);
    const std::string log = running.log();
    for (int i = 0; i < kQueries; ++i) {
        EXPECT_NE(log.find("qname=q" + std::to_string(i) + ".ok.test qtype=A action=allowed addresses=" + addressOf(i) + " "),
                  std::string::npos)
            << log;
    }
}

TEST(UDPDNSServer, AnUpstreamAnswerOfAnotherIdOrQuestionIsDroppedAndTheQueriesOwnIsTaken) {
    // Each query is answered three times: with another id, for another name, then rightly.
    ScriptedResolver resolver([](const t::Message& query, const sockaddr_in& from, const ScriptedResolver::Send& send) {
        const std::string name = t::decode(query)->questions.at(0).name;
        t::TestMessage otherId = t::replyTo(query, {t::TestRecord::a(name, "198.51.100.1", 60)});
        otherId.id ^= 0x0101;
        send(t::encode(otherId), from);
        t::TestMessage otherName = t::replyTo(query, {t::TestRecord::a("other.ok.test", "198.51.100.2", 60)});
        otherName.questions.at(0).name = "other.ok.test";
        send(t::encode(otherName), from);
        send(t::encode(t::replyTo(query, {t::TestRecord::a(name, "192.0.2.77", 60)})), from);
    });
    RunningServer running(resolver.port(), ServerShape{.loops = 1, .workers = 1});
    const FileDescriptor client = loopbackSocket();
    const sockaddr_in gate = loopbackEndpoint(running.port);
    const t::Message q = t::query("right.ok.test", 1, 0x4242);
    ASSERT_EQ(::sendto(client.get(), q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&gate), sizeof gate),
              static_cast<ssize_t>(q.size()));
    const auto reply = receiveWithin(client.get(), std::chrono::seconds(20));
    ASSERT_TRUE(reply);
    const auto decoded = t::decode(*reply);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rcode(), 0);
    EXPECT_EQ(decoded->id, 0x4242);
    EXPECT_EQ(decoded->answerAddresses(), std::vector<std::string>{"192.0.2.77"});
    EXPECT_FALSE(receiveWithin(client.get(), std::chrono::milliseconds(200))) << "one reply for one query";
    EXPECT_EQ(*running.table, AddressList{"192.0.2.77"});
    const std::string log = running.log();
    EXPECT_NE(log.find("qname=right.ok.test qtype=A action=allowed addresses=192.0.2.77 "), std::string::npos) << log;
    EXPECT_EQ(log.find("198.51.100."), std::string::npos) << log;
    EXPECT_EQ(log.find("servfail"), std::string::npos) << log;
}

TEST(UDPDNSServer, QueriesWaitingInTheSocketReachTheUpstreamsNoFasterThanTheLoopsMayCarryThem) {
    // The loops together carry at most 128 queries at the upstreams at once:
    // an upstream's receive buffer takes that many, and what it drops beyond
    // them times out. An upstream that answers nothing keeps every one in flight.
    constexpr int kWaiting = 200;
    constexpr int kMostInFlight = 128;
    std::atomic<int> asked{0};
    ScriptedResolver resolver([&asked](const t::Message&, const sockaddr_in&, const ScriptedResolver::Send&) { ++asked; });
    const FileDescriptor client = loopbackSocket();
    // The queries wait in the gate's socket before any loop runs, so that a loop that woke takes as many as it may.
    RunningServer running(resolver.port(), ServerShape{.loops = 4, .workers = 1}, [&](std::uint16_t port) {
        const sockaddr_in gate = loopbackEndpoint(port);
        for (int i = 0; i < kWaiting; ++i) {
            const t::Message q = t::query("q" + std::to_string(i) + ".ok.test", 1, static_cast<std::uint16_t>(i));
            ASSERT_EQ(::sendto(client.get(), q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&gate), sizeof gate),
                      static_cast<ssize_t>(q.size()));
        }
    });
    // Well within the upstream timeout that would free a place: until then, no query leaves the upstreams.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (asked.load() < kMostInFlight && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GT(asked.load(), 0) << "no query reached the upstream";
    EXPECT_LE(asked.load(), kMostInFlight);
}

TEST(UDPDNSServer, IdleLoopsSleepUntilAStopEndsThemAtOnce) {
    ScriptedResolver resolver([](const t::Message&, const sockaddr_in&, const ScriptedResolver::Send&) {});
    auto running = std::make_unique<RunningServer>(resolver.port(), ServerShape{.loops = 3, .workers = 2});
    // A refusal: decided by a loop alone, with no deadline left behind.
    const FileDescriptor client = loopbackSocket();
    const sockaddr_in gate = loopbackEndpoint(running->port);
    const t::Message q = t::query("elsewhere.test");
    ASSERT_EQ(::sendto(client.get(), q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&gate), sizeof gate),
              static_cast<ssize_t>(q.size()));
    const auto reply = receiveWithin(client.get(), std::chrono::seconds(20));
    ASSERT_TRUE(reply);
    EXPECT_EQ(t::decode(*reply)->rcode(), 5);

    // Idle for longer than any receive timeout or once-a-second pass: no loop wakes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::uint64_t woken = running->server->loopWakeUps();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(running->server->loopWakeUps(), woken) << "an idle loop woke";

    const auto stopped = std::chrono::steady_clock::now();
    running->server->stop();
    ASSERT_EQ(running->ended.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the stop did not end run()";
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
    EXPECT_FALSE(running->ended.get()) << "a stop is no failure";
    running->ended = std::async(std::launch::deferred, [] { return std::optional<GateFailure>(); });
}

}  // namespace
}  // namespace vesk::dnsgate
