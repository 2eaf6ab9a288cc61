// The DNS gate benchmark's load and its upstream (run-bench.sh), in network
// namespaces of the benchmark's own:
//
//   vesk-dns-load --server ADDR:PORT --queries FILE --outstanding N
//                 [--seconds S] [--once] [--answers FILE] [--expect-addresses]
//                 [--source ADDR [--sources M]] [--source-rate R]
//       keeps N queries outstanding, each line of FILE ("name A" or "name
//       AAAA") a query, in order; with --once each line is asked once and the
//       run ends with the file, else the file is asked round and round for S
//       seconds (default 3). With --source the queries come from M (default
//       1) consecutive addresses from ADDR, in turn, a socket bound to each,
//       as from that many clients of one link; else from one socket of the
//       kernel's choosing. With --source-rate no source sends more than R
//       queries in any one second (the next waits its turn). Prints one
//       line: "sent= answered= servfail= refused= other= lost= qps=
//       median_ms= p99_ms= source_peak= replied_qps=" (answered queries per
//       second, their latency, the most queries one source sent in one
//       second of the run, counted from its start, and replies of any kind
//       per second). A reply is answered whatever its code, except that
//       with --expect-addresses only a NOERROR reply with an address in its
//       answer is: a server that fails closed answers SERVFAIL at once, and
//       would look fast. servfail and refused count the replies of those
//       codes, other the replies not answered for another reason (another
//       code, or no address), lost the queries without a reply within 2 s.
//       With --answers, the A addresses of the answered replies go to FILE,
//       one a line.
//
//   vesk-dns-upstream ADDR:PORT  (the same program under that name, or --serve ADDR:PORT)
//       answers as a resolver of the benchmark's names would, at once:
//       f<N>.fresh.bench A 10.x.y.z (an address of its own for each N),
//       p<N>.allowed.bench A 192.0.2.N, any AAAA without data, anything
//       else NXDOMAIN; TTL 300.
//
// Unlike dnsperf, it keeps exactly as many queries outstanding as asked,
// from one outstanding query up. A server that bounds what it admits per
// client and second is measured from many sources, which share the load.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Endpoint {
    sockaddr_in address{};
};

std::optional<Endpoint> endpoint(const std::string& text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    Endpoint e;
    e.address.sin_family = AF_INET;
    e.address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(text.c_str() + colon + 1)));
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &e.address.sin_addr) != 1) return std::nullopt;
    return e;
}

