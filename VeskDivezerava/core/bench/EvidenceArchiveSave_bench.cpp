// Saving a 160 MiB evidence archive through the console's block transfer
// (decode each reply, write, hash, verify, publish) beside its anchor:
// copying the same file with cp and hashing the copy with
// `openssl dgst -sha256` (and, for comparison, sha256sum). The save should
// stay within 1.5x of cp and openssl dgst. Two sources: a scripted channel
// whose block replies are encoded before timing starts (the console's own
// cost), and the built helper daemon serving a retained session whose files
// make a 160 MiB archive (the whole path: socket, the helper's block reads,
// the console). Against the helper the program runs as root; the console is
// a copy of this program in a sealed bundle, and its time runs from the
// helper's announcement to the verified file (the export's own packing,
// reported beside it, is the helper's gzip work and not part of the save).
// Each helper save is followed by the anchor on the file it saved, so the
// two share the machine's load; `vs_cp_openssl` is the median of their
// ratios (`vs_min` and `vs_max` their spread), `save_s` and `cp_openssl_s`
// the medians of each. The helper is the tests' daemon, which takes the
// options of a test machine to listen on the benchmark's socket, so the tree
// is configured with the tests (only the two targets below are built):
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=ON -DVESK_BENCHMARKS=ON
//   ninja -C build/bench EvidenceArchiveSave_bench com.tessaline.nodus.helper
//   build/bench/VeskDivezerava/core/bench/EvidenceArchiveSave_bench --benchmark_filter=Helper

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"
#include "VeskDivezerava/core/testing/HelperDaemonTestSupport.hpp"
#include "platform/process/LargeBufferReuse.hpp"

namespace {

using namespace vesk;

constexpr std::size_t archiveBytes = 160u << 20;
constexpr std::size_t blockBytes = 262144;

constexpr const char* consoleSocketVariable = "VESK_BENCH_HELPER";
constexpr const char* consoleDestinationVariable = "VESK_BENCH_DESTINATION";

// Run from the sealed bundle: save the helper's retained evidence once and
// print "<export seconds> <transfer seconds>", or the failure.
const int consoleMode = [] {
    const char* socketPath = std::getenv(consoleSocketVariable);
    const char* destination = std::getenv(consoleDestinationVariable);
    if (socketPath == nullptr || destination == nullptr) return 0;
    reuseLargeBuffers();  // as the console application does
    const testing::HelperEvidenceSave seen = testing::saveRetainedEvidence(socketPath, destination);
    if (seen.location == destination) std::printf("%.6f %.6f\n", seen.exportSeconds, seen.transferSeconds);
    else std::printf("failed: %s\n", seen.message.c_str());
    std::fflush(stdout);
    std::_Exit(0);
}();

// Incompressible bytes, the same on every run.
void writeNoise(const std::string& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string chunk(1 << 20, '\0');
    std::uint64_t state = 88172645463325252ull;
    for (std::size_t written = 0; written < size;) {
        for (char& c : chunk) c = static_cast<char>((state ^= state << 13, state ^= state >> 7, state ^= state << 17) >> 56);
        const std::size_t length = std::min(chunk.size(), size - written);
        out.write(chunk.data(), static_cast<std::streamsize>(length));
        written += length;
    }
}

struct Archive {
    testing::TemporaryDirectory folder;
    std::string path = folder.path() + "/evidence.tar.gz";
    Bytes bytes;
    std::string digest;
    std::vector<Bytes> replies;  // one encoded reply per block
    Bytes announcement;

    Archive() {
        // Incompressible content, archived by tar so the file is a real archive.
        const std::string member = folder.path() + "/capture.pcap";
        writeNoise(member, archiveBytes);
        if (std::system(("tar -cf - -C '" + folder.path() + "' capture.pcap | gzip -1 > '" + path + "'").c_str()) != 0)
            std::abort();
        std::filesystem::remove(member);
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        bytes = Bytes(text.begin(), text.end());
        digest = StableHash::sha256Hex(bytes.span());
        OperatorHelperResponse response;
        response.compatibilityRevision = 37;
        response.operation = OperatorHelperOperation::exportEvidence;
        response.sessionID = "vesk-a";
        response.evidenceArchiveName = "evidence.tar.gz";
        response.evidenceArchiveSize = static_cast<std::int64_t>(bytes.size());
        response.evidenceArchiveSHA256 = digest;
        announcement = encode(response);
        response.operation = OperatorHelperOperation::readEvidenceArchiveChunk;
        for (std::size_t offset = 0; offset < bytes.size(); offset += blockBytes) {
            response.evidenceArchiveChunk =
                Bytes(bytes.begin() + offset, bytes.begin() + std::min(bytes.size(), offset + blockBytes));
            replies.push_back(encode(response));
        }
    }
    static Bytes encode(const OperatorHelperResponse& response) {
        const std::string text = json::encode(response).value();
        return Bytes(text.begin(), text.end());
    }
};

Archive& archive() {
    static Archive made;
    return made;
}

void ConsoleBlockTransfer(benchmark::State& state) {
    Archive& source = archive();
    for (auto _ : state) {
        state.PauseTiming();
        testing::Console console;
        auto& model = console.open();
        model.apply(testing::decodedReply(
            testing::replyJson("STATUS", "COMPLETED", testing::sessionJson("vesk-a", "STOPPED", true, "Stopped."))));
        console.savePanel.answer = console.folder.path() + "/VESK-vesk-a.tar.gz";
        model.beginEvidenceSave();
        model.saveSelectedEvidence();
        state.ResumeTiming();
        console.connection(0).reply(source.announcement);
        console.queue.runDue();
        // The blocks are asked for on the transfer's connections in turn.
        for (std::size_t block = 0; block < source.replies.size(); ++block) {
            console.connection(1 + block % EvidenceArchiveTransfer::channels).reply(source.replies[block]);
            console.queue.runDue();
        }
        if (model.evidenceLocation() != console.savePanel.answer) state.SkipWithError("the archive was not saved");
        state.PauseTiming();
        console.model.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.bytes.size()));
}
BENCHMARK(ConsoleBlockTransfer)->Unit(benchmark::kMillisecond)->Iterations(3);

