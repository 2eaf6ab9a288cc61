#include <cstdio>
#include <iostream>

#include "Subcommands.hpp"
#include "VeskCore/evidence/ImportedEvidenceDecisionPreviewCommand.hpp"

namespace vesk::tools {

namespace {

using Command = ImportedEvidenceDecisionPreviewCommand;

// Why the command's one grammar does not take these arguments: the first
// word out of place, for the person at the terminal.
std::string whyNotTaken(const std::vector<std::string>& arguments) {
    const auto at = [&](std::size_t i) { return i < arguments.size() ? quoted(arguments[i]) : std::string("nothing"); };
    if (arguments.size() < 2 || arguments[1] != "decision-preview")
        return "expected the subcommand decision-preview, found " + at(1);
    if (arguments.size() < 3 || arguments[2] != "--classification-json")
        return "expected --classification-json first, found " + at(2);
    if (arguments.size() < 4 || arguments[3].empty() || arguments[3].front() != '/')
        return "--classification-json takes an absolute path, not " + at(3);
    if (arguments.size() < 5 || arguments[4] != "--format") return "expected --format after the path, found " + at(4);
    if (arguments.size() < 6 || !enumFromRaw<Command::Format>(arguments[5]))
        return "--format takes text or json, not " + at(5);
    return "unexpected argument " + at(6);
}

}  // namespace

std::string evidenceUsage() { return "vesk-core " + std::string(Command::usage.substr(7)); }

// The arguments go to the command unchanged: it owns the grammar, so a
// malformed invocation is reported in its own result form.
int runEvidence(const std::vector<std::string>& arguments) {
    const auto result = Command::execute(arguments);
    auto rendered = Command::render(result);
    if (!rendered) {
        std::cerr << "vesk-core: the result could not be written: " << rendered.error().message << '\n';
        return 2;
    }
    std::cout << *rendered << '\n';
    // The result on standard output stays the machine-readable rejection;
    // the person at the terminal also gets what is wrong, and the grammar.
    if (result.error && result.error->code == "invocation.usage") {
        std::cout.flush();
        refuse("evidence", whyNotTaken(arguments), evidenceUsage());
    }
    return result.exitCode();
}

}  // namespace vesk::tools
