#include <cstdio>
#include <iostream>

#include "Subcommands.hpp"
#include "VeskCore/evidence/ImportedEvidenceDecisionPreviewCommand.hpp"

namespace vesk::tools {

// The arguments go to the command unchanged: it owns the grammar, so a
// malformed invocation is reported in its own result form.
int runEvidence(const std::vector<std::string>& arguments) {
    const auto result = ImportedEvidenceDecisionPreviewCommand::execute(arguments);
    auto rendered = ImportedEvidenceDecisionPreviewCommand::render(result);
    if (!rendered) {
        std::cerr << "vesk-core: the result could not be written: " << rendered.error().message << '\n';
        return 2;
    }
    std::cout << *rendered << '\n';
    // The result on standard output stays the machine-readable rejection;
    // the person at the terminal also gets the grammar.
    if (result.error && result.error->code == "invocation.usage")
        std::cerr << ImportedEvidenceDecisionPreviewCommand::usage;
    return result.exitCode();
}

}  // namespace vesk::tools
