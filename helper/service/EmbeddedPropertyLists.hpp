#pragma once
// The two property lists carried inside the helper's executable, generated
// into it at build time: its information list (identity, version, the
// service name and SMAuthorizedClients) and its service-manager list.

#include <string_view>

#include "VeskCore/plist/PropertyList.hpp"

namespace vesk::EmbeddedPropertyLists {

std::string_view informationListXML();
std::string_view launchdListXML();
// The information list as read by the property-list reader; an empty
// dictionary if it were ever unreadable, which refuses every client.
const PropertyList& informationList();

}  // namespace vesk::EmbeddedPropertyLists
