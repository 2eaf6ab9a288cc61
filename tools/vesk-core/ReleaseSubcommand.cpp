#include <fstream>
#include <iostream>
#include <sstream>

#include "Subcommands.hpp"
#include "VeskCore/release-tooling/ReleaseIdentityRendering.hpp"

namespace vesk::tools {

// Prints one build-time artifact of a release identity document, as the
// console bundle's build lays it into the bundle.
int runReleaseArtifact(const std::vector<std::string>& arguments) {
    const auto artifact = arguments.size() == 3 ? enumFromRaw<ReleaseIdentityArtifact>(arguments[1]) : std::nullopt;
    if (!artifact) {
        std::cerr << releaseArtifactUsage;
        return 2;
    }
    std::ifstream file(arguments[2], std::ios::binary);
    std::stringstream yaml;
    yaml << file.rdbuf();
    if (!file) {
        std::cerr << "vesk-core: " << arguments[2] << " could not be read\n";
        return 1;
    }
    const auto configuration = ReleaseIdentityConfiguration::parse(yaml.str());
    if (!configuration) {
        std::cerr << "vesk-core: " << arguments[2] << " is not a valid release identity configuration\n";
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
