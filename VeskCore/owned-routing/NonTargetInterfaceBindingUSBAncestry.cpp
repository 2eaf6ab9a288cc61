/*
 * Compares registry paths purely as text, component by component, to tell whether an interface
 * hangs below a device.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingUSBAncestry.hpp"

namespace vesk::NonTargetInterfaceBindingUSBAncestry {

namespace {
// The size limit keeps a lone "/" from becoming empty, which the caller would take for a missing
// path.
std::string_view stripTrailingSeparators(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}
}  // namespace

bool isSameOrDescendant(std::string_view candidate, std::string_view ancestor) {
    candidate = stripTrailingSeparators(candidate);
    ancestor = stripTrailingSeparators(ancestor);
    if (candidate.empty() || ancestor.empty()) return false;
    if (candidate == ancestor) return true;
    // The size test comes first so that the index is in range. For the ancestor "a/b", the
    // candidate "a/b/c" has "/" at index 3 and passes, while "a/bc" has "c" there and fails.
    return candidate.size() > ancestor.size() && candidate.starts_with(ancestor) && candidate[ancestor.size()] == '/';
}

bool linksDeviceToInterface(std::string_view devicePath, std::string_view parentPath, std::string_view interfacePath) {
    return isSameOrDescendant(parentPath, devicePath) && isSameOrDescendant(interfacePath, parentPath);
}

}  // namespace vesk::NonTargetInterfaceBindingUSBAncestry
