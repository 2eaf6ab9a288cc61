// The dry run and the preview shell on the command line. Both work on
// built-in sample data only: no channel, override or other outside text
// reaches the PF ruleset text, and nothing on this machine is touched.

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>

#include "Subcommands.hpp"
#include "VeskCore/dry-run/DryRunEngine.hpp"
#include "VeskCore/dry-run/PreviewShell.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::tools {

namespace {

enum class Format { text, json };

// The fixture is optional so that "not given" stays distinct from every real fixture: parse
// refuses a preview without one, and the dry run leaves it empty and never reads it.
struct Options {
    Format format = Format::text;
    std::optional<ObservedStateFixtureID> fixture;
    std::string sessionID = "preview-session";
    std::string requestID = "preview-request";
};

// The separator goes before each name but the first, so the same join serves the comma list in a
// refusal and the "|" list in the usage text.
std::string fixtureNames(std::string_view separator) {
    std::string names;
    for (const auto fixture : allCases<ObservedStateFixtureID>())
        names += (names.empty() ? "" : std::string(separator)) + std::string(rawValue(fixture));
    return names;
}

// Each option at most once, each with its value; the preview's own options
// only where `previewOptions` is set. A refusal names the word that is wrong.
Result<Options, std::string> parse(const std::vector<std::string>& arguments, bool previewOptions) {
    Options options;
    std::vector<std::string> seen;
    // Index 0 holds the subcommand's own name, so the name and value pairs start at 1. For
    // {"dry-run", "--format", "json"} the name is at 1, the value at 2, and the loop ends at 3.
    for (std::size_t i = 1; i < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        const bool known = name == "--format" || (previewOptions && (name == "--fixture" || name == "--session-id" ||
                                                                     name == "--request-id"));
        if (!known) return fail("unknown argument " + quoted(name));
        // This comes before the check for a value, so "--format text --format" is refused as given
        // twice and not for its missing value.
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) return fail(name + " is given twice");
        seen.push_back(name);
        if (i + 1 >= arguments.size()) return fail(name + " needs a value");
        // The word after an option is its value whatever it looks like: in "--session-id --format
        // json" the session id is "--format", and "json" is then refused as an unknown argument.
        const std::string& value = arguments[i + 1];
        if (name == "--format") {
            if (value == "text")
                options.format = Format::text;
            else if (value == "json")
                options.format = Format::json;
            else
                return fail("--format takes text or json, not " + quoted(value));
        } else if (name == "--fixture") {
            options.fixture = enumFromRaw<ObservedStateFixtureID>(value);
            if (!options.fixture) return fail(quoted(value) + " is not a fixture (" + fixtureNames(", ") + ")");
        } else if (name == "--session-id") {
            options.sessionID = value;
        } else {
            // Only --request-id can arrive here, since the check at the top of the loop has let no
            // other name through. A new option needs both a place in that check and a branch
            // before this one.
            options.requestID = value;
        }
    }
    // Checked after the loop, so a wrong word is reported ahead of a missing fixture. It is also
    // what lets runPreviewShell dereference the fixture without a test of its own.
    if (previewOptions && !options.fixture) return fail(std::string("--fixture is required"));
    return options;
}

std::string describe(const RuntimeCollectionError& error) {
    return std::string(rawValue(error.kind)) + ": " + error.subject;
}
std::string describe(const ObservedStateAdapterError& error) { return std::string(rawValue(error)); }
std::string describe(const json::EncodeError& error) { return error.path + ": " + error.message; }
// A stage's failure is a variant of error types; the visit picks the overload for the one it
// holds. Each error type in such a variant therefore needs a describe overload that this template
// can find.
template <class... E>
std::string describe(const std::variant<E...>& failure) {
    return std::visit([](const auto& error) { return describe(error); }, failure);
}

// Blank lines are indented too, and a last line without a line break gains one. Text that already
// ends in a line break gets no extra empty line, so the caller adds its own where a gap is wanted.
void indented(std::ostream& out, const std::string& text, std::string_view indent) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out << indent << line << '\n';
}

