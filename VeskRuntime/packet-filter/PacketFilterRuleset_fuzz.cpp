// Whatever nft's JSON listing or iptables-save prints, the readers give a
// ruleset or an error, and the judgements over it hold their shape: each
// obstacle is an operator's sentence naming its table and chain, the NAT
// of the session's subnet found with a phone's interface known is found
// without it too, and what the teardown is held to is sorted and unique.
//
// Input: a listing, read both as nft's JSON and as iptables-save's text.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include "VeskRuntime/packet-filter/PacketFilterRuleset.hpp"
#include "VeskRuntime/packet-filter/PhonePath.hpp"

namespace {

// Names the line of the broken expectation before the fuzzer reports the crash.
void require(bool holds, std::source_location at = std::source_location::current()) {
    if (holds) return;
    std::fprintf(stderr, "%s:%u: expectation broken\n", at.file_name(), static_cast<unsigned>(at.line()));
    std::abort();
}

void judge(const vesk::linux_runtime::FilterRuleset& ruleset) {
    using namespace vesk::linux_runtime;
    const PhoneInterfaces interfaces{"en5", "en0"};
    const PhonePathJudgement judgement = judgePhonePath(ruleset, interfaces);
    for (const PathObstacle& obstacle : judgement.obstacles) {
        const std::string sentence = obstacleSentence(obstacle, interfaces);
        require(sentence.starts_with("The host firewall"));
        require(sentence.find(obstacle.table + ", chain " + obstacle.chain) != std::string::npos);
    }
    for (const DockerPassage& passage : judgement.passages) require(passage.table == "filter");
    const std::vector<std::string> onEn5 = natOfTheSessionSubnet(ruleset, std::string("en5"));
    const std::vector<std::string> anyPhone = natOfTheSessionSubnet(ruleset, std::nullopt);
    for (const std::string& rule : onEn5) require(std::find(anyPhone.begin(), anyPhone.end(), rule) != anyPhone.end());
    const std::vector<std::string> items = phonePathItems(ruleset, "en5");
    require(std::is_sorted(items.begin(), items.end()));
    require(std::adjacent_find(items.begin(), items.end()) == items.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk::linux_runtime;
    const std::string_view listing(reinterpret_cast<const char*>(data), size);
    auto nft = readNftablesJSON(listing);
    auto iptables = readIptablesSave(listing, FilterBackend::iptablesLegacy);
    if (nft) {
        if (iptables) takeIptablesRenderings(*nft, *iptables);
        judge(*nft);
    }
    if (iptables) {
        FilterRuleset ruleset;
        ruleset.tables = std::move(iptables).value();
        judge(ruleset);
    }
    return 0;
}
