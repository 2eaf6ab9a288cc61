// Saving a 160 MiB evidence archive through the console's block transfer
// (decode each reply, write, hash, verify, publish) beside copying the same
// file with cp and hashing the copy with sha256sum. The helper's side is a
// scripted channel whose block replies are encoded before timing starts, so
// the figure is the console's own cost; it should stay within 5x of the pair.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCHMARKS=ON
//   ninja -C build/bench EvidenceArchiveSave_bench && build/bench/VeskDivezerava/core/bench/EvidenceArchiveSave_bench

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskDivezerava/core/ConsoleTestSupport.hpp"

namespace {

using namespace vesk;

constexpr std::size_t archiveBytes = 160u << 20;
constexpr std::size_t blockBytes = 262144;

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
        {
            std::ofstream out(member, std::ios::binary);
            std::string chunk(1 << 20, '\0');
            std::uint64_t state = 88172645463325252ull;
            while (static_cast<std::size_t>(out.tellp()) < archiveBytes) {
                for (char& c : chunk) c = static_cast<char>((state ^= state << 13, state ^= state >> 7, state ^= state << 17) >> 56);
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            }
        }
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
            console.connection(block + 1).reply(source.replies[block]);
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

void CopyThenSha256sum(benchmark::State& state) {
    Archive& source = archive();
    const std::string copy = source.folder.path() + "/copy.tar.gz";
    for (auto _ : state) {
        const std::string command = "cp '" + source.path + "' '" + copy + "' && sha256sum '" + copy + "' > /dev/null";
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp or sha256sum failed");
        state.PauseTiming();
        std::filesystem::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.bytes.size()));
}
BENCHMARK(CopyThenSha256sum)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