std::string renderDryRun(const DryRunReport& report) {
    std::ostringstream out;
    const auto& plan = report.enforcementPlan;
    out << "VESK dry run: a controlled session simulated on built-in sample data; nothing on this machine was "
           "touched\n\n";
    out << "session: " << DryRunSample::sessionID << " on " << plan.controlledInterfaceName << ", subnet "
        << plan.sessionSubnetCIDR << '\n';
    out << "profile: " << report.profile.id << " (" << report.profile.name << ")\n";
    out << "policy hash: " << report.policyHash << "\n\n";

    out << "observations:\n";
    // The observations are scanned once per plane instead of being grouped first, so a plane
    // without any still gets its heading, followed by "none", and the order within a plane is that
    // of the report.
    for (const auto plane : allCases<PolicyPlane>()) {
        out << "  " << rawValue(plane) << ":\n";
        bool any = false;
        for (const auto& o : report.observations) {
            if (o.policyPlane != plane) continue;
            any = true;
            out << "    " << o.originalHostname << ' ' << rawValue(o.applicableProtocol) << " via " << o.resolverSource
                << (o.acceptedByRestrictedResolver ? ", accepted:" : ", not accepted:");
            for (const auto& address : o.addresses) out << ' ' << address.value;
            out << '\n';
        }
        if (!any) out << "    none\n";
    }
    out << "destinations:\n";
    // The loop goes over pointers because the heading is chosen by which list this is. Comparing
    // addresses keeps the two headings apart even when both lists hold the same destinations or
    // are both empty.
    for (const auto* list : {&plan.allowedDestinations, &plan.macControlPlaneDestinations}) {
        out << "  " << (list == &plan.allowedDestinations ? "downstream_device" : "mac_control_plane") << ":\n";
        for (const auto& d : *list)
            out << "    " << d.address.value << ' ' << rawValue(d.networkProtocol) << '/' << d.port << ' ' << d.hostname
                << (d.restrictedResolverBindingHash ? " (bound to the restricted resolver)" : "") << '\n';
        if (list->empty()) out << "    none\n";
    }
    out << "service allowlist hash: " << report.serviceAllowlistHash << "\n\n";

    out << "snapshot hash: " << report.snapshotHash << '\n';
    out << "rollback plan: " << report.rollbackPlan.planID << '\n';
    out << "pf anchor fidelity: " << rawValue(report.pfAnchorFidelity.verdict) << '\n';
    out << "pf runtime restoration boundary: " << rawValue(report.pfRuntimeRestorationBoundary.verdict) << "\n\n";

    out << "pf ruleset (built, never loaded):\n";
    indented(out, plan.pfRules, "    ");
    out << '\n';

    out << "audit chain:\n";
    // Only the first 16 characters of each event hash are shown, to keep an event on one line; the
    // final session hash below is printed whole.
    for (const auto& e : report.auditChain.events)
        out << "  " << e.eventIndex << ' ' << formatInternetDateTime(e.timestamp) << ' ' << rawValue(e.type) << ' '
            << e.actor << ' ' << e.eventHash.substr(0, 16) << '\n';
    // A validation that ends in an error counts as false, so INVALID covers both a broken chain
    // and one that could not be validated. The process's exit status is taken from the acceptance
    // checks, not from this line.
    const bool valid = report.auditChain.validate().valueOr(false);
    out << "  " << (valid ? "valid" : "INVALID") << '\n';
    out << "  final session hash: " << report.auditChain.finalSessionHash << "\n\n";

    out << "acceptance checks:\n";
    int passed = 0, total = 0;
    // The checks are read through their JSON form, so the names printed are the encoded ones and a
    // check added to the type appears here, and in the total, without a change. This relies on the
    // type encoding as an object whose members are all booleans.
    const auto checks = json::toValue(report.acceptance);
    for (const auto& [name, check] : *checks->asObject()) {
        const bool ok = *check.asBool();
        passed += ok;
        ++total;
        out << "  " << name << ": " << (ok ? "pass" : "FAIL") << '\n';
    }
    out << "\npassed: " << passed << " of " << total << " checks\n";
    return out.str();
}

