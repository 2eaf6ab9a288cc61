// The dry run and the preview shell on the command line. Both work on
// built-in sample data only: no channel, override or other outside text
// reaches the PF ruleset text, and nothing on this machine is touched.

#include <iostream>
#include <optional>
#include <sstream>

#include "Subcommands.hpp"
#include "VeskCore/dry-run/DryRunEngine.hpp"
#include "VeskCore/dry-run/PreviewShell.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"

namespace vesk::tools {

namespace {

enum class Format { text, json };

struct Options {
    Format format = Format::text;
    std::optional<std::string> fixture;
    std::string sessionID = "preview-session";
    std::string requestID = "preview-request";
};

// Each option at most once, each with its value; the preview's own options
// only where `previewOptions` is set.
std::optional<Options> parse(const std::vector<std::string>& arguments, bool previewOptions) {
    Options options;
    std::vector<std::string> seen;
    for (std::size_t i = 1; i < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        if (i + 1 >= arguments.size()) return std::nullopt;
        for (const auto& earlier : seen)
            if (earlier == name) return std::nullopt;
        seen.push_back(name);
        const std::string& value = arguments[i + 1];
        if (name == "--format") {
            if (value == "text")
                options.format = Format::text;
            else if (value == "json")
                options.format = Format::json;
            else
                return std::nullopt;
        } else if (previewOptions && name == "--fixture") {
            options.fixture = value;
        } else if (previewOptions && name == "--session-id") {
            options.sessionID = value;
        } else if (previewOptions && name == "--request-id") {
            options.requestID = value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

std::string describe(const RuntimeCollectionError& error) {
    return std::string(rawValue(error.kind)) + ": " + error.subject;
}
std::string describe(const ObservedStateAdapterError& error) { return std::string(rawValue(error)); }
std::string describe(const json::EncodeError& error) { return error.path + ": " + error.message; }
template <class... E>
std::string describe(const std::variant<E...>& failure) {
    return std::visit([](const auto& error) { return describe(error); }, failure);
}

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
    for (const auto& e : report.auditChain.events)
        out << "  " << e.eventIndex << ' ' << formatInternetDateTime(e.timestamp) << ' ' << rawValue(e.type) << ' '
            << e.actor << ' ' << e.eventHash.substr(0, 16) << '\n';
    const bool valid = report.auditChain.validate().valueOr(false);
    out << "  " << (valid ? "valid" : "INVALID") << '\n';
    out << "  final session hash: " << report.auditChain.finalSessionHash << "\n\n";

    out << "acceptance checks:\n";
    int passed = 0, total = 0;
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

}  // namespace

int runDryRun(const std::vector<std::string>& arguments) {
    const auto options = parse(arguments, false);
    if (!options) {
        std::cerr << dryRunUsage;
        return 2;
    }
    const auto report = DryRunEngine::run(std::nullopt, {});
    if (!report) {
        std::cerr << "vesk-core: the dry run failed: " << describe(report.error()) << '\n';
        return 2;
    }
    if (options->format == Format::json) {
        const auto text = json::encode(*report, json::stableForm);
        if (!text) {
            std::cerr << "vesk-core: the report could not be written: " << describe(text.error()) << '\n';
            return 2;
        }
        std::cout << *text << '\n';
    } else {
        std::cout << renderDryRun(*report);
    }
    return report->acceptance.passed() ? 0 : 1;
}

int runPreviewShell(const std::vector<std::string>& arguments) {
    const auto options = parse(arguments, true);
    const auto fixture =
        options && options->fixture ? enumFromRaw<ObservedStateFixtureID>(*options->fixture) : std::nullopt;
    if (!fixture) {
        std::cerr << previewShellUsage;
        return 2;
    }
    const auto state = PreviewShellBuilder::makeState(*fixture, options->sessionID, options->requestID);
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
        std::cout << PreviewShellRenderer::render(*state) << '\n';
    }
    return 0;
}

}  // namespace vesk::tools
