// The view model's helper installation and removal: the readiness from the
// bundle, the install under its authorization right with the reconnect that
// follows, and the removal that clears every helper fact the console shows.

#include "VeskDivezerava/core/OperatorHelperTransportError.hpp"
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"

namespace vesk {

namespace {

constexpr const char* embeddedHelperPath = "Contents/Library/LaunchServices/com.tessaline.nodus.helper";
// The helper's systemd units, installed with it.
constexpr const char* helperUnitPaths[] = {"Contents/Resources/com.tessaline.nodus.helper.service",
                                           "Contents/Resources/com.tessaline.nodus.helper.socket"};

bool isApplicationBundlePath(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "app";
}

// What the installation copies: the helper, executable, and its units, all
// sealed. A file that a user other than root could have changed counts as
// not embedded, as a helper whose signature broke would.
bool embedsSealedHelper(const ApplicationBundle& bundle) {
    if (!bundle.hasSealedFile(embeddedHelperPath, true)) return false;
    for (const char* unit : helperUnitPaths)
        if (!bundle.hasSealedFile(unit, false)) return false;
    return true;
}

std::string describe(const HelperInstallerFailure& failure) {
    return failure.errorDescription ? *failure.errorDescription : HelperFailure::connectionUnavailable().localizedDescription;
}

}  // namespace

OperatorHelperInstallationReadiness OperatorSessionViewModel::helperInstallationReadiness() const {
    if (!env_.bundle) return OperatorHelperInstallationPreflight::evaluate(false, std::nullopt, false);
    std::optional<std::string> requirement;
    if (const auto info = env_.bundle->infoDictionary()) {
        const PropertyList* executables = info->find("SMPrivilegedExecutables");
        // Only a dictionary of texts names a requirement.
        if (executables && executables->asDictionary()) {
            bool allTexts = true;
            for (const auto& entry : executables->asDictionary()->entries) allTexts = allTexts && entry.value.asString();
            if (const PropertyList* entry = executables->find(helperLabel); allTexts && entry) requirement = *entry->asString();
        }
    }
    // An application bundle whose code a user other than root could have
    // changed is not the signed bundle.
    const bool sealedApplication = isApplicationBundlePath(env_.bundle->bundlePath()) && env_.bundle->isSealed();
    return OperatorHelperInstallationPreflight::evaluate(sealedApplication, requirement, embedsSealedHelper(*env_.bundle));
}

Result<void, HelperInstallerFailure> OperatorSessionViewModel::authorizedInstallerStep(
    const char* right, Result<void, HelperInstallerFailure> (HelperInstaller::*step)(const std::string&)) {
    if (!env_.helperInstaller) return fail(HelperInstallerFailure{});
    // A refused authorization is never described by the system.
    if (!env_.helperInstaller->authorize(right)) return fail(HelperInstallerFailure{});
    return (env_.helperInstaller->*step)(helperLabel);
}

void OperatorSessionViewModel::installHelper() {
    const auto readiness = helperInstallationReadiness();
    if (!readiness.canRequestInstallation()) return setOperatorMessage(readiness.operatorMessage());
    appendSessionLog("HELPER", "Install helper requested by operator.");
    setIsWorking(true);
    const auto installed = authorizedInstallerStep(HelperInstaller::installRight, &HelperInstaller::bless);
    if (installed) {
        setOperatorMessage("Helper installation completed. Checking readiness.");
        appendSessionLog("HELPER", "Helper installation completed; establishing state subscription.");
        // The subscription is on its way again: the window shows it connecting.
        publish(ObservedField::stateSubscriptionStopped, stateSubscriptionStopped_, false);
        std::weak_ptr<int> alive = alive_;
        env_.mainQueue.postAfter(reconnectAfterInstall, [this, alive] {
            if (!alive.expired()) startStateSubscription();
        });
    } else {
        const std::string description = describe(installed.error());
        setOperatorMessage("Helper installation was not completed: " + description);
        appendSessionLog("FAILURE", "Helper installation failed: " + description);
    }
    setIsWorking(false);
}

bool OperatorSessionViewModel::canRemoveHelper() const {
    // An unresolved session is still the helper's to verify, even when the
    // console no longer knows it as active.
    return !sessionID_ && !isWorking_ && !needsManualRecovery();
}

// A removal stops the state subscription first, so that the helper's end
// reads as the removal's outcome and not as a lost connection. Once removed,
// it stays closed until the helper is installed again or the console starts
// it. A removal that failed leaves the helper installed (and perhaps stopped
// half-way): the subscription opens again at once, so what the window shows
// keeps following the helper, reachable or not, rather than the facts of
// before the removal.
std::optional<std::string> OperatorSessionViewModel::removeHelper() {
    if (!canRemoveHelper()) return std::nullopt;
    stopStateSubscription();
    appendSessionLog("HELPER", "Remove privileged helper requested by operator.");
    setIsWorking(true);
    const auto removed = authorizedInstallerStep(HelperInstaller::removeRight, &HelperInstaller::remove);
    if (removed) {
        publish(ObservedField::preflight, preflight_, std::optional<OperatorPreflightSnapshot>());
        publish(ObservedField::sessionSnapshot, sessionSnapshot_, std::optional<OperatorSessionSnapshot>());
        publish(ObservedField::sessionID, sessionID_, std::optional<std::string>());
        publish(ObservedField::lastSessionID, lastSessionID_, std::optional<std::string>());
        setEvidenceLocation(std::nullopt);
        publish(ObservedField::helperCompatibilityMessage, helperCompatibilityMessage_, std::optional<std::string>());
        setSelectedInterface("");
        setOperatorMessage("VESK privileged helper was removed. Install Helper before starting another controlled session.");
        setSessionStatus("No controlled session is active.");
        appendSessionLog("HELPER", "Privileged helper removed successfully.");
        setIsWorking(false);
        return std::nullopt;
    }
    const std::string description = describe(removed.error());
    const std::string message = "VESK privileged helper was not removed: " + description;
    setOperatorMessage(message);
    appendSessionLog("FAILURE", "Privileged helper removal failed: " + description);
    setIsWorking(false);
    startStateSubscription();
    return message;
}

}  // namespace vesk