// The preview's text with the caller's session id escaped where the text
// shows it, so that no character of it starts a line of its own. The state
// keeps the id as given: its hashes are those of the JSON form.
std::string withSessionIDEscaped(std::string text, const std::string& sessionID) {
    // The line breaks at both ends make the search match the whole line, not a piece of other
    // text. The id is looked for as given: one made of "a", a line break and "b" is found across
    // both lines and put back as one.
    const std::string shown = "\n- session_id: " + sessionID + "\n";
    const std::size_t at = text.find(shown);
    if (at != std::string::npos) text.replace(at, shown.size(), "\n- session_id: " + unicode::escapedForTerminal(sessionID) + "\n");
    return text;
}

}  // namespace

std::string dryRunUsage() {
    return "vesk-core dry-run [--format text|json]\n"
           "  simulates a controlled session on built-in sample data; exit 0 when every check passed,\n"
           "  1 when one failed, 2 for bad arguments or a failing stage\n";
}

// The fixture names come from the enumeration, so this text and the refusal of an unknown fixture
// list the same names.
std::string previewShellUsage() {
    return "vesk-core preview-shell --fixture " + fixtureNames("|") +
           "\n"
           "                        [--session-id S] [--request-id R] [--format text|json]\n"
           "  the non-live preview of a session for an observed-state fixture\n";
}

// The arguments choose only the output form; none of them reaches the engine. Every path that
// returns 2 writes to standard error alone, so standard output holds a whole report or nothing.
int runDryRun(const std::vector<std::string>& arguments) {
    const auto options = parse(arguments, false);
    if (!options) return refuse("dry-run", options.error(), dryRunUsage());
    const auto report = DryRunEngine::run(std::nullopt, {});
    if (!report) {
        std::cerr << "vesk-core: the dry run failed: " << describe(report.error()) << '\n';
        return 2;
    }
    if (options->format == Format::json) {
        // The report is encoded completely before any of it is printed, so a failed encoding
        // leaves no partial document behind.
        const auto text = json::encode(*report, json::stableForm);
        if (!text) {
            std::cerr << "vesk-core: the report could not be written: " << describe(text.error()) << '\n';
            return 2;
        }
        std::cout << *text << '\n';
    } else {
        std::cout << renderDryRun(*report);
    }
    // A failed check still prints the full report. Status 1 thus means that a report exists and
    // says what failed, while 2 means that there is none.
    return report->acceptance.passed() ? 0 : 1;
}

// Follows the same steps as runDryRun, but a preview has no checks to fail, so the status is 0 or
// 2 and never 1.
int runPreviewShell(const std::vector<std::string>& arguments) {
    const auto options = parse(arguments, true);
    if (!options) return refuse("preview-shell", options.error(), previewShellUsage());
    const auto state = PreviewShellBuilder::makeState(*options->fixture, options->sessionID, options->requestID);
    if (!state) {
        std::cerr << "vesk-core: the preview could not be built: " << describe(state.error()) << '\n';
        return 2;
    }
    if (options->format == Format::json) {
        const auto text = json::encode(*state, json::stableForm);
        if (!text) {
            std::cerr << "vesk-core: the preview could not be written: " << describe(text.error()) << '\n';
            return 2;
        }
        std::cout << *text << '\n';
    } else {
        // Only the text form needs the escaping, as its lines are what a reader goes by. It is
        // applied to the rendered text and not to the id handed to makeState, which would change
        // the hashes.
        std::cout << withSessionIDEscaped(PreviewShellRenderer::render(*state), options->sessionID) << '\n';
    }
    return 0;
}

}  // namespace vesk::tools
