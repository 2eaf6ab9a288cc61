/*
 * Prints one artifact rendered from a release identity document, and builds the usage text that
 * lists the artifact names. A run checks the argument count and the artifact name, then reads,
 * parses and renders, stopping at the first step that fails. Status 2 marks a refused command
 * line, 1 a document that cannot be read, parsed or rendered. Messages go to standard error, so
 * standard output carries the artifact alone.
 */
#include <fstream>
#include <iostream>
#include <sstream>

#include "Subcommands.hpp"
#include "VeskCore/release-tooling/ReleaseIdentityRendering.hpp"

namespace vesk::tools {

std::string releaseArtifactUsage() {
    std::string text =
        "vesk-core release-artifact <artifact> <release-identity.yaml>\n"
        "  prints a build-time artifact of the release identity; <artifact> is one of:\n";
    std::string line = " ";
    for (const auto artifact : allCases<ReleaseIdentityArtifact>()) {
        const std::string name(rawValue(artifact));
        // The space before the name is not counted: a line of 60 characters takes a name of 16 and
        // becomes 77 long, while a name of 17 starts a new line.
        if (line.size() + name.size() > 76) {
            text += line + "\n";
            line = " ";
        }
        line += " " + name;
    }
    return text + line + "\n";
}

// Prints one build-time artifact of a release identity document, as the
// console bundle's build lays it into the bundle.
int runReleaseArtifact(const std::vector<std::string>& arguments) {
    if (arguments.size() != 3)
        return refuse("release-artifact",
                      arguments.size() < 3 ? "expected an artifact and a release identity document"
                                           : "unexpected argument " + quoted(arguments[3]),
                      releaseArtifactUsage());
    const auto artifact = enumFromRaw<ReleaseIdentityArtifact>(arguments[1]);
    if (!artifact) return refuse("release-artifact", quoted(arguments[1]) + " is not an artifact", releaseArtifactUsage());
    const std::string path = quoted(arguments[2]);
    std::ifstream file(arguments[2], std::ios::binary);
    std::stringstream yaml;
    yaml << file.rdbuf();
    // The test is on the file, not on the text stream: copying an empty file sets the text
    // stream's fail bit, yet an empty document should reach the parser.
    if (!file) {
        std::cerr << "vesk-core: " << path << " could not be read\n";
        return 1;
    }
    const auto configuration = ReleaseIdentityConfiguration::parse(yaml.str());
    if (!configuration) {
        std::cerr << "vesk-core: " << path << " is not a valid release identity configuration\n";
        return 1;
    }
    const auto rendered = ReleaseIdentityRendering::render(*artifact, *configuration);
    if (!rendered) {
        std::cerr << "vesk-core: " << rawValue(*artifact) << " cannot carry a value: " << rawValue(rendered.error()) << '\n';
        return 1;
    }
    std::cout << *rendered;
    return 0;
}

}  // namespace vesk::tools
