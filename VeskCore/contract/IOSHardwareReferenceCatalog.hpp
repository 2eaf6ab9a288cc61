#pragma once
// The hardware families whose reference the device passport may name, and
// the decision, from the model values a device reports, to name one or to
// withhold it. The catalog never guesses: unknown, conflicting or unmapped
// values withhold the reference and say why.

#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

struct IOSHardwareReferenceCatalog {
    struct Resolution {
        std::optional<std::string> reference;  // absent when withheld
        std::string status;                    // one operator-readable sentence
        bool operator==(const Resolution&) const = default;
    };

    // The verified reference for the device's ProductType,
    // RegulatoryModelNumber and HardwareModel (each absent when the device
    // tools did not return it), or none with the reason.
    static Resolution resolve(std::optional<std::string_view> productType,
                              std::optional<std::string_view> regulatoryModelNumber,
                              std::optional<std::string_view> hardwareModel);
};

VESK_FIELDS(IOSHardwareReferenceCatalog::Resolution, reference, status)
VESK_DECLARE_CODER(IOSHardwareReferenceCatalog::Resolution)

}  // namespace vesk
