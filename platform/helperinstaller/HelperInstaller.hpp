#pragma once
// Installing and removing the privileged helper, in the three steps the
// desktop OS offers: obtaining an authorization right, blessing the helper
// that the application bundle embeds into the system's service domain, and
// removing it again. A refused step carries the system's error text, or none
// when the system gave no error (a cancelled prompt among others).

#include <optional>
#include <string>

#include "VeskCore/foundations/Result.hpp"

namespace vesk {

struct HelperInstallerFailure {
    std::optional<std::string> errorDescription;
    bool operator==(const HelperInstallerFailure&) const = default;
};

class HelperInstaller {
public:
    static constexpr const char* installRight = "com.apple.ServiceManagement.blesshelper";
    static constexpr const char* removeRight = "com.apple.ServiceManagement.daemons.modify";

    virtual ~HelperInstaller() = default;
    virtual Result<void, HelperInstallerFailure> authorize(const std::string& right) = 0;
    // Installs the bundle's helper, or replaces an installed one and restarts it.
    virtual Result<void, HelperInstallerFailure> bless(const std::string& label) = 0;
    // Stops the helper and waits for it before removing it.
    virtual Result<void, HelperInstallerFailure> remove(const std::string& label) = 0;
};

}  // namespace vesk
