/*
 * Decides whether a claimed interface is identified by more than its BSD name, and digests the
 * whole record.
 */
#include "VeskCore/owned-routing/ControlledInterfaceIdentity.hpp"

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {

namespace {
bool presentAndNonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }
}  // namespace

bool ControlledInterfaceIdentity::isBoundBeyondBSDName() const {
    if (bsdName.empty() || claimNonce.empty()) return false;
    // Each check adds 0 or 1, so a MAC beside an empty port name gives 1 and falls short of 2.
    const int identifying = presentAndNonEmpty(hardwarePortName) + presentAndNonEmpty(macAddress) +
                            presentAndNonEmpty(usbRegistryPath) + presentAndNonEmpty(initialIPv4Address);
    return identifying >= 2;
}

Result<std::string, json::EncodeError> ControlledInterfaceIdentity::identityDigest() const {
    return StableHash::hash(*this);
}

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(ControlledInterfaceIdentity)

}  // namespace vesk
