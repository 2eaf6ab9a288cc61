#include "platform/filepicker/LinuxFileAccess.hpp"

namespace vesk {

Result<void, std::string> XdgDocumentOpener::open(const std::string& path) {
    // xdg-open takes no "--": only an absolute path can never read as an option.
    if (path.empty() || path.front() != '/') return fail(std::string("not an absolute path: ") + path);
    const CommandResult result = runner_.run(xdgOpen_, {path});
    if (result.status != 0) return fail(result.output.empty() ? std::string("xdg-open failed") : result.output);
    return {};
}

}  // namespace vesk
