/*
 * Turns one pfctl command line into nftables text, runs it through the Nftables it is given and
 * words the answer as pfctl would. The arguments are parsed into a command first, and its kind
 * picks the helper that carries it out. Those helpers paste the table name and addresses into
 * command text as they are, so they rely on the parsers having checked them. Input files are read
 * and checked whole before a change is sent, and a change is sent as one text, hence one
 * transaction. Listings are picked apart by nft's own indentation and keywords. Nothing is kept
 * between calls.
 */
#include "VeskRuntime/packet-filter/nftables/PfctlStandIn.hpp"

#include <fcntl.h>

#include <algorithm>
#include <map>
#include <optional>
#include <span>

#include "VeskCore/foundations/BoundedFileReader.hpp"

namespace vesk::linux_runtime {

namespace {

// Compared whole with the value of -a, so a longer name such as "com.apple/vesk/x" is refused.
constexpr std::string_view sessionAnchor = "com.apple/vesk";
// Family and name together, in the form that commands take and that "list tables" prints after
// "table ". anchorRulesStayInside also matches statements against it literally, with a single
// space.
constexpr std::string_view familyTable = "inet vesk";
// A table file of a hundred thousand addresses is under 2 MiB; a rules file a few KiB.
constexpr std::size_t maximumTableFileBytes = 64u << 20;
// 16,777,216 bytes; the reader gets this as its limit when an anchor's rules are loaded.
constexpr std::size_t maximumRulesFileBytes = 16u << 20;

// The newline is added here, so messages come without one. A refusal has exit status 1 and leaves
// the output empty.
ProgramRun refused(std::string message) { return {1, {}, std::move(message) + "\n"}; }

bool isBlankOrComment(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#';
}

// For "  ab " the first character kept is at 2 and the last at 3, so the length is 3 - 2 + 1 = 2.
// Text of nothing but spaces gives an empty view, checked first because there is no position to
// count from.
std::string_view trimmed(std::string_view text, std::string_view spaces = " \t") {
    const std::size_t first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

// A final newline ends the last line and does not begin an empty one: "a\n\nb\n" gives "a", "" and
// "b". The views point into `text`, which must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        // At a last line without a newline, find gives npos, and the minimum brings it back to the
        // end of the text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

// The first line of an nftables error, for a message of one line.
std::string firstLine(std::string_view error) {
    // An error that is empty or begins with a newline leaves nothing here, and the fixed sentence
    // takes its place so that a message never ends in a bare colon.
    const std::string_view line = trimmed(error.substr(0, error.find('\n')));
    return line.empty() ? std::string("the packet filter refused the change") : std::string(line);
}

// Whatever made the read fail, the caller's own refusal is what the user sees.
Result<std::string, ProgramRun> readFile(const std::string& path, std::size_t maximum, const std::string& refusal) {
    auto bytes = BoundedFileReader::read(AT_FDCWD, path, maximum);
    if (!bytes) return fail(refused(refusal));
    return std::string(bytes->asText());
}

// Whether the session's table exists; the refusal when the packet filter cannot be read.
Result<bool, ProgramRun> sessionTableExists(Nftables& nftables) {
    // All tables are listed because this succeeds without the session's table as well, so a
    // failure here means that the filter cannot be read and not that the table is missing.
    const Nftables::Outcome tables = nftables.run("list tables");
    if (!tables.applied) return fail(refused("pfctl: cannot read the packet filter: " + firstLine(tables.error)));
    for (std::string_view line : lines(tables.output))
        if (trimmed(line) == "table " + std::string(familyTable)) return true;
    return false;
}

// The session table's rules and set declarations, empty when there is no
// such table. The sets' elements are left out: none of the listings that
// read it needs them, and a full set would make every one of them as long
// as that set's own.
Result<std::string, ProgramRun> sessionTableListing(Nftables& nftables) {
    auto exists = sessionTableExists(nftables);
    if (!exists) return fail(std::move(exists).error());
    // An absent table is an ordinary state, before a load or after a flush, and yields empty
    // listings instead of an error.
    if (!*exists) return std::string();
    const Nftables::Outcome listing = nftables.run("list table " + std::string(familyTable), Nftables::SetElements::omitted);
    if (!listing.applied) return fail(refused("pfctl: cannot read the packet filter: " + firstLine(listing.error)));
    return listing.output;
}

// The rules of the table's chains of one kind ("nat" or "filter"), one a
// line, as the listing writes them within the chain.
std::string chainRules(std::string_view listing, std::string_view kind) {
    // A line's indentation tells where it stands: one tab opens and closes a chain, two tabs hold
    // its type and its rules. The kind is known once the "type" line is read, which nft prints
    // ahead of the rules.
    std::string out;
    bool inChain = false;
    std::string chainKind;
    for (std::string_view line : lines(listing)) {
        if (line.starts_with("\tchain ")) {
            inChain = true;
            // Cleared for each chain, so one without a "type" line does not inherit the kind of
            // the chain before it; its rules appear in neither listing.
            chainKind.clear();
            continue;
        }
        if (!inChain) continue;
        if (line.starts_with("\t\ttype ")) {
            // Two kinds are told apart here: whatever is not nat counts as filter.
            chainKind = line.find("type nat") != std::string_view::npos ? "nat" : "filter";
            continue;
        }
        if (line.starts_with("\t}")) {
            inChain = false;
            continue;
        }
        if (chainKind == kind && !trimmed(line).empty()) {
            std::string_view rule = line;
            // Just the chain's own indentation is removed, so deeper indentation within a rule is
            // kept.
            if (rule.starts_with("\t\t")) rule.remove_prefix(2);
            out += std::string(rule) + "\n";
        }
    }
    return out;
}

// The set names of the table's listing, sorted.
std::vector<std::string> setNames(std::string_view listing) {
    std::vector<std::string> names;
    for (std::string_view line : lines(listing)) {
        if (!line.starts_with("\tset ")) continue;
        // 5 is the length of "\tset ", tab included: "\tset b {" leaves "b {", and the name ends
        // at the space.
        std::string_view rest = line.substr(5);
        names.emplace_back(rest.substr(0, rest.find(' ')));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The elements of a set's listing, sorted.
std::vector<std::string> setElements(std::string_view listing) {
    std::vector<std::string> elements;
    const std::size_t open = listing.find("elements = {");
    // Nft prints no "elements" for an empty set, so this is an empty table and no error.
    if (open == std::string_view::npos) return elements;
    const std::size_t start = open + std::string_view("elements = {").size();
    const std::size_t close = listing.find('}', start);
    std::string_view list = listing.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start);
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        // The newline counts as a space here because nft breaks long element lists over several
        // lines.
        const std::string_view element = trimmed(list.substr(0, comma), " \t\n");
        if (!element.empty()) elements.emplace_back(element);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    std::sort(elements.begin(), elements.end());
    return elements;
}

// The set is asked for directly, and the question whether the table exists is put after a failure
// alone, so a successful listing takes one call.
ProgramRun showTable(const PfctlCommand& command, Nftables& nftables) {
    if (!command.anchored) return refused("pfctl: Table does not exist.");
    const Nftables::Outcome listing = nftables.run("list set " + std::string(familyTable) + " " + command.table);
    if (!listing.applied) {
        // Missing, or a packet filter this process cannot read: only the first is the table's absence.
        auto exists = sessionTableExists(nftables);
        // The filter itself could not be read: that refusal is passed on, as "does not exist"
        // would be a false answer.
        if (!exists) return std::move(exists).error();
        return refused("pfctl: Table does not exist.");
    }
    std::string out;
    for (const std::string& element : setElements(listing.output)) out += "   " + element + "\n";
    return {0, out, {}};
}

// The file is read and parsed to its end before the filter is touched, so one bad line leaves the
// set as it was.
ProgramRun changeTable(const PfctlCommand& command, Nftables& nftables) {
    auto text = readFile(command.file, maximumTableFileBytes, "pfctl: cannot read " + command.file);
    if (!text) return std::move(text).error();
    auto addresses = parseTableFile(*text);
    if (!addresses) return refused(addresses.error());
    // With createMissing, a set can be filled before an anchor was ever loaded.
    const Nftables::Outcome changed =
        nftables.run(tableChangeCommands(command.table, command.operation, *addresses, true));
    if (!changed.applied) return refused("pfctl: " + firstLine(changed.error));
    // Counts the addresses in the file, repeated ones included, and not how many the set gained or
    // lost: a file of three gives "3/3 addresses added."
    const std::string count = std::to_string(addresses->size());
    const std::string done = command.operation == "add" ? "added" : command.operation == "delete" ? "deleted" : "replaced";
    return {0, {}, count + "/" + count + " addresses " + done + ".\n"};
}

// Removes the session's table (whether it exists or not) in front of `then`, in one transaction.
std::string withoutTheSessionTable(std::string_view then) {
    // Deleting a missing table would fail the whole transaction, while adding an existing one does
    // nothing; the add in front therefore makes the delete succeed in either case.
    return "add table " + std::string(familyTable) + "\ndelete table " + std::string(familyTable) + "\n" + std::string(then);
}

ProgramRun loadAnchor(const PfctlCommand& command, Nftables& nftables) {
    auto text = readFile(command.file, maximumRulesFileBytes, "pfctl: cannot open the file " + command.file);
    if (!text) return std::move(text).error();
    // Checked before the text is joined to the lines that clear the table, so a refused file
    // leaves the loaded anchor in place.
    if (!anchorRulesStayInside(*text)) return refused("pfctl: " + command.file + ": statements outside the session anchor");
    // Loading replaces the whole anchor, its tables included: what an earlier
    // load or a table update left is gone in the same transaction as the new
    // rules arrive, so no packet sees the anchor half replaced.
    const Nftables::Outcome loaded = nftables.run(withoutTheSessionTable(*text));
    if (!loaded.applied) return refused("pfctl: " + command.file + ": " + firstLine(loaded.error));
    return {0, {}, {}};
}

ProgramRun flushAnchor(Nftables& nftables) {
    // With nothing behind them, the two clearing lines are the whole transaction. The answer is
    // the same whether there was a table or not.
    const Nftables::Outcome flushed = nftables.run(withoutTheSessionTable(""));
    if (!flushed.applied) return refused("pfctl: " + firstLine(flushed.error));
    return {0, {}, "rules cleared\nnat cleared\n0 tables deleted.\n"};
}

ProgramRun showListing(const PfctlCommand& command, Nftables& nftables) {
    // Answered without asking the packet filter, so this form succeeds even where the filter
    // cannot be read.
    if (command.kind == PfctlCommand::Kind::showTables && !command.anchored) return {0, {}, {}};
    auto listing = sessionTableListing(nftables);
    if (!listing) return std::move(listing).error();
    switch (command.kind) {
        case PfctlCommand::Kind::showRules: return {0, chainRules(*listing, "filter"), {}};
        case PfctlCommand::Kind::showNAT: return {0, chainRules(*listing, "nat"), {}};
        // Reached for showTables with an anchor: pfctl() sends the other kinds elsewhere.
        default: {
            std::string out;
            for (const std::string& name : setNames(*listing)) out += name + "\n";
            return {0, out, {}};
        }
    }
}

}  // namespace

bool isDottedQuad(std::string_view text) {
    int octets = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view octet = text.substr(start, dot - start);
        // At most three digits also keeps `value` at 999 or less, so the sum below cannot
        // overflow. A lone "0" is allowed, "02" is not.
        if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet[0] == '0')) return false;
        int value = 0;
        for (char c : octet) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++octets;
        if (dot == text.size()) return octets == 4;
        if (octets == 4) return false;
        start = dot + 1;
    }
}