// The built helper on a socket of its own, retaining one finished session
// whose runtime log is incompressible and large enough that the helper's
// archive comes just under its 160 MiB limit.
struct HelperSource {
    testing::TemporaryDirectory folder;
    std::string root = folder.path() + "/sessions";
    std::string id = testing::writeRetainedSession(root);
    std::optional<testing::HelperDaemonProcess> helper;
    std::string saved = folder.path() + "/saved.tar.gz";

    HelperSource() {
        writeNoise(root + "/" + id + "/runtime.log", archiveBytes - 2 * blockBytes);
        if (::geteuid() == 0 && std::filesystem::exists(VESK_HELPER_DAEMON))
            helper.emplace(folder.path(), std::vector<std::string>{"--session-root=" + root}, VESK_HELPER_DAEMON);
    }
    bool ready() const { return helper && helper->listening(); }
};

HelperSource& helperSource() {
    static HelperSource made;
    return made;
}

// Seconds of a shell command line, or a negative number when it failed.
double secondsOf(const std::string& command) {
    const auto started = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string copyThenHash(const std::string& path, const std::string& hasher) {
    return "cp '" + path + "' '" + path + ".copy' && " + hasher + " '" + path + ".copy' > /dev/null";
}

void HelperBlockTransfer(benchmark::State& state) {
    HelperSource& source = helperSource();
    if (!source.ready()) {
        state.SkipWithError("needs root and the built helper daemon");
        return;
    }
    std::vector<double> exportSeconds, transferSeconds, anchorSeconds, ratios;
    for (auto _ : state) {
        std::filesystem::remove(source.saved);
        const CommandResult run = testing::runAsSealedConsole(
            {{consoleSocketVariable, source.helper->socketPath()}, {consoleDestinationVariable, source.saved}},
            std::chrono::seconds(120));
        double exported = 0, transferred = 0;
        if (std::sscanf(run.output.c_str(), "%lf %lf", &exported, &transferred) != 2) {
            state.SkipWithError(("the console did not save the archive: " + run.output).c_str());
            return;
        }
        const double anchor = secondsOf(copyThenHash(source.saved, "openssl dgst -sha256"));
        std::filesystem::remove(source.saved + ".copy");
        if (anchor < 0) {
            state.SkipWithError("cp or openssl dgst failed");
            return;
        }
        exportSeconds.push_back(exported);
        transferSeconds.push_back(transferred);
        anchorSeconds.push_back(anchor);
        ratios.push_back(transferred / anchor);
        state.SetIterationTime(transferred);
    }
    // Medians, so one save or anchor slowed by another process's burst does
    // not move the figures.
    state.counters["archive_MiB"] = static_cast<double>(std::filesystem::file_size(source.saved)) / (1 << 20);
    state.counters["export_s"] = medianOf(exportSeconds);
    state.counters["save_s"] = medianOf(transferSeconds);
    state.counters["cp_openssl_s"] = medianOf(anchorSeconds);
    state.counters["vs_cp_openssl"] = medianOf(ratios);
    state.counters["vs_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["vs_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(source.saved)));
}
BENCHMARK(HelperBlockTransfer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// cp of an archive and a hash of the copy: the anchors. The work is in
// child processes, so only wall-clock time measures it.
void copyThenHashAnchor(benchmark::State& state, const std::string& path, const std::string& hasher) {
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("no archive");
        return;
    }
    for (auto _ : state) {
        if (std::system(copyThenHash(path, hasher).c_str()) != 0) state.SkipWithError(("cp or " + hasher + " failed").c_str());
        state.PauseTiming();
        std::filesystem::remove(path + ".copy");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
void CopyThenSha256sum(benchmark::State& state, const std::string& (*archivePath)()) {
    copyThenHashAnchor(state, archivePath(), "sha256sum");
}
void CopyThenOpensslDgst(benchmark::State& state, const std::string& (*archivePath)()) {
    copyThenHashAnchor(state, archivePath(), "openssl dgst -sha256");
}
const std::string& scriptedArchive() { return archive().path; }
const std::string& helperArchive() { return helperSource().saved; }
BENCHMARK_CAPTURE(CopyThenSha256sum, scripted_archive, scriptedArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(CopyThenOpensslDgst, scripted_archive, scriptedArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(CopyThenSha256sum, helper_archive, helperArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(CopyThenOpensslDgst, helper_archive, helperArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
