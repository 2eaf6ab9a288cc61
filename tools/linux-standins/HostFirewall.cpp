#include "tools/linux-standins/HostFirewall.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "tools/linux-standins/PhonePath.hpp"

namespace vesk::standins {

namespace {

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The legacy backend's tables loaded here, by name; nothing when its module
// is not there at all.
Result<std::vector<std::string>, std::string> legacyTables(const std::string& path) {
    auto names = BoundedFileReader::read(AT_FDCWD, path, 4096);
    if (!names) {
        if (names.error().kind == BoundedFileReader::Error::Kind::openFailed && names.error().systemError == ENOENT)
            return std::vector<std::string>{};
        return fail("the legacy iptables tables cannot be listed from " + path);
    }
    std::vector<std::string> tables;
    std::string_view text = names->asText();
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (!text.substr(0, end).empty()) tables.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return tables;
}

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

struct CommandLine {
    std::string command;
    PhoneInterfaces interfaces;
};

// "COMMAND --phone-interface IF [--upstream-interface IF]", the upstream
// required by check and pass, refused by the others.
std::optional<CommandLine> parse(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    CommandLine line{arguments[0], {}};
    const bool upstream = line.command == "check" || line.command == "pass";
    if (!upstream && line.command != "close" && line.command != "path") return std::nullopt;
    bool phoneGiven = false, upstreamGiven = false;
    for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--phone-interface" && !phoneGiven) {
            line.interfaces.phone = arguments[i + 1];
            phoneGiven = true;
        } else if (arguments[i] == "--upstream-interface" && upstream && !upstreamGiven) {
            line.interfaces.upstream = arguments[i + 1];
            upstreamGiven = true;
        } else {
            return std::nullopt;
        }
    }
    if (arguments.size() % 2 != 1 || !phoneGiven || upstream != upstreamGiven) return std::nullopt;
    if (!isLinkName(line.interfaces.phone) || (upstream && !isLinkName(line.interfaces.upstream))) return std::nullopt;
    return line;
}

const std::string& iptablesOf(FilterBackend backend, const PacketFilterTools& tools) {
    return backend == FilterBackend::iptablesLegacy ? tools.iptablesLegacy : tools.iptablesNft;
}

// The DOCKER-USER chains that hold a rule of the session's.
std::vector<FilterBackend> passagesLeft(const FilterRuleset& ruleset) {
    std::vector<FilterBackend> left;
    for (const FilterTable& table : ruleset.tables) {
        if (table.family != "ip" || table.name != "filter") continue;
        const FilterChain* chain = table.chain("DOCKER-USER");
        if (chain == nullptr) continue;
        if (std::any_of(chain->rules.begin(), chain->rules.end(), [](const FilterRule& r) { return r.comment == passageComment; }))
            left.push_back(table.backend);
    }
    return left;
}

// Takes the session's rules out of the DOCKER-USER chains of `backends`;
// each deletion removes one copy, so each is repeated until none is left.
void removePassages(ToolRunner& runner, const PacketFilterTools& tools, const std::vector<FilterBackend>& backends,
                    const std::string& phone) {
    for (FilterBackend backend : backends) {
        for (const std::vector<std::string>& rule : dockerPassageRules(phone)) {
            std::vector<std::string> arguments = {"-w", "-t", "filter", "-D", "DOCKER-USER"};
            arguments.insert(arguments.end(), rule.begin(), rule.end());
            for (int copy = 0; copy < 16 && runner.run(iptablesOf(backend, tools), arguments).status == 0; ++copy) {
            }
        }
    }
}

StandInRun unreadable(const std::string& error) { return {1, {}, "host-firewall: " + error + "\n"}; }

std::string blockedLines(const PhonePathJudgement& judgement, const PhoneInterfaces& interfaces) {
    std::string out;
    for (const PathObstacle& obstacle : judgement.obstacles) out += "blocked: " + obstacleSentence(obstacle, interfaces) + "\n";
    return out;
}

std::string passageLines(const PhonePathJudgement& judgement) {
    std::string out;
    for (const DockerPassage& passage : judgement.passages)
        out += std::string("passage: ") + (passage.backend == FilterBackend::iptablesLegacy ? "iptables-legacy" : "iptables") + " table " +
               passage.table + ", chain DOCKER-USER\n";
    return out;
}

}  // namespace