// The name is later written unquoted into nftables commands, so letters, digits and underscores
// are all it may hold: a space, brace or semicolon would change the command. The ranges are
// spelled out to stay independent of the locale.
bool isTableName(std::string_view text) {
    if (text.empty() || text.size() > 31) return false;
    if (!((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The first loop collects the options in any order, and the forms are then tried in turn: -T, -F,
// -f and last the listings. -T has to come before -f, because a table change names its address
// file with -f too. Each form refuses options that are not its own, so none is silently ignored.
Result<PfctlCommand, std::string> parsePfctlArguments(const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> values;
    bool rules = false;
    bool nat = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "-sr" || option == "-sn") {
            bool& seen = option == "-sr" ? rules : nat;
            if (seen) return fail("pfctl: option " + option + " given twice");
            seen = true;
            continue;
        }
        if (option != "-a" && option != "-f" && option != "-t" && option != "-T" && option != "-F" && option != "-s")
            return fail("pfctl: unknown option " + option);
        // An empty value is none: "-f ''" names no file to read.
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) return fail("pfctl: option " + option + " needs a value");
        // The next argument is taken as the value whatever it looks like: in "-a -f" the anchor is
        // "-f". emplace does not overwrite, so a repeated option is noticed here.
        if (!values.emplace(option, arguments[++i]).second) return fail("pfctl: option " + option + " given twice");
    }
    const auto given = [&](const char* option) { return values.contains(option); };
    // An absent option reads as empty text, so -T without -t is refused as an invalid table name.
    const auto value = [&](const char* option) { return given(option) ? values.at(option) : std::string(); };
    const auto onlyThese = [&](std::initializer_list<const char*> allowed) {
        for (const auto& [option, ignored] : values)
            if (std::find_if(allowed.begin(), allowed.end(), [&](const char* a) { return option == a; }) == allowed.end())
                return false;
        return true;
    };
    const std::string unsupported = "pfctl: unsupported option";

    PfctlCommand command;
    command.anchored = given("-a");
    if (command.anchored && value("-a") != sessionAnchor) return fail("pfctl: anchor " + value("-a") + " is not the session anchor");

    if (given("-T")) {
        command.table = value("-t");
        command.operation = value("-T");
        if (!isTableName(command.table)) return fail("pfctl: invalid table name");
        if (rules || nat || !onlyThese({"-a", "-t", "-T", "-f"})) return fail(unsupported);
        if (command.operation == "show") {
            // Showing reads no address file. It returns before the anchor is required, so
            // showTable deals with the form without one.
            if (given("-f")) return fail(unsupported);
            command.kind = PfctlCommand::Kind::showTable;
            return command;
        }
        if (command.operation != "add" && command.operation != "delete" && command.operation != "replace")
            return fail("pfctl: unsupported table command " + command.operation);
        if (!command.anchored) return fail("pfctl: only tables of the session anchor are supported");
        if (!given("-f")) return fail("pfctl: cannot read the address file");
        command.kind = PfctlCommand::Kind::changeTable;
        command.file = value("-f");
        return command;
    }
    if (given("-F")) {
        if (!command.anchored || value("-F") != "all") return fail("pfctl: only '-a anchor -F all' is supported");
        if (rules || nat || !onlyThese({"-a", "-F"})) return fail(unsupported);
        command.kind = PfctlCommand::Kind::flushAnchor;
        return command;
    }
    if (given("-f")) {
        if (!command.anchored) return fail("pfctl: rules load only into the session anchor");
        if (rules || nat || !onlyThese({"-a", "-f"})) return fail(unsupported);
        command.kind = PfctlCommand::Kind::loadAnchor;
        command.file = value("-f");
        return command;
    }
    // Exactly one listing may be asked for: an empty command line counts 0 and "-sr -sn" counts 2,
    // and both are refused. A -t without -T fails here as well.
    if (!onlyThese({"-a", "-s"}) || static_cast<int>(rules) + static_cast<int>(nat) + static_cast<int>(given("-s")) != 1)
        return fail(unsupported);
    if (rules || nat) {
        // Rules are listed for the anchor alone, whereas the two -s forms below also work without
        // -a.
        if (!command.anchored) return fail(unsupported);
        command.kind = rules ? PfctlCommand::Kind::showRules : PfctlCommand::Kind::showNAT;
        return command;
    }
    if (value("-s") == "Tables") {
        command.kind = PfctlCommand::Kind::showTables;
        return command;
    }
    if (value("-s") == "Anchors") {
        command.kind = PfctlCommand::Kind::showAnchors;
        return command;
    }
    return fail(unsupported);
}

Result<std::vector<std::string>, std::string> parseTableFile(std::string_view text) {
    std::vector<std::string> addresses;
    for (std::string_view line : lines(text)) {
        if (isBlankOrComment(line)) continue;
        const std::string_view address = trimmed(line);
        if (!isDottedQuad(address)) return fail("pfctl: " + std::string(address) + ": invalid address");
        addresses.emplace_back(address);
    }
    return addresses;
}

bool anchorRulesStayInside(std::string_view text) {
    static constexpr std::string_view verbs[] = {"add ", "flush ", "delete "};
    static constexpr std::string_view objects[] = {"table ", "set ", "chain ", "rule ", "element "};
    for (std::string_view line : lines(text)) {
        if (isBlankOrComment(line)) continue;
        // The line is not trimmed, so an indented statement is refused.
        std::string_view rest = line;
        // The words end in a space, so "add " does not match "address". A match is removed from
        // `rest`, which lets the next call look at what follows it.
        const auto take = [&](std::span<const std::string_view> words) {
            for (std::string_view word : words)
                if (rest.starts_with(word)) {
                    rest.remove_prefix(word.size());
                    return true;
                }
            return false;
        };
        if (!take(verbs) || !take(objects) || !rest.starts_with(familyTable)) return false;
        rest.remove_prefix(familyTable.size());
        // Without this, "inet vesk2" would pass, as it begins with the same letters.
        if (!rest.empty() && rest[0] != ' ') return false;
        // One statement: nothing after a ";" outside braces and quotes, and every block closed.
        int depth = 0;
        bool quoted = false;
        for (char c : rest) {
            // Flipped before the test below, so the closing quote ends the quoted part. Braces,
            // semicolons and "#" within quotes are plain text.
            if (c == '"') quoted = !quoted;
            if (quoted) continue;
            if (c == '{') ++depth;
            if (c == '}' && --depth < 0) return false;
            // "add set inet vesk a { type ipv4_addr; size 3; }" passes, its semicolons being at
            // depth 1; "add table inet vesk; flush ruleset" is refused at depth 0.
            if (c == ';' && depth == 0) return false;
            // The rest of the line is a comment, whose braces and quotes do not count.
            if (c == '#' && depth == 0) break;
        }
        if (depth != 0 || quoted) return false;
    }
    return true;
}

std::string tableChangeCommands(std::string_view table, std::string_view operation,
                                const std::vector<std::string>& addresses, bool createMissing) {
    const std::string set = std::string(familyTable) + " " + std::string(table);
    // Each address once: a second deletion of one would find it gone.
    std::vector<std::string> unique = addresses;
    std::sort(unique.begin(), unique.end());
    // std::unique drops neighbours alone, hence the sort before it.
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    const std::string elements = "{ " + joined(unique, ", ") + " }";
    std::string text;
    // These lines come first because the flush and the element commands need the set to exist;
    // adding what is already there leaves its addresses alone.
    if (createMissing) {
        text += "add table " + std::string(familyTable) + "\n";
        text += "add set " + set + " { type ipv4_addr; }\n";
    }
    if (operation == "replace") text += "flush set " + set + "\n";
    // With no addresses there is no element command, so "replace" is left with its flush and
    // empties the set.
    if (!addresses.empty()) {
        text += "add element " + set + " " + elements + "\n";
        // Deleting an address the table lacks is no error in pfctl: each is
        // added first, so that the deletion finds it, in the same transaction.
        if (operation == "delete") text += "delete element " + set + " " + elements + "\n";
    }
    return text;
}

// A command line that does not parse is refused before the packet filter is asked anything.
ProgramRun pfctl(const std::vector<std::string>& arguments, Nftables& nftables) {
    auto command = parsePfctlArguments(arguments);
    if (!command) return refused(command.error());
    switch (command->kind) {
        case PfctlCommand::Kind::loadAnchor: return loadAnchor(*command, nftables);
        case PfctlCommand::Kind::flushAnchor: return flushAnchor(nftables);
        case PfctlCommand::Kind::showTable: return showTable(*command, nftables);
        case PfctlCommand::Kind::changeTable: return changeTable(*command, nftables);
        // Answers with an empty list and success, without a call to nftables.
        case PfctlCommand::Kind::showAnchors: return {0, {}, {}};
        default: return showListing(*command, nftables);
    }
}

}  // namespace vesk::linux_runtime
