#pragma once
// The XML property-list form of a value, as the desktop OS's tools print it
// ("ioreg -a"): the declaration, the DOCTYPE, then the value, tab-indented.

#include <string>

#include "VeskCore/plist/PropertyList.hpp"

namespace vesk::linux_runtime {

std::string xmlPropertyListDocument(const PropertyList& value);

}  // namespace vesk::linux_runtime
