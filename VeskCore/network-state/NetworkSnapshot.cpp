/*
 * Expands the coder definition macro once for each snapshot type whose coder the header declares,
 * with the parts ahead of the whole NetworkSnapshot.
 */
#include "VeskCore/network-state/NetworkSnapshot.hpp"

namespace vesk {

VESK_DEFINE_CODER(DavureroState)
VESK_DEFINE_CODER(InternetSharingState)
VESK_DEFINE_CODER(InterfaceState)
VESK_DEFINE_CODER(NetworkInterfacesState)
VESK_DEFINE_CODER(RouteEntry)
VESK_DEFINE_CODER(RoutingTableState)
VESK_DEFINE_CODER(DNSConfigurationState)
VESK_DEFINE_CODER(IPv6State)
VESK_DEFINE_CODER(NetworkServicesState)
VESK_DEFINE_CODER(MacLocalBaseline)
VESK_DEFINE_CODER(NetworkSnapshot)

}  // namespace vesk
