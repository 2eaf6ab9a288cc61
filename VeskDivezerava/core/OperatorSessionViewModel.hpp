#pragma once
// The console's one view model. It holds everything the console shows and
// everything the controller remembers between helper replies, sends every
// operator request through one path, applies every reply and pushed state
// update through one step, keeps the live state subscription with its
// reconnects, the persistent session log and the unresolved-session marker
// that keeps recovery offered until the helper confirms the session's end.
//
// Confined to the main thread: it is created there, every operation runs
// there, and results from other threads are posted to the main queue first.
// Each observed field notifies the change hook before it changes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/contract/OperatorHelperResponse.hpp"
#include "VeskCore/contract/OperatorLifecyclePresentation.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/helper-lifecycle/HelperInstallPreflight.hpp"
#include "VeskCore/signed-profiles/QuarantinedLocalProfileReview.hpp"
#include "VeskCore/signed-profiles/SignedProfileCatalog.hpp"
#include "VeskCore/signed-profiles/StrictProfileImportTrustContext.hpp"
#include "VeskCore/signed-profiles/VerifiedSignedProfile.hpp"
#include "VeskDivezerava/core/EvidenceArchiveTransfer.hpp"
#include "VeskDivezerava/core/OperatorHelperXPCClient.hpp"
#include "VeskDivezerava/core/PendingOperatorAction.hpp"
#include "VeskDivezerava/core/PersistentSessionLogStore.hpp"
#include "VeskDivezerava/core/UnresolvedSessionMarker.hpp"
#include "platform/bundle/ApplicationBundle.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/filepicker/FileAccess.hpp"
#include "platform/helperinstaller/HelperInstaller.hpp"
#include "platform/mainqueue/MainQueue.hpp"
#include "platform/savepanel/SavePanel.hpp"

namespace vesk {

// The observed fields, named for the change hook.
enum class ObservedField {
    profileID, selectedInterface, operatorMessage, sessionStatus, sessionID, lastSessionID, sessionSnapshot, preflight,
    evidenceLocation, showingEvidenceReview, showingClearSessionDataConfirmation, showingSessionLog,
    persistentSessionLogEnabled, sessionLogText, includeEvidenceSupportDiagnostics, isWorking,
    isStartingControlledSession, pendingConfirmation, importedProfiles, profileImportStatus,
    quarantinedLocalProfileReview, quarantinedLocalProfileInspections, quarantinedLocalProfileRecoveryRequired,
    helperCompatibilityMessage, helperConnectionFailureMessage, unresolvedSessionMarker, recoveryResultMessage,
    recoveryResultSucceeded, stateSubscriptionStopped, emergencyIsolation,
};

struct OperatorSessionEnvironment {
    MainQueue& mainQueue;
    HelperConnector& helper;
    UserDefaults& defaults;
    // The Application Support folder (or the temporary directory).
    std::string applicationSupport;
    SavePanel* savePanel = nullptr;
    // The running program's bundle: the trust manifest, the information list
    // and the embedded helper. Without one the trust context is the fallback
    // and installation is blocked.
    const ApplicationBundle* bundle = nullptr;
    // Access to a file the operator picked; without one access is granted.
    ScopedFileAccess* fileAccess = nullptr;
    // Installs and removes the helper; without one every step is refused.
    HelperInstaller* helperInstaller = nullptr;
    // The file calls of the signed-profile catalog and the quarantine;
    // without them the system's own.
    FileCalls* fileCalls = nullptr;
};

class OperatorSessionViewModel {
public:
    struct SessionProfilePresentation {
        std::string sessionID;
        OperatorProfileEffect effect;
        std::string publisher;
        std::optional<std::string> versionLabel;
        bool operator==(const SessionProfilePresentation&) const = default;
    };

    // The last emergency isolation the operator asked for, kept until the
    // next session's start is asked for, so that the window can say that it
    // was asked for and how it ended after the helper's later state updates
    // have replaced the reply's message and status: the session, the
    // helper's answer (its outcome's name and message; "UNREACHABLE" and the
    // failure's description when no answer came; empty while none has) and
    // that session's record as last received.
    struct EmergencyIsolationRecord {
        std::string sessionID;
        std::string outcome;
        std::string message;
        std::optional<OperatorSessionLifecycle> lifecycle;
        bool teardownVerified = false;
        std::string detail;
        bool operator==(const EmergencyIsolationRecord&) const = default;
    };

    static constexpr const char* markerKey = "com.tessaline.nodus.unresolved-session-marker";
    static constexpr const char* clearedSessionKey = "vesk.cleared-displayed-session-id";
    static constexpr const char* logEnabledKey = "vesk.persistent-session-log-enabled";
    static constexpr std::size_t runtimeLogKeyLimit = 4096;

