#include "VeskRuntime/packet-filter/HostFirewall.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/OwnerOnlyFiles.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "VeskRuntime/packet-filter/PhonePath.hpp"

namespace vesk::linux_runtime {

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
    std::string sessionDirectory;
};

// A session's ID as its directory's name gives it: letters, digits, ".",
// "-" and "_", which a comment carries as they are.
bool isSessionID(std::string_view id) {
    if (id.empty() || id.size() > 80 || id == "." || id == "..") return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    });
}

std::string sessionIDOf(const std::string& directory) {
    std::string_view path = directory;
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return std::string(path.substr(path.rfind('/') + 1));
}

// "COMMAND --phone-interface IF [--upstream-interface IF] [--session-directory DIR]",
// the upstream required by check and pass and refused by the others, the
// session's directory (absolute) required by pass and close and refused by the others.
std::optional<CommandLine> parse(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    CommandLine line{arguments[0], {}, {}};
    const bool upstream = line.command == "check" || line.command == "pass";
    const bool session = line.command == "pass" || line.command == "close";
    if (!upstream && line.command != "close" && line.command != "path") return std::nullopt;
    bool phoneGiven = false, upstreamGiven = false, sessionGiven = false;
    for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "--phone-interface" && !phoneGiven) {
            line.interfaces.phone = arguments[i + 1];
            phoneGiven = true;
        } else if (arguments[i] == "--upstream-interface" && upstream && !upstreamGiven) {
            line.interfaces.upstream = arguments[i + 1];
            upstreamGiven = true;
        } else if (arguments[i] == "--session-directory" && session && !sessionGiven) {
            line.sessionDirectory = arguments[i + 1];
            sessionGiven = true;
        } else {
            return std::nullopt;
        }
    }
    if (arguments.size() % 2 != 1 || !phoneGiven || upstream != upstreamGiven || session != sessionGiven) return std::nullopt;
    if (!isLinkName(line.interfaces.phone) || (upstream && !isLinkName(line.interfaces.upstream))) return std::nullopt;
    if (session && (!line.sessionDirectory.starts_with("/") || !isSessionID(sessionIDOf(line.sessionDirectory)))) return std::nullopt;
    return line;
}

const std::string& iptablesOf(FilterBackend backend, const PacketFilterTools& tools) {
    return backend == FilterBackend::iptablesLegacy ? tools.iptablesLegacy : tools.iptablesNft;
}

std::string backendName(FilterBackend backend) { return backend == FilterBackend::iptablesLegacy ? "iptables-legacy" : "iptables"; }

std::optional<FilterBackend> backendNamed(std::string_view name) {
    if (name == "iptables") return FilterBackend::iptablesNft;
    if (name == "iptables-legacy") return FilterBackend::iptablesLegacy;
    return std::nullopt;
}

// An iptables table of the backend: the legacy one's, or nft's "ip filter"
// that iptables-nft writes into.
bool ofBackend(const FilterTable& table, FilterBackend backend) {
    return backend == FilterBackend::iptablesLegacy ? table.backend == FilterBackend::iptablesLegacy
                                                    : table.backend != FilterBackend::iptablesLegacy;
}

template <class Each>
void forEachDockerUserRule(const FilterRuleset& ruleset, Each each) {
    for (const FilterTable& table : ruleset.tables) {
        if (table.family != "ip" || table.name != "filter") continue;
        if (const FilterChain* chain = table.chain("DOCKER-USER"))
            for (const FilterRule& rule : chain->rules) each(table, rule);
    }
}

// How many of the session's rules (its own comment) the backend's DOCKER-USER holds.
std::size_t sessionRules(const FilterRuleset& ruleset, FilterBackend backend, const std::string& comment) {
    std::size_t count = 0;
    forEachDockerUserRule(ruleset, [&](const FilterTable& table, const FilterRule& rule) {
        if (ofBackend(table, backend) && rule.comment == comment) ++count;
    });
    return count;
}

// The rules in DOCKER-USER that carry the session's mark and are not this
// session's: another program's, an administrator's, another session's.
std::string otherMarkedRules(const FilterRuleset& ruleset, const std::string& comment) {
    std::string out;
    forEachDockerUserRule(ruleset, [&](const FilterTable& table, const FilterRule& rule) {
        if (rule.comment.starts_with(passageComment) && rule.comment != comment)
            out += "other: " + table.shown() + ", chain DOCKER-USER, " + rule.shown +
                   " carries the session's mark but is not this session's; it stays\n";
    });
    return out;
}