// A query: id, RD, one question.
std::vector<std::uint8_t> queryPacket(std::uint16_t id, const std::string& name, std::uint16_t type) {
    std::vector<std::uint8_t> packet = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    while (start < name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        packet.push_back(static_cast<std::uint8_t>(dot - start));
        packet.insert(packet.end(), name.begin() + static_cast<std::ptrdiff_t>(start), name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    packet.push_back(0);
    packet.insert(packet.end(), {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 1});
    return packet;
}

// The offset past a (possibly compressed) name, or 0 when it runs off the end.
std::size_t skipName(const std::uint8_t* message, std::size_t size, std::size_t at) {
    while (at < size) {
        const std::uint8_t length = message[at];
        if (length == 0) return at + 1;
        if ((length & 0xC0) == 0xC0) return at + 2 <= size ? at + 2 : 0;
        at += 1 + length;
    }
    return 0;
}

// The A and AAAA addresses of an answer's answer section, the A ones as text into `out`; returns how many.
std::size_t answerAddresses(const std::uint8_t* message, std::size_t size, std::set<std::string>* out) {
    std::size_t found = 0;
    if (size < 12) return found;
    const unsigned questions = (message[4] << 8) | message[5];
    const unsigned answers = (message[6] << 8) | message[7];
    std::size_t at = 12;
    for (unsigned i = 0; i < questions && at != 0; ++i) {
        at = skipName(message, size, at);
        if (at != 0) at += 4;
    }
    for (unsigned i = 0; i < answers && at != 0 && at < size; ++i) {
        at = skipName(message, size, at);
        if (at == 0 || at + 10 > size) return found;
        const unsigned type = (message[at] << 8) | message[at + 1];
        const unsigned length = (message[at + 8] << 8) | message[at + 9];
        at += 10;
        if (at + length > size) return found;
        if (type == 1 && length == 4) {
            ++found;
            if (out != nullptr) {
                char text[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, message + at, text, sizeof text);
                out->insert(text);
            }
        } else if (type == 28 && length == 16) {
            ++found;
        }
        at += length;
    }
    return found;
}

// Whether `reply` answers `query`: the same id and the same question, so a
// late reply to a query counted lost is not taken for the one that reused its id.
bool sameQuestion(const std::vector<std::uint8_t>& query, const std::uint8_t* reply, std::size_t size) {
    return size >= query.size() && reply[0] == query[0] && reply[1] == query[1] &&
           std::equal(query.begin() + 12, query.end(), reply + 12);
}

int load(int argc, char** argv) {
    std::optional<Endpoint> server;
    std::optional<Endpoint> firstSource;
    std::string queriesPath;
    std::string answersPath;
    std::size_t outstanding = 1;
    std::size_t sources = 1;
    std::size_t sourceRate = 0;
    double seconds = 3;
    bool once = false;
    bool expectAddresses = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--server") server = endpoint(value), ++i;
        else if (option == "--source") firstSource = endpoint(std::string(value) + ":0"), ++i;
        else if (option == "--sources") sources = static_cast<std::size_t>(std::atoi(value)), ++i;
        else if (option == "--source-rate") sourceRate = static_cast<std::size_t>(std::atoi(value)), ++i;
        else if (option == "--queries") queriesPath = value, ++i;
        else if (option == "--answers") answersPath = value, ++i;
        else if (option == "--outstanding") outstanding = static_cast<std::size_t>(std::atoi(value)), ++i;
        else if (option == "--seconds") seconds = std::atof(value), ++i;
        else if (option == "--once") once = true;
        else if (option == "--expect-addresses") expectAddresses = true;
        else {
            std::fprintf(stderr, "vesk-dns-load: unknown argument %s\n", option.c_str());
            return 2;
        }
    }
    std::vector<std::pair<std::string, std::uint16_t>> queries;
    std::ifstream file(queriesPath);
    for (std::string name, type; file >> name >> type;) queries.emplace_back(name, type == "AAAA" ? 28 : 1);
    if (!server || queries.empty() || outstanding == 0 || outstanding > 4096 || sources == 0 || sources > 4096 ||
        (sources > 1 && !firstSource)) {
        std::fprintf(stderr, "usage: vesk-dns-load --server ADDR:PORT --queries FILE --outstanding N [--seconds S] [--once] "
                             "[--answers FILE] [--expect-addresses] [--source ADDR [--sources M]] [--source-rate R]\n");
        return 2;
    }
    std::vector<int> sockets;
    for (std::size_t i = 0; i < sources; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            std::perror("vesk-dns-load: socket");
            return 1;
        }
        int buffer = 4 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        if (firstSource) {
            sockaddr_in source = firstSource->address;
            source.sin_addr.s_addr = htonl(ntohl(source.sin_addr.s_addr) + static_cast<std::uint32_t>(i));
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
                std::perror("vesk-dns-load: bind");
                return 1;
            }
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&server->address), sizeof server->address) != 0) {
            std::perror("vesk-dns-load: connect");
            return 1;
        }
        sockets.push_back(fd);
    }
    constexpr auto kLost = std::chrono::seconds(2);
    struct Pending {
        Clock::time_point sent;
        std::vector<std::uint8_t> query;
        std::size_t source;
    };
    std::unordered_map<std::uint16_t, Pending> pending;
    std::vector<double> latencies;
    std::set<std::string> addresses;
    // Queries sent by each source in each second of the run.
    std::vector<std::vector<unsigned>> perSecond(sources);
    // With a rate: when each source sent its queries of the last second.
    std::vector<std::deque<Clock::time_point>> recent(sources);
    std::size_t next = 0;
    std::uint16_t nextID = 1;
    std::size_t sent = 0, replied = 0, lost = 0, servfail = 0, refused = 0, other = 0;
    const Clock::time_point started = Clock::now();
    const Clock::time_point deadline = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Clock::time_point ended = started;
    const auto more = [&] { return once ? next < queries.size() : Clock::now() < deadline; };
    std::vector<pollfd> ready(sockets.size());
    std::uint8_t reply[4096];
    while (true) {
        // When the source whose turn it is may send again, if it has had its rate.
        std::optional<Clock::time_point> waiting;
        while (pending.size() < outstanding && more()) {
            const std::size_t source = next % sockets.size();
            if (sourceRate > 0) {
                auto& times = recent[source];
                const Clock::time_point now = Clock::now();
                while (!times.empty() && now - times.front() >= std::chrono::seconds(1)) times.pop_front();
                if (times.size() >= sourceRate) {
                    waiting = times.front() + std::chrono::seconds(1);
                    break;
                }
            }
            const auto& [name, type] = queries[next % queries.size()];
            ++next;
            while (pending.contains(nextID) || nextID == 0) ++nextID;
            auto packet = queryPacket(nextID, name, type);
            if (::send(sockets[source], packet.data(), packet.size(), 0) != static_cast<ssize_t>(packet.size())) break;
            const Clock::time_point now = Clock::now();
            const auto second = static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(now - started).count());
            if (perSecond[source].size() <= second) perSecond[source].resize(second + 1);
            ++perSecond[source][second];
            if (sourceRate > 0) recent[source].push_back(now);
            pending[nextID++] = {now, std::move(packet), source};
            ++sent;
        }
        if (pending.empty() && !waiting) break;
        for (std::size_t i = 0; i < sockets.size(); ++i) ready[i] = {sockets[i], POLLIN, 0};
        auto timeout = std::chrono::milliseconds(50);
        if (waiting) {
            const auto until = std::chrono::ceil<std::chrono::milliseconds>(*waiting - Clock::now());
            timeout = std::clamp(until, std::chrono::milliseconds(0), timeout);
        }
        ::poll(ready.data(), ready.size(), static_cast<int>(timeout.count()));
        const Clock::time_point now = Clock::now();
        for (std::size_t source = 0; source < sockets.size(); ++source) {
            if ((ready[source].revents & POLLIN) == 0) continue;
            for (ssize_t got; (got = ::recv(sockets[source], reply, sizeof reply, MSG_DONTWAIT)) >= 12;) {
                const std::uint16_t id = static_cast<std::uint16_t>((reply[0] << 8) | reply[1]);
                const auto entry = pending.find(id);
                const auto size = static_cast<std::size_t>(got);
                if (entry == pending.end() || entry->second.source != source ||
                    !sameQuestion(entry->second.query, reply, size))
                    continue;
                ++replied;
                const unsigned rcode = reply[3] & 0x0F;
                const bool answered =
                    !expectAddresses || (rcode == 0 && answerAddresses(reply, size, nullptr) > 0);
                servfail += rcode == 2;
                refused += rcode == 5;
                if (answered) {
                    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - entry->second.sent).count());
                    if (!answersPath.empty()) answerAddresses(reply, size, &addresses);
                } else if (rcode != 2 && rcode != 5) {
                    ++other;
                }
                pending.erase(entry);
                ended = Clock::now();
            }
        }
        for (auto it = pending.begin(); it != pending.end();) {
            if (now - it->second.sent > kLost) {
                ++lost;
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double share) { return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(share * latencies.size()))]; };
    const double elapsed = std::chrono::duration<double>(ended - started).count();
    unsigned sourcePeak = 0;
    for (const auto& counts : perSecond)
        for (unsigned count : counts) sourcePeak = std::max(sourcePeak, count);
    std::printf("sent=%zu answered=%zu servfail=%zu refused=%zu other=%zu lost=%zu qps=%.1f median_ms=%.4f p99_ms=%.4f "
                "source_peak=%u replied_qps=%.1f\n",
                sent, latencies.size(), servfail, refused, other, lost,
                elapsed > 0 ? static_cast<double>(latencies.size()) / elapsed : 0.0, at(0.5), at(0.99), sourcePeak,
                elapsed > 0 ? static_cast<double>(replied) / elapsed : 0.0);
    if (!answersPath.empty()) {
        std::ofstream out(answersPath);
        for (const std::string& address : addresses) out << address << "\n";
    }
    return 0;
}