Result<FilterRuleset, std::string> readPacketFilter(ToolRunner& runner, const PacketFilterTools& tools) {
    const auto list = [&]() -> Result<std::string, std::string> {
        CommandResult listing = runner.run(tools.nft, {"-j", "list", "ruleset"});
        if (listing.status != 0) return fail("the packet filter's ruleset cannot be listed: " + firstLine(listing.output));
        return std::move(listing.output);
    };
    VESK_TRY(std::string listed, list());
    VESK_TRY(FilterRuleset ruleset, readNftablesJSON(listed));
    const bool opaque = std::any_of(ruleset.tables.begin(), ruleset.tables.end(), [](const FilterTable& table) {
        return std::any_of(table.chains.begin(), table.chains.end(), [](const FilterChain& chain) {
            return std::any_of(chain.rules.begin(), chain.rules.end(), [](const FilterRule& rule) { return rule.opaqueExtension; });
        });
    });
    // The iptables-nft rules' extensions, in iptables' own words; where it is
    // not installed, they stay opaque and count as what cannot be judged. The
    // two listings are of one moment only if the ruleset was the same before
    // and after iptables' own: another program (a container started, a ban
    // list) may change it in between, and a rule left opaque by that would
    // count against the session. A ruleset that keeps changing is read a few
    // times, then taken as it was last listed.
    if (opaque && executable(tools.iptablesNftSave)) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const CommandResult saved = runner.run(tools.iptablesNftSave, {});
            VESK_TRY(std::string after, list());
            if (after != listed) {
                listed = std::move(after);
                VESK_TRY(ruleset, readNftablesJSON(listed));
                continue;
            }
            if (saved.status == 0)
                if (auto tables = readIptablesSave(saved.output, FilterBackend::iptablesNft)) takeIptablesRenderings(ruleset, *tables);
            break;
        }
    }
    VESK_TRY(std::vector<std::string> legacy, legacyTables(tools.legacyTableNames));
    if (legacy.empty()) return ruleset;
    if (!executable(tools.iptablesLegacySave))
        return fail("legacy iptables tables are loaded, but " + tools.iptablesLegacySave + " is not installed to read them");
    // No module is loaded for a table that is not there yet: "-M" names a
    // module loader that loads nothing.
    const CommandResult saved = runner.run(tools.iptablesLegacySave, {"-M", "/bin/false"});
    if (saved.status != 0) return fail("the legacy iptables tables cannot be listed: " + firstLine(saved.output));
    VESK_TRY(std::vector<FilterTable> tables, readIptablesSave(saved.output, FilterBackend::iptablesLegacy));
    for (FilterTable& table : tables) ruleset.tables.push_back(std::move(table));
    return ruleset;
}

StandInRun hostFirewall(const std::vector<std::string>& arguments, ToolRunner& runner, const PacketFilterTools& tools) {
    const std::optional<CommandLine> line = parse(arguments);
    if (!line)
        return {2, {},
                "usage: host-firewall check|pass --phone-interface IF --upstream-interface IF\n"
                "       host-firewall close|path --phone-interface IF\n"};
    auto ruleset = readPacketFilter(runner, tools);
    if (!ruleset) return unreadable(ruleset.error());
    const PhoneInterfaces& interfaces = line->interfaces;
    if (line->command == "path") {
        std::string out;
        for (const std::string& item : phonePathItems(*ruleset, interfaces.phone)) out += item + "\n";
        return {0, out, {}};
    }
    if (line->command == "close") {
        const std::vector<FilterBackend> left = passagesLeft(*ruleset);
        if (left.empty()) return {0, {}, {}};
        removePassages(runner, tools, left, interfaces.phone);
        auto after = readPacketFilter(runner, tools);
        if (!after) return unreadable(after.error());
        if (!passagesLeft(*after).empty()) return {1, {}, "host-firewall: the session's rules are still in DOCKER-USER\n"};
        return {0, {}, {}};
    }
    const PhonePathJudgement judgement = judgePhonePath(*ruleset, interfaces);
    if (line->command == "check") return {0, blockedLines(judgement, interfaces) + passageLines(judgement), {}};

    // pass: the session's rules where they are needed and not there yet.
    if (!judgement.obstacles.empty()) return {1, blockedLines(judgement, interfaces), {}};
    const std::vector<FilterBackend> present = passagesLeft(*ruleset);
    std::vector<FilterBackend> added;
    for (const DockerPassage& passage : judgement.passages) {
        if (std::find(present.begin(), present.end(), passage.backend) != present.end()) continue;
        added.push_back(passage.backend);
        // Each goes to the top: the last first, so that they stand in their order.
        const std::vector<std::vector<std::string>> rules = dockerPassageRules(interfaces.phone);
        for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
            std::vector<std::string> insert = {"-w", "-t", "filter", "-I", "DOCKER-USER", "1"};
            insert.insert(insert.end(), rule->begin(), rule->end());
            const CommandResult inserted = runner.run(iptablesOf(passage.backend, tools), insert);
            if (inserted.status != 0) {
                removePassages(runner, tools, added, interfaces.phone);
                return {1, {}, "host-firewall: the session's rules could not be put into DOCKER-USER: " + firstLine(inserted.output) + "\n"};
            }
        }
    }
    auto after = readPacketFilter(runner, tools);
    if (!after) {
        removePassages(runner, tools, added, interfaces.phone);
        return unreadable(after.error());
    }
    const PhonePathJudgement passed = judgePhonePath(*after, interfaces);
    // The session's own rules in place, nothing may be left for them to open.
    if (!passed.obstacles.empty() || !passed.passages.empty()) {
        removePassages(runner, tools, added, interfaces.phone);
        const std::string blocked = blockedLines(passed, interfaces);
        return {1, blocked.empty() ? "blocked: The session's rules in DOCKER-USER did not let the phone's traffic through.\n" : blocked, {}};
    }
    return {0, passageLines(judgement), {}};
}

StandInRun hostFirewall(const std::vector<std::string>& arguments) {
    PosixToolRunner runner(std::chrono::seconds(20));
    return hostFirewall(arguments, runner, PacketFilterTools{});
}

}  // namespace vesk::standins