// The record in the session's directory (root-only), or none where the
// session put nothing anywhere; the error when it cannot be read.
Result<std::optional<SessionFirewallRecord>, std::string> readRecord(const std::string& directory) {
    FileCalls& calls = systemFileCalls();
    auto opened = openOwnerOnlyDirectory(calls, directory);
    if (!opened) return fail("the session's directory " + directory + " is not the root-only directory of a session");
    auto bytes = readOwnerOnlyFile(calls, opened->get(), std::string(sessionFirewallRecordName), 4096);
    if (!bytes) return fail("the record of the session's rules in " + directory + " cannot be read");
    if (!*bytes) return std::optional<SessionFirewallRecord>{};
    auto record = json::decode<SessionFirewallRecord>((*bytes)->asText(), json::stableForm);
    if (!record) return fail("the record of the session's rules in " + directory + " is not one");
    return std::optional<SessionFirewallRecord>(std::move(record).value());
}

Result<void, std::string> writeRecord(const std::string& directory, const SessionFirewallRecord& record) {
    FileCalls& calls = systemFileCalls();
    auto opened = openOwnerOnlyDirectory(calls, directory);
    if (!opened) return fail("the session's directory " + directory + " is not the root-only directory of a session");
    const std::string text = json::encode(record, json::stableForm).value();
    if (!replaceOwnerOnlyFile(calls, opened->get(), std::string(sessionFirewallRecordName), temporaryFileName("host-firewall-rules"),
                              byteSpan(text)))
        return fail("the record of the session's rules cannot be written in " + directory);
    return {};
}

// Takes the recorded rules out of the DOCKER-USER chains of the record's
// backends; each deletion removes one copy of the session's own rule (its
// comment is the session's alone), so each is repeated until none is left.
void removePassages(ToolRunner& runner, const PacketFilterTools& tools, const SessionFirewallRecord& record) {
    for (const std::string& name : record.backends) {
        const std::optional<FilterBackend> backend = backendNamed(name);
        if (!backend) continue;
        for (const std::vector<std::string>& rule : dockerPassageRules(record.phoneInterface, record.comment)) {
            std::vector<std::string> arguments = {"-w", "-t", "filter", "-D", "DOCKER-USER"};
            arguments.insert(arguments.end(), rule.begin(), rule.end());
            for (int copy = 0; copy < 16 && runner.run(iptablesOf(*backend, tools), arguments).status == 0; ++copy) {
            }
        }
    }
}

// Whether a recorded rule is still in its chain.
bool passagesLeft(const FilterRuleset& ruleset, const SessionFirewallRecord& record) {
    return std::any_of(record.backends.begin(), record.backends.end(), [&](const std::string& name) {
        const std::optional<FilterBackend> backend = backendNamed(name);
        return backend && sessionRules(ruleset, *backend, record.comment) > 0;
    });
}

ProgramRun unreadable(const std::string& error) { return {1, {}, "host-firewall: " + error + "\n"}; }

std::string blockedLines(const PhonePathJudgement& judgement, const PhoneInterfaces& interfaces) {
    std::string out;
    for (const PathObstacle& obstacle : judgement.obstacles) out += "blocked: " + obstacleSentence(obstacle, interfaces) + "\n";
    return out;
}

std::string passageLines(const PhonePathJudgement& judgement) {
    std::string out;
    for (const DockerPassage& passage : judgement.passages)
        out += "passage: " + backendName(passage.backend) + " table " + passage.table + ", chain DOCKER-USER\n";
    return out;
}

ProgramRun close(ToolRunner& runner, const PacketFilterTools& tools, const CommandLine& line) {
    const std::string comment = sessionPassageComment(sessionIDOf(line.sessionDirectory));
    auto record = readRecord(line.sessionDirectory);
    if (!record) return unreadable(record.error());
    // Nothing recorded: the session put nothing anywhere.
    if (!*record) return {0, {}, {}};
    if ((*record)->comment != comment) return unreadable("the record of the session's rules in " + line.sessionDirectory + " is another session's");
    removePassages(runner, tools, **record);
    auto after = readPacketFilter(runner, tools);
    if (!after) return unreadable(after.error());
    const std::string others = otherMarkedRules(*after, comment);
    if (passagesLeft(*after, **record)) return {1, others, "host-firewall: the session's rules are still in DOCKER-USER\n"};
    return {0, others, {}};
}