    explicit OperatorSessionViewModel(OperatorSessionEnvironment environment);
    ~OperatorSessionViewModel();
    OperatorSessionViewModel(const OperatorSessionViewModel&) = delete;
    OperatorSessionViewModel& operator=(const OperatorSessionViewModel&) = delete;

    void setChangeHook(std::function<void(ObservedField)> hook) { changeHook_ = std::move(hook); }

    // Observed fields.
    const std::string& divezeravaInstanceID() const { return divezeravaInstanceID_; }
    const std::string& profileID() const { return profileID_; }
    const std::string& selectedInterface() const { return selectedInterface_; }
    const std::string& operatorMessage() const { return operatorMessage_; }
    const std::string& sessionStatus() const { return sessionStatus_; }
    const std::optional<std::string>& sessionID() const { return sessionID_; }
    const std::optional<std::string>& lastSessionID() const { return lastSessionID_; }
    const std::optional<OperatorSessionSnapshot>& sessionSnapshot() const { return sessionSnapshot_; }
    const std::optional<OperatorPreflightSnapshot>& preflight() const { return preflight_; }
    const std::optional<std::string>& evidenceLocation() const { return evidenceLocation_; }
    bool showingEvidenceReview() const { return showingEvidenceReview_; }
    bool showingClearSessionDataConfirmation() const { return showingClearSessionDataConfirmation_; }
    bool showingSessionLog() const { return showingSessionLog_; }
    bool persistentSessionLogEnabled() const { return persistentSessionLogEnabled_; }
    const std::string& sessionLogText() const { return sessionLogText_; }
    bool includeEvidenceSupportDiagnostics() const { return includeEvidenceSupportDiagnostics_; }
    bool isWorking() const { return isWorking_; }
    bool isStartingControlledSession() const { return isStartingControlledSession_; }
    const std::optional<PendingOperatorAction>& pendingConfirmation() const { return pendingConfirmation_; }
    const std::vector<VerifiedSignedProfile>& importedProfiles() const { return importedProfiles_; }
    const std::optional<std::string>& profileImportStatus() const { return profileImportStatus_; }
    const std::optional<QuarantinedLocalProfileReview>& quarantinedLocalProfileReview() const {
        return quarantinedLocalProfileReview_;
    }
    const std::vector<QuarantinedLocalProfileInspection>& quarantinedLocalProfileInspections() const {
        return quarantinedLocalProfileInspections_;
    }
    bool quarantinedLocalProfileRecoveryRequired() const { return quarantinedLocalProfileRecoveryRequired_; }
    const std::optional<std::string>& helperCompatibilityMessage() const { return helperCompatibilityMessage_; }
    const std::optional<std::string>& helperConnectionFailureMessage() const { return helperConnectionFailureMessage_; }
    const std::optional<UnresolvedSessionMarker>& unresolvedSessionMarker() const { return unresolvedSessionMarker_; }
    const std::optional<std::string>& recoveryResultMessage() const { return recoveryResultMessage_; }
    bool recoveryResultSucceeded() const { return recoveryResultSucceeded_; }
    const std::optional<EmergencyIsolationRecord>& emergencyIsolationRecord() const { return emergencyIsolation_; }

    // Plain fields.
    const std::optional<std::string>& clearedDisplayedSessionID() const { return clearedDisplayedSessionID_; }
    const std::optional<SessionProfilePresentation>& pendingSessionProfilePresentation() const {
        return pendingSessionProfilePresentation_;
    }
    const std::optional<SessionProfilePresentation>& retainedSessionProfilePresentation() const {
        return retainedSessionProfilePresentation_;
    }
    PersistentSessionLogStore& persistentSessionLogStore() { return logStore_; }
    const std::set<std::string>& appCapabilities() const { return capabilities_; }
    const std::set<std::string>& helperCapabilities() const { return capabilities_; }
    std::int64_t stateSubscriptionReconnectAttempts() const { return reconnectAttempts_; }
    std::int64_t stateSubscriptionGeneration() const { return subscriptionGeneration_; }
    bool isEstablishingStateSubscription() const { return isEstablishingStateSubscription_; }
    bool hasStateSubscription() const { return stateSubscription_ != nullptr; }
    bool hasScheduledReconnect() const { return retryWorkItem_ != nullptr; }
    // The subscription was stopped (a removal stops it) and not started since:
    // nothing is on its way from the helper.
    bool isStateSubscriptionStopped() const { return stateSubscriptionStopped_; }

