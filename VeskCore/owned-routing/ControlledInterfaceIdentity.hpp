#pragma once
// The interface claimed for an owned-routing session, identified by more than
// its BSD name: a BSD name alone can be reused by another interface between
// two observations, so the claim also names hardware facts and a nonce.

#include <optional>
#include <string>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

// Stored as given; nothing is validated. Texts compare exactly.
struct ControlledInterfaceIdentity {
    std::string bsdName;
    std::optional<std::string> hardwarePortName;
    std::optional<std::string> macAddress;
    std::optional<std::string> usbRegistryPath;  // below the USB device the interface belongs to
    std::string linkLayerKind;                    // free text; no predicate reads it
    std::optional<std::string> initialIPv4Address;
    std::string claimNonce;  // the same interface under another nonce is another claim

    // A non-empty BSD name and claim nonce and at least two non-empty
    // identifying fields among port name, MAC, registry path and IPv4 address.
    bool isBoundBeyondBSDName() const;

    // Stable hash of the record: absent and empty optionals digest differently.
    Result<std::string, json::EncodeError> identityDigest() const;

    // Equal in all seven fields, nonce and link-layer kind included.
    bool isSameClaimedObject(const ControlledInterfaceIdentity& other) const { return *this == other; }

    bool operator==(const ControlledInterfaceIdentity&) const = default;
};
VESK_FIELDS(ControlledInterfaceIdentity, bsdName, hardwarePortName, macAddress, usbRegistryPath, linkLayerKind,
            initialIPv4Address, claimNonce)
VESK_DECLARE_CODER(ControlledInterfaceIdentity)

}  // namespace vesk