int serve(const std::string& where) {
    const auto bound = endpoint(where);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (!bound || fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&bound->address), sizeof bound->address) != 0) {
        std::perror("vesk-dns-upstream: bind");
        return 1;
    }
    std::uint8_t message[4096];
    while (true) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const ssize_t got = ::recvfrom(fd, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (got < 12) continue;
        const std::size_t end = skipName(message, static_cast<std::size_t>(got), 12);
        if (end == 0 || end + 4 > static_cast<std::size_t>(got)) continue;
        // The first label and the rest of the name.
        std::string name;
        for (std::size_t at = 12; message[at] != 0 && at < end; at += 1 + message[at]) {
            if (!name.empty()) name += '.';
            name.append(reinterpret_cast<const char*>(message + at + 1), message[at]);
        }
        const unsigned type = (message[end] << 8) | message[end + 1];
        std::optional<std::uint32_t> address;
        bool known = false;
        if (name.ends_with(".fresh.bench") && name.size() > 1 && name[0] == 'f') {
            const std::uint32_t n = static_cast<std::uint32_t>(std::strtoul(name.c_str() + 1, nullptr, 10));
            address = (10u << 24) | (n & 0xFFFFFF);
            known = true;
        } else if (name.ends_with(".allowed.bench") && name.size() > 1 && name[0] == 'p') {
            address = (192u << 24) | (0u << 16) | (2u << 8) | (std::strtoul(name.c_str() + 1, nullptr, 10) & 0xFF);
            known = true;
        }
        std::vector<std::uint8_t> answer(message, message + end + 4);
        answer[2] = static_cast<std::uint8_t>(0x80 | (message[2] & 0x01));  // QR, RD as asked
        answer[3] = static_cast<std::uint8_t>(0x80 | (known ? 0 : 3));       // RA, NOERROR or NXDOMAIN
        std::fill(answer.begin() + 6, answer.begin() + 12, 0);
        if (known && type == 1 && address) {
            answer[7] = 1;
            const std::uint32_t a = htonl(*address);
            const std::uint8_t record[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0x01, 0x2C, 0, 4};
            answer.insert(answer.end(), std::begin(record), std::end(record));
            answer.insert(answer.end(), reinterpret_cast<const std::uint8_t*>(&a), reinterpret_cast<const std::uint8_t*>(&a) + 4);
        }
        ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&peer), length);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argv[0];
    if (program.ends_with("vesk-dns-upstream") && argc == 2) return serve(argv[1]);
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return serve(argv[2]);
    return load(argc, argv);
}