    // What the views write through their bindings, and what other parts of the console set.
    void setProfileID(std::string value) { publish(ObservedField::profileID, profileID_, std::move(value)); }
    void setSelectedInterface(std::string value) {
        publish(ObservedField::selectedInterface, selectedInterface_, std::move(value));
    }
    void setOperatorMessage(std::string value) {
        publish(ObservedField::operatorMessage, operatorMessage_, std::move(value));
    }
    void setSessionStatus(std::string value) { publish(ObservedField::sessionStatus, sessionStatus_, std::move(value)); }
    void setShowingEvidenceReview(bool value) { publish(ObservedField::showingEvidenceReview, showingEvidenceReview_, value); }
    void setShowingClearSessionDataConfirmation(bool value) {
        publish(ObservedField::showingClearSessionDataConfirmation, showingClearSessionDataConfirmation_, value);
    }
    void setShowingSessionLog(bool value) { publish(ObservedField::showingSessionLog, showingSessionLog_, value); }
    void setSessionLogText(std::string value) { publish(ObservedField::sessionLogText, sessionLogText_, std::move(value)); }
    void setIncludeEvidenceSupportDiagnostics(bool value) {
        publish(ObservedField::includeEvidenceSupportDiagnostics, includeEvidenceSupportDiagnostics_, value);
    }
    void setIsWorking(bool value) { publish(ObservedField::isWorking, isWorking_, value); }
    void setIsStartingControlledSession(bool value) {
        publish(ObservedField::isStartingControlledSession, isStartingControlledSession_, value);
    }
    void setPendingConfirmation(std::optional<PendingOperatorAction> value) {
        publish(ObservedField::pendingConfirmation, pendingConfirmation_, std::move(value));
    }
    void setImportedProfiles(std::vector<VerifiedSignedProfile> value) {
        publish(ObservedField::importedProfiles, importedProfiles_, std::move(value));
    }
    void setProfileImportStatus(std::optional<std::string> value) {
        publish(ObservedField::profileImportStatus, profileImportStatus_, std::move(value));
    }
    void setQuarantinedLocalProfileReview(std::optional<QuarantinedLocalProfileReview> value) {
        publish(ObservedField::quarantinedLocalProfileReview, quarantinedLocalProfileReview_, std::move(value));
    }
    void setQuarantinedLocalProfileInspections(std::vector<QuarantinedLocalProfileInspection> value) {
        publish(ObservedField::quarantinedLocalProfileInspections, quarantinedLocalProfileInspections_, std::move(value));
    }
    void setQuarantinedLocalProfileRecoveryRequired(bool value) {
        publish(ObservedField::quarantinedLocalProfileRecoveryRequired, quarantinedLocalProfileRecoveryRequired_, value);
    }
    void setEvidenceLocation(std::optional<std::string> value) {
        publish(ObservedField::evidenceLocation, evidenceLocation_, std::move(value));
    }
    void setPendingSessionProfilePresentation(std::optional<SessionProfilePresentation> value) {
        pendingSessionProfilePresentation_ = std::move(value);
    }

    // Derived values.
    bool isConnectingToHelper() const;
    bool needsManualRecovery() const;
    std::optional<std::string> recoverySessionID() const;
    bool profileLaunchSupported() const;
    OperatorLifecycleState operatorLifecycle() const;
    std::vector<std::string> dnsGatePublishedAddresses() const;
    bool canClearDisplayedSessionData() const;

    // The request path: builds, logs and sends one request; the outcome
    // arrives through `apply` or `applyHelperUnavailable`.
    struct RequestOperands {
        std::optional<std::string> sessionID{};
        std::optional<std::string> profileID{};
        std::optional<std::string> interfaceName{};
        std::optional<std::string> confirmationID{};
        std::optional<std::string> exportID{};
        std::optional<OperatorDiagnosticRecipeID> diagnosticRecipeID{};
        std::optional<std::vector<OperatorEvidenceOptionalMaterial>> evidenceOptionalMaterials{};
        std::optional<Bytes> profileDocumentData{};
    };
    void perform(OperatorHelperOperation operation, RequestOperands operands, bool startsControlledSession = false);

    // Applies one reply or pushed update.
    void apply(const OperatorHelperResponse& response);
    // Applies a failure to reach the helper.
    void applyHelperUnavailable(const HelperFailure& failure);
    // The emergency isolation record's part of a reply: its answer (when the
    // reply is the isolation's) and the record of its session.
    void noteEmergencyIsolation(const OperatorHelperResponse& response);
    static std::string helperResponseLogLine(const OperatorHelperResponse& response);

    // The state subscription.
    void startStateSubscription();
    void stopStateSubscription();

