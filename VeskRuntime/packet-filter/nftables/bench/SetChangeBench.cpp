// What one fresh address costs the root side of the gate's table updates
// (not part of the tests): COUNT single-address additions, each its own
// transaction as the gate's fresh names make them, through libnftables and
// through the netlink batches, in ROUNDS rounds that take turns. Prints the
// median wall and CPU time (this process, user and system) an addition for
// each. Run as root, by set-change-bench.sh: it makes a network namespace of
// its own, and its table there.
//
//   set-change-bench [COUNT] [ROUNDS]     (defaults: 1000, 5)

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VeskRuntime/packet-filter/nftables/LibNftables.hpp"
#include "VeskRuntime/packet-filter/nftables/NetlinkSetElements.hpp"

namespace {

using vesk::linux_runtime::LibNftables;
using vesk::linux_runtime::NetlinkSetElements;
using vesk::linux_runtime::Nftables;

// The wrapped one of the netlink path: counts what it is handed, so that a
// figure of texts that fell back to libnftables is never reported as netlink's.
class Counted final : public Nftables {
public:
    explicit Counted(Nftables& real) : real_(real) {}
    using Nftables::run;
    Outcome run(std::string_view text, SetElements elements) override {
        ++handed;
        return real_.run(text, elements);
    }
    std::size_t handed = 0;

private:
    Nftables& real_;
};

double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "set-change-bench: %s\n", why.c_str());
    std::exit(1);
}

std::size_t number(const char* text, std::size_t largest) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > largest) fail(std::string("not a count from 1 to ") + std::to_string(largest) + ": " + text);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3) fail("usage: set-change-bench [COUNT] [ROUNDS]");
    const std::size_t count = argc > 1 ? number(argv[1], 60000) : 1000;
    const std::size_t rounds = argc > 2 ? number(argv[2], 99) : 5;
    if (::unshare(CLONE_NEWNET) != 0) fail(std::string("cannot make a network namespace: ") + std::strerror(errno));
    LibNftables library;
    Counted wrapped(library);
    NetlinkSetElements netlink(wrapped);
    // The session's set, of the size the session runtime gives it or larger.
    const std::string set = "add table inet vesk\nadd set inet vesk vesk_downstream_allowed_v4 { type ipv4_addr; size " +
                            std::to_string(std::max<std::size_t>(count, 4096)) + "; }\n";
    if (const auto made = library.run(set); !made.applied) fail("cannot make the set: " + made.error);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i)
        texts.push_back("add element inet vesk vesk_downstream_allowed_v4 { 10." + std::to_string(i / 65536 % 256) + "." +
                        std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + " }\n");

    struct Path {
        const char* name;
        Nftables& nftables;
        std::vector<double> wall, cpu;
    };
    Path paths[] = {{"libnftables", library, {}, {}}, {"netlink batch", netlink, {}, {}}};
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < 2; ++turn) {
            Path& path = paths[(round + turn) % 2];
            if (const auto flushed = library.run("flush set inet vesk vesk_downstream_allowed_v4\n"); !flushed.applied)
                fail("cannot empty the set: " + flushed.error);
            const auto wallStart = std::chrono::steady_clock::now();
            const double cpuStart = cpuSeconds();
            for (const std::string& text : texts)
                if (const auto added = path.nftables.run(text); !added.applied) fail(std::string(path.name) + " refused: " + added.error);
            const double cpu = cpuSeconds() - cpuStart;
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            // Every address is in the set: a path that answered without adding is caught.
            const auto listing = library.run("list set inet vesk vesk_downstream_allowed_v4");
            if (listing.output.find("elements = {") == std::string::npos ||
                static_cast<std::size_t>(std::count(listing.output.begin(), listing.output.end(), ',')) + 1 != count)
                fail(std::string(path.name) + " left the set without its " + std::to_string(count) + " addresses");
            path.wall.push_back(wall * 1e6 / static_cast<double>(count));
            path.cpu.push_back(cpu * 1e6 / static_cast<double>(count));
        }
    }
    if (wrapped.handed != 0) fail(std::to_string(wrapped.handed) + " of the netlink path's additions went to libnftables");
    std::printf("%zu single-address additions, medians of %zu rounds:\n", count, rounds);
    for (const Path& path : paths)
        std::printf("  %-14s %8.1f µs wall, %8.1f µs CPU an addition\n", path.name, median(path.wall), median(path.cpu));
    std::printf("  netlink over libnftables: %.1fx less CPU an addition\n", median(paths[0].cpu) / median(paths[1].cpu));
    return 0;
}
