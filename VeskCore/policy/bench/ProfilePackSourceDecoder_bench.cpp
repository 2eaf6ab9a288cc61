// The strict reader side by side with its anchors over the same bytes, for
// documents near the input limit: a bare libyaml event loop (YAML and JSON)
// and nlohmann::json::parse building its own tree (JSON). After the table it
// prints each document's ratios, strict reader over anchor, from the median
// CPU time of its runs; the reader should stay within 1.5x of each anchor.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCHMARKS=ON
//   ninja -C build/bench ProfilePackSourceDecoder_bench
//   build/bench/VeskCore/policy/bench/ProfilePackSourceDecoder_bench --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true    (one line)
//
// Instruction counts, which the machine's load does not change: one
// benchmark per run, one iteration per repetition, counted only inside the
// benchmark loop; the total over 5 is one reading's count (one line):
//
//   valgrind --tool=callgrind --collect-atstart=no
//       --toggle-collect='benchmark::internal::LambdaBenchmark*::Run*'
//       build/bench/VeskCore/policy/bench/ProfilePackSourceDecoder_bench
//       --benchmark_filter='^PackJSON/strictReader$' --benchmark_min_time=0.000001 --benchmark_repetitions=5

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

namespace {

using vesk::ProfilePackSourceDecoder;
using vesk::ProfilePackSourceFormat;

constexpr std::size_t target = ProfilePackSourceDecoder::maximumInputBytes - 2048;

std::string yamlService(int i) {
    const std::string n = std::to_string(i);
    return "  - service_id: service-" + n +
           "\n    display_name: Service " + n +
           "\n    direction: outbound\n    protocol: tcp\n    ports: [443, 8443]\n"
           "    hostnames:\n      - api" + n + ".example.com\n      - cdn" + n + ".example.com\n"
           "    resolver_strategy: strict\n    ttl_policy:\n      minimum_seconds: 30\n      maximum_seconds: 300\n"
           "    cname_policy:\n      allow_chains: false\n      maximum_depth: 2\n"
           "    verification_requirements: [tls_sni_match, dns_answer_seen]\n"
           "    reason: \"Needed for the forensic capture of service " + n + "\"\n";
}

std::string jsonService(int i) {
    const std::string n = std::to_string(i);
    return "{\"service_id\":\"service-" + n + "\",\"display_name\":\"Service " + n +
           "\",\"direction\":\"outbound\",\"protocol\":\"tcp\",\"ports\":[443,8443],"
           "\"hostnames\":[\"api" + n + ".example.com\",\"cdn" + n + ".example.com\"],"
           "\"resolver_strategy\":\"strict\",\"ttl_policy\":{\"minimum_seconds\":30,\"maximum_seconds\":300},"
           "\"cname_policy\":{\"allow_chains\":false,\"maximum_depth\":2},"
           "\"verification_requirements\":[\"tls_sni_match\",\"dns_answer_seen\"],"
           "\"reason\":\"Needed for the forensic capture of service " + n + "\"}";
}

const char* packHeaderYAML =
    "schema_version: 1\nprofile_id: bench-pack\nversion: 1\ndisplay_name: Bench pack\ndefault_action: deny\n"
    "author: Bench\ncreated_at: 2026-01-02T03:04:05Z\nrisk_level: low\nservices:\n";
const char* packHeaderJSON =
    "{\"schema_version\":1,\"profile_id\":\"bench-pack\",\"version\":1,\"display_name\":\"Bench pack\","
    "\"default_action\":\"deny\",\"author\":\"Bench\",\"created_at\":\"2026-01-02T03:04:05Z\",\"risk_level\":\"low\","
    "\"services\":[";

std::string packYAML() {
    std::string text = packHeaderYAML;
    for (int i = 0; text.size() + 1024 < target; ++i) text += yamlService(i);
    return text;
}

std::string packJSON() {
    std::string text = packHeaderJSON;
    for (int i = 0; text.size() + 1024 < target; ++i) {
        if (i > 0) text += ',';
        text += jsonService(i);
    }
    return text + "]}";
}

std::string key(int i) {
    std::string text = "k";
    text += std::to_string(100000 + i);
    return text;
}

std::string flatYAML() {
    std::string text;
    for (int i = 0; text.size() + 32 < target; ++i) text += key(i) + ": " + std::to_string(i % 1000) + "\n";
    return text;
}

std::string flatJSON() {
    std::string text = "{";
    for (int i = 0; text.size() + 32 < target; ++i) text += (i == 0 ? "\"" : ",\"") + key(i) + "\":" + std::to_string(i % 1000);
    return text + "}";
}

// `depth` nested sequences, each holding a run of scalars before the next level.
std::string nested(int depth) {
    const std::size_t perLevel = target / static_cast<std::size_t>(depth) - 4;
    std::string items;
    while (items.size() + 6 < perLevel) items += "12345,";
    std::string text;
    for (int i = 0; i < depth; ++i) text += "[" + items;
    text += "0";
    for (int i = 0; i < depth; ++i) text += "]";
    return text;
}

void bareEventLoop(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        yaml_parser_t parser;
        yaml_parser_initialize(&parser);
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
        std::size_t events = 0;
        for (bool done = false; !done;) {
            yaml_event_t event;
            if (yaml_parser_parse(&parser, &event) == 0) std::abort();
            done = event.type == YAML_STREAM_END_EVENT;
            ++events;
            yaml_event_delete(&event);
        }
        yaml_parser_delete(&parser);
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmannParse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        nlohmann::json tree = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void strictReader(benchmark::State& state, const std::string& text, ProfilePackSourceFormat format) {
    for (auto _ : state) {
        auto result = ProfilePackSourceDecoder::decode(text, format);
        if (!result.ok()) std::abort();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

struct Document {
    const char* name;
    ProfilePackSourceFormat format;
    std::string text;
};

const std::vector<Document>& documents() {
    static const std::vector<Document> all{
        {"PackYAML", ProfilePackSourceFormat::yaml, packYAML()},
        {"PackJSON", ProfilePackSourceFormat::json, packJSON()},
        {"FlatMappingYAML", ProfilePackSourceFormat::yaml, flatYAML()},
        {"FlatMappingJSON", ProfilePackSourceFormat::json, flatJSON()},
        {"Nested1000YAML", ProfilePackSourceFormat::yaml, nested(1000)},
        {"Nested512JSON", ProfilePackSourceFormat::json, nested(512)},
    };
    return all;
}

// The console table as usual, and every run's CPU time per iteration kept by
// benchmark name ("<document>/<reader>") for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration)
                perIteration_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
            else if (run.aggregate_name == "median")
                medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median CPU time of a benchmark's runs, or 0 when it did not run.
    double median(const std::string& name) const {
        if (auto found = perIteration_.find(name); found != perIteration_.end()) {
            std::vector<double> times = found->second;
            std::sort(times.begin(), times.end());
            const std::size_t n = times.size();
            return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
        }
        const auto found = medians_.find(name);
        return found == medians_.end() ? 0 : found->second;
    }

private:
    std::map<std::string, std::vector<double>> perIteration_;
    std::map<std::string, double> medians_;
};

void printRatios(const RatioReporter& reporter) {
    std::printf("\nstrict reader / anchor (median CPU time; goal at most 1.5):\n");
    for (const Document& document : documents()) {
        const std::string name = document.name;
        const double reader = reporter.median(name + "/strictReader");
        for (const char* anchor : {"libyamlEvents", "nlohmannParse"}) {
            const double other = reporter.median(name + "/" + anchor);
            if (reader > 0 && other > 0)
                std::printf("  %-16s %-14s %6.2f\n", document.name, anchor, reader / other);
        }
    }
}

}  // namespace

// Large buffers are kept by malloc between iterations instead of being handed
// back to the system and faulted in again, which on a virtual machine can cost
// more than the parsing itself and would time the machine, not the reader.
int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    for (const Document& document : documents()) {
        const std::string name = document.name;
        const std::string* text = &document.text;
        benchmark::RegisterBenchmark((name + "/libyamlEvents").c_str(), [text](benchmark::State& s) {
            bareEventLoop(s, *text);
        })->Unit(benchmark::kMicrosecond);
        if (document.format == ProfilePackSourceFormat::json)
            benchmark::RegisterBenchmark((name + "/nlohmannParse").c_str(), [text](benchmark::State& s) {
                nlohmannParse(s, *text);
            })->Unit(benchmark::kMicrosecond);
        const ProfilePackSourceFormat format = document.format;
        benchmark::RegisterBenchmark((name + "/strictReader").c_str(), [text, format](benchmark::State& s) {
            strictReader(s, *text, format);
        })->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