    // The persistent session log.
    void appendSessionLog(std::string_view category, std::string_view message);
    void setPersistentSessionLogEnabled(bool enabled);
    void savePersistentSessionLog();

    // The marker and the displayed session data.
    void storeUnresolvedSessionMarker(UnresolvedSessionMarker marker);
    void clearUnresolvedSessionMarker(const std::optional<std::string>& verifiedSessionID);
    void clearDisplayedSessionData();

    // ---- Operator session actions ----
    void startSession();
    void stopSession();
    void emergencyIsolation();
    void verifyRecovery();
    void recoverControlledPath();
    // The effect of the selected profile.
    OperatorProfileEffect profileEffect() const;

    // ---- Signed profiles: catalog, import and the review-only quarantine ----
    static constexpr const char* catalogFolderName = "VESK Davurero Profiles";
    static constexpr const char* quarantineFolderName = "Review Only Local Profiles";
    // The trust context of the bundle's "VeskProfileTrust.json", or the
    // fallback context that trusts no key.
    static StrictProfileImportTrustContext divezeravaTrustContext(const ApplicationBundle* bundle);
    std::string signedProfileCatalogRoot() const;
    std::string quarantinedLocalProfileRoot() const;
    const StrictProfileImportTrustContext& profileTrustContext() const { return profileTrustContext_; }
    const SignedProfileCatalog& signedProfileCatalog() const { return signedProfileCatalog_; }
    // Start-up's last step: the trust context from the bundle, then the catalog and the quarantine.
    void loadSignedProfiles();
    void loadSignedProfileCatalog();
    void loadQuarantinedLocalProfiles();
    void importSignedProfile(const std::string& path);
    void deleteQuarantinedLocalProfile(const std::optional<QuarantinedLocalProfileReview>& review = std::nullopt);

    // ---- Helper installation and removal ----
    static constexpr const char* helperLabel = "com.tessaline.nodus.helper";
    static constexpr std::chrono::milliseconds reconnectAfterInstall{500};
    OperatorHelperInstallationReadiness helperInstallationReadiness() const;
    void installHelper();
    // The operator message of a removal that was tried and failed, which the
    // console also presents; nothing when the helper was removed or removal
    // is not offered now.
    std::optional<std::string> removeHelper();
    // Whether removing the helper is offered now.
    bool canRemoveHelper() const;

    // ---- Evidence archive save ----
    std::optional<std::string> evidenceSessionID() const;
    void beginEvidenceSave();
    void saveSelectedEvidence();
    // Closes the review sheet and forgets the destination it was opened for.
    void cancelEvidenceReview();
    const std::optional<std::string>& selectedEvidenceDestination() const { return selectedEvidenceDestination_; }
    const std::optional<std::string>& pendingEvidenceExportID() const { return pendingEvidenceExportID_; }
    const std::optional<EvidenceArchiveTransfer>& activeEvidenceArchiveTransfer() const {
        return activeEvidenceArchiveTransfer_;
    }
    bool hasEvidenceArchiveStream() const { return evidenceArchiveStream_ != nullptr; }

private:
    // Starts the transfer for a completed export reply; false when applying the reply ends.
    bool beginEvidenceArchiveTransfer(const OperatorHelperResponse& response);
    void streamNextEvidenceArchiveChunk();
    void evidenceArchiveChunkArrived(OperatorHelperResult result, const EvidenceArchiveTransfer& requested);
    // Writes the block at the transfer's offset; false once the transfer has failed.
    bool writeEvidenceArchiveBlock(const Bytes& block);
    void finishEvidenceArchiveStream();
    void failEvidenceArchiveStream(const std::string& message);
    void endEvidenceArchiveChannels();
    static constexpr std::string_view noSessionActiveText = "No controlled session is active.";
    // Start-up, before anything is written: the console's own folders under
    // Application Support, and whichever folders above them are missing, owner-only.
    void prepareApplicationFolders();
    FileCalls& profileFiles() const { return env_.fileCalls ? *env_.fileCalls : systemFileCalls(); }
    void requestRecovery(bool removeResidue);
    Result<void, HelperInstallerFailure> authorizedInstallerStep(
        const char* right, Result<void, HelperInstallerFailure> (HelperInstaller::*step)(const std::string&));

    template <class T>
    void publish(ObservedField field, T& member, T value) {
        if (member == value) return;
        if (changeHook_) changeHook_(field);
        member = std::move(value);
    }
    // Hands work from any thread to the main queue, where it runs only while
    // this model exists. Holds nothing of the model but its address.
    struct MainPoster {
        MainQueue* queue;
        std::weak_ptr<int> alive;
        OperatorSessionViewModel* model;
        void operator()(std::function<void(OperatorSessionViewModel&)> work) const {
            queue->post([alive = alive, model = model, work = std::move(work)] {
                if (alive.lock()) work(*model);
            });
        }
    };
    MainPoster mainPoster() { return MainPoster{&env_.mainQueue, alive_, this}; }

