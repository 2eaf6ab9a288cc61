// Saving a 160 MiB evidence archive through the console's block transfer
// (decode each reply, write, hash, verify, publish) beside copying the same
// file with cp and hashing the copy with sha256sum; the save should stay
// within 5x of the pair. Two sources: a scripted channel whose block replies
// are encoded before timing starts (the console's own cost), and the built
// helper daemon serving a retained session whose files make a 160 MiB
// archive (the whole path: socket, the helper's block reads, the console).
// Against the helper the program runs as root; the console is a copy of this
// program in a sealed bundle, and its time runs from the helper's
// announcement to the verified file (the export's own packing, reported
// beside it, is the helper's gzip work and not part of the save).
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCHMARKS=ON
//   ninja -C build/bench EvidenceArchiveSave_bench com.tessaline.nodus.helper
//   taskset -c 2-7 build/bench/VeskDivezerava/core/bench/EvidenceArchiveSave_bench

#include <benchmark/benchmark.h>

#include <unistd.h>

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
        for (std::size_t block = 0; block < source.replies.size(); ++block) {
            console.connection(1).reply(source.replies[block]);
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

void HelperBlockTransfer(benchmark::State& state) {
    HelperSource& source = helperSource();
    if (!source.ready()) {
        state.SkipWithError("needs root and the built helper daemon");
        return;
    }
    double exportSeconds = 0;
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
        exportSeconds += exported;
        state.SetIterationTime(transferred);
    }
    state.counters["archive_MiB"] = static_cast<double>(std::filesystem::file_size(source.saved)) / (1 << 20);
    state.counters["export_s"] = exportSeconds / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(source.saved)));
}
BENCHMARK(HelperBlockTransfer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// cp of an archive and sha256sum of the copy.
void CopyThenSha256sum(benchmark::State& state, const std::string& (*archivePath)()) {
    const std::string& path = archivePath();
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("no archive");
        return;
    }
    const std::string copy = path + ".copy";
    for (auto _ : state) {
        const std::string command = "cp '" + path + "' '" + copy + "' && sha256sum '" + copy + "' > /dev/null";
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp or sha256sum failed");
        state.PauseTiming();
        std::filesystem::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
const std::string& scriptedArchive() { return archive().path; }
const std::string& helperArchive() { return helperSource().saved; }
BENCHMARK_CAPTURE(CopyThenSha256sum, scripted_archive, scriptedArchive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(CopyThenSha256sum, helper_archive, helperArchive)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
