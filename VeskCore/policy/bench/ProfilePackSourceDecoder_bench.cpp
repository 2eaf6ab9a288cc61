// The strict reader side by side with a bare libyaml event loop over the same
// bytes, for documents near the input limit. The reader should stay within a
// small multiple of the bare loop: 3x for YAML, 4x for JSON (which also runs
// the JSON check).
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCHMARKS=ON
//   ninja -C build/bench ProfilePackSourceDecoder_bench && build/bench/VeskCore/policy/bench/ProfilePackSourceDecoder_bench

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <yaml.h>

#include <cstdlib>
#include <string>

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

void strictReader(benchmark::State& state, const std::string& text, ProfilePackSourceFormat format) {
    for (auto _ : state) {
        auto result = ProfilePackSourceDecoder::decode(text, format);
        if (!result.ok()) std::abort();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const std::string& document(int which) {
    static const std::string documents[] = {packYAML(), packJSON(), flatYAML(), flatJSON(), nested(1000), nested(512)};
    return documents[which];
}

#define VESK_SIDE_BY_SIDE(name, index, format)                                                             \
    void BM_##name##_libyamlEvents(benchmark::State& s) { bareEventLoop(s, document(index)); }            \
    void BM_##name##_strictReader(benchmark::State& s) { strictReader(s, document(index), format); }      \
    BENCHMARK(BM_##name##_libyamlEvents)->Unit(benchmark::kMicrosecond);                                  \
    BENCHMARK(BM_##name##_strictReader)->Unit(benchmark::kMicrosecond);

VESK_SIDE_BY_SIDE(PackYAML, 0, ProfilePackSourceFormat::yaml)
VESK_SIDE_BY_SIDE(PackJSON, 1, ProfilePackSourceFormat::json)
VESK_SIDE_BY_SIDE(FlatMappingYAML, 2, ProfilePackSourceFormat::yaml)
VESK_SIDE_BY_SIDE(FlatMappingJSON, 3, ProfilePackSourceFormat::json)
VESK_SIDE_BY_SIDE(Nested1000YAML, 4, ProfilePackSourceFormat::yaml)
VESK_SIDE_BY_SIDE(Nested512JSON, 5, ProfilePackSourceFormat::json)

}  // namespace

// Large buffers are kept by malloc between iterations instead of being handed
// back to the system and faulted in again, which on a virtual machine can cost
// more than the parsing itself and would time the machine, not the reader.
int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
