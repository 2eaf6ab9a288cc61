/*
 * Turns the process arguments into a Configuration, a help request or an invalidArgument error,
 * and builds the usage text. parseCommandLine starts from the built-in defaults and applies the
 * options one after another to a single Configuration, so the effect of a list option can depend
 * on what stands before it. The helpers in the anonymous namespace check numbers, the anchor, the
 * policy identity and service tables; addresses, names, suffixes, CIDRs and file paths are stored
 * as typed. Conditions that involve two options are tested after the loop, so they hold in
 * whatever order the options come.
 */
#include "dns-gate/daemon/CommandLine.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dns-gate/daemon/BuiltInDefaults.hpp"
#include "dns-gate/daemon/GateTexts.hpp"

namespace vesk::dnsgate {

namespace {

// Plain range comparisons do not depend on the locale and, unlike isalpha, are defined for
// negative char values, so bytes above 127 are simply refused.
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerLetterOrDigitOrHyphen(char c) { return (c >= 'a' && c <= 'z') || isASCIIDigit(c) || c == '-'; }

// A decimal integer of type T with an optional leading sign ("-" only where
// allowSign), nothing else, within T's range.
template <typename T>
std::optional<T> parseDecimal(std::string_view text, bool allowMinus) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (allowMinus && text.front() == '-'))) {
        // Read the sign before remove_prefix drops it; from_chars takes no "+", so that sign must
        // be gone before parsing.
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches a lone sign as well as empty text.
    if (text.empty()) return std::nullopt;
    // from_chars would take a "-" itself for a signed type, so without this check "+-5" would pass
    // as -5.
    for (char c : text) {
        if (!isASCIIDigit(c)) return std::nullopt;
    }
    if (negative) {
        // Parse the sign together with the digits so the minimum value fits.
        std::string signedText = "-" + std::string(text);
        T value{};
        auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
        if (ec != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
        return value;
    }
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value outside T ends here through ec: "65536" as uint16_t is an error, not 0. Leading
    // zeros are harmless, so "0300" gives 300.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The type sets the upper bound of 65535, which leaves only 0 to refuse here. "+5353" is accepted,
// "-1" is not.
std::optional<std::uint16_t> parsePort(std::string_view text) {
    auto port = parseDecimal<std::uint16_t>(text, false);
    if (!port || *port == 0) return std::nullopt;
    return port;
}

// Checks the pieces between slashes, none of which may be empty. For "com.apple/vesk" the slash is
// at 9, so the second piece starts at 10. A trailing slash leaves start at the end of the text,
// where substr gives an empty piece and the path is refused; a leading or double slash fails the
// same way.
bool isAnchorPath(std::string_view text) {
    std::size_t start = 0;
    while (true) {
        std::size_t slash = text.find('/', start);
        std::string_view piece = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty()) return false;
        for (char c : piece) {
            if (!isASCIILetter(c) && !isASCIIDigit(c) && c != '-' && c != '.' && c != '_') return false;
        }
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Accepts 1 to 192 characters; the text is kept exactly as given, without case folding.
bool isPolicyIdentifier(std::string_view text) {
    if (text.empty() || text.size() > 192) return false;
    for (char c : text) {
        if (!isASCIILetter(c) && !isASCIIDigit(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
    }
    return true;
}

// Lowercase labels of letters, digits and "-", at least two joined by ".".
bool isServiceName(std::string_view text) {
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        std::string_view label = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty()) return false;
        for (char c : label) {
            if (!isLowerLetterOrDigitOrHyphen(c)) return false;
        }
        ++labels;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // "example" passes the loop but has only one label, so it is refused here; "api.example.com"
    // has three.
    return labels >= 2;
}

// The empty test must come first, because front() on an empty view is undefined. Only the tables
// of --service-table go through this check; the value of --table does not.
bool isPFTableName(std::string_view text) {
    if (text.empty() || text.size() > 31 || !isASCIILetter(text.front())) return false;
    for (char c : text) {
        if (!isASCIILetter(c) && !isASCIIDigit(c) && c != '_') return false;
    }
    return true;
}

RuntimeError invalid(std::string message) { return RuntimeError::invalidArgument(std::move(message)); }

}  // namespace

// Each pass takes one flag, or one option together with its value by advancing i a second time.
// For options holding a single value the last one on the line wins; list options add to what is
// there, apart from the resets below.
CommandLineOutcome parseCommandLine(const std::vector<std::string>& arguments) {
    Configuration config = Configuration::builtInDefaults();
    // Kept unchanged to tell, at --upstream-address, whether the list still equals the default.
    const std::vector<std::string> defaultUpstreams = Configuration::defaultUpstreamAddresses();

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];

        // Flags without a value.
        if (option == "-h" || option == "--help") return HelpRequested{};
        if (option == "--allow-cname-chain") {
            config.allowsAnyCNAMEFollowUp = true;
            continue;
        }
        if (option == "--allow-any-query") {
            // Drops the built-in names and whatever was gathered so far, but leaves the IPv4 CIDRs
            // alone. Nothing later on the line sets allowsAnyQuery back to false.
            config.allowedNames.clear();
            config.allowedQuerySuffixes.clear();
            config.allowedCNAMESuffixes.clear();
            config.allowsAnyQuery = true;
            continue;
        }
        if (option == "--reject-nonmatching-ipv4") {
            config.rejectNonmatchingIPv4 = true;
            continue;
        }
        if (option == "--log-to-table-channel") {
            config.logToTableChannel = true;
            continue;
        }

        // Must agree with the branches below: an option listed here without a branch would be
        // accepted and its value dropped, and a branch whose option is not listed could never be
        // reached.
        static constexpr std::string_view kValueOptions[] = {
            "--listen-address", "--listen-port", "--upstream-address", "--upstream-port",
            "--table", "--pfctl", "--table-channel", "--pf-anchor", "--policy-id", "--log", "--max-ttl",
            "--max-table-addresses", "--mode",
            "--allow", "--allow-query-suffix", "--allow-cname-suffix", "--allow-ipv4-cidr",
            "--service-table",
        };
        bool takesValue = false;
        for (std::string_view known : kValueOptions) takesValue = takesValue || known == option;
        // Tested before the missing value, so an unknown option at the end of the line is reported
        // as unknown.
        if (!takesValue) return invalid(std::string(texts::kUnknownArgumentPrefix) + option);
        if (i + 1 >= arguments.size()) return invalid(std::string(texts::kMissingValuePrefix) + option);
        // The next argument is taken whatever it looks like, so "--table --mode" names a table
        // "--mode" and does not start a new option.
        const std::string& value = arguments[++i];

        if (option == "--listen-address") {
            config.listenAddress = value;
        } else if (option == "--listen-port" || option == "--upstream-port") {
            auto port = parsePort(value);
            if (!port) return invalid(option + std::string(texts::kMustBePortSuffix));
            (option == "--listen-port" ? config.listenPort : config.upstreamPort) = *port;
        } else if (option == "--upstream-address") {
            if (config.upstreamAddresses == defaultUpstreams) {
                config.upstreamAddresses = {value};
            } else {
                config.upstreamAddresses.push_back(value);
            }
        } else if (option == "--table") {
            config.tableName = value;
        } else if (option == "--pfctl") {
            config.pfctlPath = value;
        } else if (option == "--table-channel") {
            // A descriptor the gate inherited: 0 to 2 are its standard streams.
            auto descriptor = parseDecimal<int>(value, false);
            // front() is reached only after a successful parse, which implies a non-empty value.
            // parseDecimal strips a "+", so it has to be refused separately here, unlike for
            // ports.
            if (!descriptor || *descriptor < 3 || value.front() == '+') return invalid(std::string(texts::kBadTableChannel));
            config.tableChannel = *descriptor;
        } else if (option == "--pf-anchor") {
            if (!isAnchorPath(value)) return invalid(std::string(texts::kBadAnchor));
            config.pfAnchor = value;
        } else if (option == "--policy-id") {
            if (!isPolicyIdentifier(value)) return invalid(std::string(texts::kBadPolicyIdentifier));
            config.policyIdentity = value;
        } else if (option == "--log") {
            config.logPath = value;
        } else if (option == "--max-ttl") {
            // A minus is allowed through so that "-5" parses and then fails the range test; "soon"
            // fails the parse, and both give the same message.
            auto seconds = parseDecimal<std::int64_t>(value, true);
            if (!seconds || *seconds <= 0) return invalid(std::string(texts::kBadMaxTTL));
            config.maxTTLSeconds = *seconds;
        } else if (option == "--max-table-addresses") {
            // With no minus allowed, "-1" is refused and cannot wrap to a huge unsigned count.
            auto addresses = parseDecimal<std::size_t>(value, false);
            if (!addresses || *addresses == 0) return invalid(std::string(texts::kBadMaxTableAddresses));
            config.maxTableAddresses = *addresses;
        } else if (option == "--mode") {
            auto mode = gateModeFromText(value);
            if (!mode) return invalid(std::string(texts::kBadMode));
            config.mode = *mode;
        } else if (option == "--allow") {
            config.allowedNames.push_back(value);
        } else if (option == "--allow-query-suffix") {
            // The first query suffix replaces the built-in exact names and CNAME
            // domains, and whatever was added to them earlier on the line.
            if (config.allowedQuerySuffixes.empty()) {
                config.allowedNames.clear();
                config.allowedCNAMESuffixes.clear();
            }
            // The list is no longer empty from here on, so a second suffix clears nothing and
            // names added between the two suffixes stay.
            config.allowedQuerySuffixes.push_back(value);
        } else if (option == "--allow-cname-suffix") {
            config.allowedCNAMESuffixes.push_back(value);
        } else if (option == "--allow-ipv4-cidr") {
            config.allowedIPv4CIDRs.push_back(value);
        } else if (option == "--service-table") {
            // Splits at the first "=", so "api.example.com=web=2" yields the table "web=2", which
            // isPFTableName refuses.
            std::size_t equals = value.find('=');
            if (equals == std::string::npos) return invalid(std::string(texts::kBadServiceTable));
            std::string service = value.substr(0, equals);
            std::string table = value.substr(equals + 1);
            if (!isServiceName(service) || !isPFTableName(table)) {
                return invalid(std::string(texts::kBadServiceTable));
            }
            // The first mapping of a service creates its entry; repeating the service appends a
            // further table in command-line order.
            config.serviceTableMappings[service].push_back(table);
        }
    }
    // Waits until all options are read, so --log-to-table-channel may come before the
    // --table-channel it needs.
    if (config.logToTableChannel && !config.tableChannel) return invalid(std::string(texts::kLogChannelWithoutChannel));
    if (config.logToTableChannel && config.logPath) return invalid(std::string(texts::kTwoLogs));
    return config;
}

// The defaults shown are taken from the constants, so changing one of them changes this text and
// breaks the literal copy in the unit test.
std::string usageText() {
    std::string text;
    text += "Usage: vesk-restricted-dns-gate [options]\n";
    text += "  --listen-address <IPv4>   Gateway address to bind (default: ";
    text += defaults::kListenAddress;
    text += ")\n";
    text += "  --upstream-address <IPv4> Trusted upstream resolver (default: ";
    text += defaults::kUpstreamResolver;
    text += ")\n";
    text += "  --table <name>            PF table to replace (default: ";
    text += defaults::kTableName;
    text += ")\n";
    text += "  --pf-anchor <path>        PF anchor owning the table (optional)\n";
    text += "  --table-channel <fd>      Ask the root side on this inherited socket for table updates, not pfctl\n";
    text += "  --policy-id <id>          Sealed policy identity recorded with CNAME authority\n";
    text += "  --mode <mode>             enforcement (default) or observation\n";
    text += "  --log <path>              Append request decisions to this log file\n";
    text += "  --allow <hostname>        Add a permitted exact hostname\n";
    text += "  --allow-query-suffix <s>  Permit queries below suffix s\n";
    text += "  --allow-cname-suffix <s>  Permit CNAME targets below suffix s\n";
    text += "  --allow-cname-chain       Permit only response-derived CNAME follow-ups\n";
    text += "  --allow-ipv4-cidr <CIDR>  Limit published A records to selected IPv4 CIDRs\n";
    text += "  --service-table <name=table> Publish permitted DNS answers only to this port-specific PF table\n";
    text += "  --allow-any-query          Permit DNS names, while still enforcing A-record CIDRs\n";
    text += "  --reject-nonmatching-ipv4  Refuse a response containing an out-of-scope A record\n";
    text += "  --max-ttl <seconds>       Cap A-record freshness metadata (default: ";
    text += std::to_string(defaults::kMaxTTLSeconds);
    text += ")";
    return text;
}

}  // namespace vesk::dnsgate
