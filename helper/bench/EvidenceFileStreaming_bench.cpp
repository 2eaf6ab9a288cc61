// The evidence export's file routines on a 160 MiB file beside the system's
// tools: the streaming SHA-256 against sha256sum, and the hashing copy
// (which syncs its copy) against cp, sync and sha256sum of the copy. The
// routines should reach 0.9x of the tools' throughput. The file is in the
// page cache for every run, so the figures compare the work, not the disk;
// throughput is over wall-clock time, since the tools run as child processes.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCHMARKS=ON
//   ninja -C build/bench EvidenceFileStreaming_bench
//   taskset -c 2-7 build/bench/helper/bench/EvidenceFileStreaming_bench

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/evidence/EvidenceFileStreaming.hpp"

namespace {

using namespace vesk;

constexpr std::int64_t fileBytes = 160 << 20;

struct Source {
    testing::TemporaryDirectory folder;
    std::string path = folder.path() + "/runtime.log";
    std::string copy = folder.path() + "/copy.log";

    Source() {
        std::ofstream out(path, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        std::uint64_t state = 88172645463325252ull;
        for (std::int64_t written = 0; written < fileBytes; written += static_cast<std::int64_t>(chunk.size())) {
            for (char& c : chunk) c = static_cast<char>((state ^= state << 13, state ^= state >> 7, state ^= state << 17) >> 56);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
};

Source& source() {
    static Source made;
    return made;
}

void run(benchmark::State& state, const std::string& command) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

void Sha256OfFileStreaming(benchmark::State& state) {
    Source& s = source();
    for (auto _ : state) {
        auto digest = EvidenceFileStreaming::sha256(s.path);
        if (!digest) state.SkipWithError("the hash failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * fileBytes);
}
BENCHMARK(Sha256OfFileStreaming)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void Sha256sum(benchmark::State& state) {
    Source& s = source();
    for (auto _ : state) run(state, "sha256sum '" + s.path + "' > /dev/null");
    state.SetBytesProcessed(state.iterations() * fileBytes);
}
BENCHMARK(Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void CopyEvidenceFileStreaming(benchmark::State& state) {
    Source& s = source();
    for (auto _ : state) {
        auto digest = EvidenceFileStreaming::copy(s.path, s.copy);
        if (!digest) state.SkipWithError("the copy failed");
        state.PauseTiming();
        std::filesystem::remove(s.copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fileBytes);
}
BENCHMARK(CopyEvidenceFileStreaming)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void CpSyncSha256sum(benchmark::State& state) {
    Source& s = source();
    for (auto _ : state) {
        run(state, "cp '" + s.path + "' '" + s.copy + "' && sync '" + s.copy + "' && sha256sum '" + s.copy + "' > /dev/null");
        state.PauseTiming();
        std::filesystem::remove(s.copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fileBytes);
}
BENCHMARK(CpSyncSha256sum)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
