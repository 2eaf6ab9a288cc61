/*
 * Parses the embedded information list on the first call and hands out that same object
 * afterwards.
 */
#include "helper/service/EmbeddedPropertyLists.hpp"

namespace vesk::EmbeddedPropertyLists {

const PropertyList& informationList() {
    static const PropertyList parsed = PropertyList::readXML(informationListXML()).valueOr(PropertyList());
    return parsed;
}

}  // namespace vesk::EmbeddedPropertyLists
