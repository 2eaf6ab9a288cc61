// The archive verifier over an export like a long session's (about 150 MiB of
// logs) side by side with its anchor in one run: `sha256sum` of the archive
// followed by one plain `tar -xzf` of it into a fresh directory, the least a
// reader does that hashes the file and decompresses every member once. The
// verifier (stream the archive into its private copy while hashing it, one
// tar run that lists and extracts every member to standard output, members
// hashed as they stream) should take at most 1.5 times the anchor.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCHMARKS=ON
//   ninja -C build/bench EvidenceArchiveVerifier_bench
//   build/bench/VeskCore/evidence/bench/EvidenceArchiveVerifier_bench
//       --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//   (one command line)
//
// The ratio is BM_Verifier over BM_Sha256sumThenTarExtract (medians).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "VeskCore/evidence/OperatorProfileEvidenceArchiveVerifier.hpp"
#include "VeskCore/evidence/testing/EvidenceArchiveFixture.hpp"

namespace {

using namespace vesk;

// Log lines that compress like real ones: fixed words, counters, addresses and digests.
std::string logText(std::size_t bytes, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string text;
    text.reserve(bytes + 256);
    static const char* verbs[] = {"ALLOW", "REFUSE", "CNAME", "PUBLISH", "EXPIRE"};
    char line[256];
    for (std::uint64_t i = 0; text.size() < bytes; ++i) {
        const std::uint64_t r = random();
        const int length = std::snprintf(line, sizeof line,
                                         "2026-03-01T12:%02u:%02u.%06uZ %s host%u.example%u.com A 17.%u.%u.%u ttl=%u id=%016llx\n",
                                         unsigned(i / 60 % 60), unsigned(i % 60), unsigned(r % 1000000), verbs[r % 5],
                                         unsigned(r >> 8 & 0xfff), unsigned(r >> 20 & 0xf), unsigned(r >> 24 & 0xff),
                                         unsigned(r >> 32 & 0xff), unsigned(r >> 40 & 0xff), unsigned(r >> 48 & 0x3ff),
                                         static_cast<unsigned long long>(r));
        text.append(line, static_cast<std::size_t>(length));
    }
    text.resize(bytes);
    return text;
}

struct Export {
    vesk::testing::TemporaryDirectory directory;
    std::string archive;
    OperatorProfileEvidenceAcceptance record;

    Export() {
        vesk::testing::EvidenceArchiveFixture fixture;
        fixture.members()["runtime.log"] = {logText(64u << 20, 1)};
        fixture.members()["dns.log"] = {logText(86u << 20, 2)};
        fixture.addCapture(200);
        fixture.addTranscript("recent_dns_decisions", logText(256u << 10, 3));
        archive = directory.file("export.tar.gz");
        fixture.buildArchive(directory.file("staging"), archive);
        std::ifstream in(archive, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        record = fixture.record(StableHash::hashString(bytes.str()));
        std::filesystem::remove_all(directory.file("staging"));
    }
};

Export& sample() {
    static Export e;
    return e;
}

void BM_Verifier(benchmark::State& state) {
    Export& e = sample();
    for (auto _ : state) {
        auto outcome = OperatorProfileEvidenceArchiveVerifier::verify(e.archive, e.record);
        if (!outcome.ok()) state.SkipWithError(outcome.error().describe().c_str());
        benchmark::DoNotOptimize(outcome);
    }
}

void BM_Sha256sumThenTarExtract(benchmark::State& state) {
    Export& e = sample();
    const std::string target = e.directory.file("extracted");
    const std::vector<std::string> script{"-c", "sha256sum \"$1\" >/dev/null && tar -xzf \"$1\" -C \"$2\"", "sh",
                                          e.archive, target};
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(target);
        std::filesystem::create_directory(target);
        state.ResumeTiming();
        const CommandResult result = PosixToolRunner().run("/bin/sh", script);
        if (result.status != 0) state.SkipWithError(result.output.c_str());
    }
    std::filesystem::remove_all(target);
}

BENCHMARK(BM_Verifier)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256sumThenTarExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