ProgramRun pass(ToolRunner& runner, const PacketFilterTools& tools, const CommandLine& line, const FilterRuleset& ruleset,
                const PhonePathJudgement& judgement) {
    const PhoneInterfaces& interfaces = line.interfaces;
    if (!judgement.obstacles.empty()) return {1, blockedLines(judgement, interfaces), {}};
    const std::string comment = sessionPassageComment(sessionIDOf(line.sessionDirectory));
    auto recorded = readRecord(line.sessionDirectory);
    if (!recorded) return unreadable(recorded.error());
    SessionFirewallRecord record = recorded->value_or(SessionFirewallRecord{comment, interfaces.phone, {}});
    if (record.comment != comment || record.phoneInterface != interfaces.phone)
        return unreadable("the record of the session's rules in " + line.sessionDirectory + " is another session's");
    const auto undo = [&] { removePassages(runner, tools, record); };
    for (const DockerPassage& passage : judgement.passages) {
        if (sessionRules(ruleset, passage.backend, comment) > 0) continue;
        // Recorded before the rules go in: a session that ends between the
        // two leaves nothing its close does not know of.
        const std::string name = backendName(passage.backend);
        if (std::find(record.backends.begin(), record.backends.end(), name) == record.backends.end()) {
            record.backends.push_back(name);
            if (auto written = writeRecord(line.sessionDirectory, record); !written) {
                record.backends.pop_back();
                undo();
                return unreadable(written.error());
            }
        }
        // Each goes to the top: the last first, so that they stand in their order.
        const std::vector<std::vector<std::string>> rules = dockerPassageRules(interfaces.phone, comment);
        for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
            std::vector<std::string> insert = {"-w", "-t", "filter", "-I", "DOCKER-USER", "1"};
            insert.insert(insert.end(), rule->begin(), rule->end());
            const CommandResult inserted = runner.run(iptablesOf(passage.backend, tools), insert);
            if (inserted.status != 0) {
                undo();
                return {1, {}, "host-firewall: the session's rules could not be put into DOCKER-USER: " + firstLine(inserted.output) + "\n"};
            }
        }
    }
    auto after = readPacketFilter(runner, tools);
    if (!after) {
        undo();
        return unreadable(after.error());
    }
    const PhonePathJudgement passed = judgePhonePath(*after, interfaces);
    // The session's own rules in place, nothing may be left for them to open.
    if (!passed.obstacles.empty() || !passed.passages.empty()) {
        undo();
        const std::string blocked = blockedLines(passed, interfaces);
        return {1, blocked.empty() ? "blocked: The session's rules in DOCKER-USER did not let the phone's traffic through.\n" : blocked, {}};
    }
    return {0, passageLines(judgement) + otherMarkedRules(*after, comment), {}};
}

}  // namespace

std::optional<std::string> jsonDidDecode(SessionFirewallRecord& record) {
    if (!record.comment.starts_with(std::string(passageComment) + " ") || !isSessionID(record.comment.substr(passageComment.size() + 1)))
        return std::string("not a session's comment");
    if (!isLinkName(record.phoneInterface)) return std::string("not an interface name");
    for (const std::string& backend : record.backends)
        if (!backendNamed(backend)) return "not a backend: " + backend;
    return std::nullopt;
}

VESK_DEFINE_CODER(SessionFirewallRecord)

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

ProgramRun hostFirewall(const std::vector<std::string>& arguments, ToolRunner& runner, const PacketFilterTools& tools) {
    const std::optional<CommandLine> line = parse(arguments);
    if (!line)
        return {2, {},
                "usage: host-firewall check --phone-interface IF --upstream-interface IF\n"
                "       host-firewall pass --phone-interface IF --upstream-interface IF --session-directory DIR\n"
                "       host-firewall close --phone-interface IF --session-directory DIR\n"
                "       host-firewall path --phone-interface IF\n"};
    // What the session put in is known from its record, before anything is read.
    if (line->command == "close") return close(runner, tools, *line);
    auto ruleset = readPacketFilter(runner, tools);
    if (!ruleset) return unreadable(ruleset.error());
    const PhoneInterfaces& interfaces = line->interfaces;
    if (line->command == "path") {
        std::string out;
        for (const std::string& item : phonePathItems(*ruleset, interfaces.phone)) out += item + "\n";
        return {0, out, {}};
    }
    const PhonePathJudgement judgement = judgePhonePath(*ruleset, interfaces);
    if (line->command == "check") return {0, blockedLines(judgement, interfaces) + passageLines(judgement), {}};
    return pass(runner, tools, *line, *ruleset, judgement);
}

ProgramRun hostFirewall(const std::vector<std::string>& arguments) {
    PosixToolRunner runner(std::chrono::seconds(20));
    return hostFirewall(arguments, runner, PacketFilterTools{});
}

}  // namespace vesk::linux_runtime
