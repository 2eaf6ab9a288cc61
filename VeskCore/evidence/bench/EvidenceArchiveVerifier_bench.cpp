// The archive verifier over an export like a long session's (about 150 MiB of
// logs), side by side with a shell script that makes the same tar runs (one
// listing, one extraction per member) and hashes the archive and every member
// with sha256sum, and with one plain `tar -xzf` pass for scale. The verifier
// should take at most 1.2 times the script: its own work beyond the tar runs
// (reading, hashing and staging the archive, hashing members as they stream)
// must stay small beside decompressing the archive once per member.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCHMARKS=ON
//   ninja -C build/bench EvidenceArchiveVerifier_bench && build/bench/VeskCore/evidence/bench/EvidenceArchiveVerifier_bench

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
    testing::TemporaryDirectory directory;
    std::string archive;
    std::vector<std::string> members;
    OperatorProfileEvidenceAcceptance record;

    Export() {
        testing::EvidenceArchiveFixture fixture;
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
        members.push_back("evidence-manifest.json");
        for (const auto& [name, content] : fixture.members()) members.push_back(name);
        std::filesystem::remove_all(directory.file("staging"));
    }
};

Export& sample() {
    static Export e;
    return e;
}

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

void BM_Verifier(benchmark::State& state) {
    Export& e = sample();
    for (auto _ : state) {
        auto outcome = OperatorProfileEvidenceArchiveVerifier::verify(e.archive, e.record);
        if (!outcome.ok()) state.SkipWithError(std::string(rawValue(outcome.error())).c_str());
        benchmark::DoNotOptimize(outcome);
    }
}

void BM_ShellScriptSameTarRuns(benchmark::State& state) {
    Export& e = sample();
    std::string script = "set -e; a=" + shellQuoted(e.archive) + "; sha256sum \"$a\" >/dev/null; tar -tzf \"$a\" >/dev/null";
    for (const std::string& member : e.members)
        script += "; tar -xOzf \"$a\" " + shellQuoted(member) + " | sha256sum >/dev/null";
    for (auto _ : state) {
        const CommandResult result = PosixToolRunner().run("/bin/sh", {"-c", script});
        if (result.status != 0) state.SkipWithError(result.output.c_str());
    }
}

void BM_OneTarExtractPass(benchmark::State& state) {
    Export& e = sample();
    const std::string target = e.directory.file("extracted");
    for (auto _ : state) {
        std::filesystem::create_directory(target);
        const CommandResult result = PosixToolRunner().run("/usr/bin/tar", {"-xzf", e.archive, "-C", target});
        if (result.status != 0) state.SkipWithError(result.output.c_str());
        std::filesystem::remove_all(target);
    }
}

BENCHMARK(BM_Verifier)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ShellScriptSameTarRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OneTarExtractPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