    void openStateSubscription();
    void beginStateSubscription(const OperatorHelperRequest& request, std::int64_t generation);
    void scheduleStateSubscriptionReconnect();
    // The subscription's first reply (`initial`) or a later push, or its one failure.
    void subscriptionResult(OperatorHelperResult result, std::int64_t generation, bool initial);

    void applyIncompatibleHelper(const OperatorHelperResponse& response);
    void ingestRuntimeLogTail(const OperatorSessionSnapshot& snapshot);
    bool shouldHideCompletedSession(const OperatorSessionSnapshot& snapshot) const;
    void reconcileStartingControlledSession(const OperatorHelperResponse& response);
    void updateSessionProfilePresentation(const OperatorSessionSnapshot& snapshot);

    OperatorSessionEnvironment env_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::function<void(ObservedField)> changeHook_;

    const std::string divezeravaInstanceID_;
    std::string profileID_;
    std::string selectedInterface_;
    std::string operatorMessage_ = "Checking privileged helper readiness.";
    std::string sessionStatus_ = "No controlled session is active.";
    std::optional<std::string> sessionID_;
    std::optional<std::string> lastSessionID_;
    std::optional<OperatorSessionSnapshot> sessionSnapshot_;
    std::optional<OperatorPreflightSnapshot> preflight_;
    std::optional<std::string> evidenceLocation_;
    bool showingEvidenceReview_ = false;
    bool showingClearSessionDataConfirmation_ = false;
    bool showingSessionLog_ = false;
    bool persistentSessionLogEnabled_ = false;
    std::string sessionLogText_;
    bool includeEvidenceSupportDiagnostics_ = false;
    bool isWorking_ = false;
    bool isStartingControlledSession_ = false;
    std::optional<PendingOperatorAction> pendingConfirmation_;
    std::vector<VerifiedSignedProfile> importedProfiles_;
    std::optional<std::string> profileImportStatus_;
    std::optional<QuarantinedLocalProfileReview> quarantinedLocalProfileReview_;
    std::vector<QuarantinedLocalProfileInspection> quarantinedLocalProfileInspections_;
    bool quarantinedLocalProfileRecoveryRequired_ = false;
    std::optional<std::string> helperCompatibilityMessage_;
    std::optional<std::string> helperConnectionFailureMessage_;
    std::optional<UnresolvedSessionMarker> unresolvedSessionMarker_;
    std::optional<std::string> recoveryResultMessage_;
    bool recoveryResultSucceeded_ = false;
    std::optional<EmergencyIsolationRecord> emergencyIsolation_;
    std::optional<std::string> clearedDisplayedSessionID_;
    std::optional<SessionProfilePresentation> pendingSessionProfilePresentation_;
    std::optional<SessionProfilePresentation> retainedSessionProfilePresentation_;

    OperatorHelperXPCClient client_;
    PersistentSessionLogStore logStore_;
    std::shared_ptr<OperatorHelperStateSubscription> stateSubscription_;
    DispatchHandle retryWorkItem_;
    std::int64_t reconnectAttempts_ = 0;
    bool isEstablishingStateSubscription_ = false;
    bool stateSubscriptionStopped_ = false;
    std::int64_t subscriptionGeneration_ = 0;
    std::set<std::string> sessionLoggableRequestIDs_;
    std::set<std::string> observedRuntimeLogEventKeys_;
    std::vector<std::string> observedRuntimeLogEventOrder_;
    const std::set<std::string> capabilities_;

    StrictProfileImportTrustContext profileTrustContext_;
    SignedProfileCatalog signedProfileCatalog_;
    std::optional<std::string> selectedEvidenceDestination_;
    std::optional<std::string> pendingEvidenceExportID_;
    std::unique_ptr<EvidenceArchiveStreamWriter> evidenceArchiveStream_;
    std::optional<EvidenceArchiveTransfer> activeEvidenceArchiveTransfer_;
    // The transfer's block requests, taken in turn by these connections.
    std::vector<std::shared_ptr<OperatorHelperRequestChannel>> evidenceArchiveChannels_;
    std::size_t nextEvidenceArchiveChannel_ = 0;
    // Blocks that came back before the block at the transfer's offset, by offset.
    std::map<std::int64_t, Bytes> earlyEvidenceArchiveBlocks_;
};

}  // namespace vesk
