#pragma once
// The USB ancestry test of registry paths: a node lies at or under another
// when its path equals the other's or continues it after a "/". A sibling
// whose name merely extends the ancestor's last component does not.

#include <string_view>

namespace vesk::NonTargetInterfaceBindingUSBAncestry {

// Trailing "/" are ignored on both sides (a lone "/" stays); an empty path
// is nobody's descendant.
bool isSameOrDescendant(std::string_view candidate, std::string_view ancestor);

// The interface's parent lies at or under the device and the interface at or
// under that parent; any empty path breaks the chain.
bool linksDeviceToInterface(std::string_view devicePath, std::string_view parentPath, std::string_view interfacePath);

}  // namespace vesk::NonTargetInterfaceBindingUSBAncestry
