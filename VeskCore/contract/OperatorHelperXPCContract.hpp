#pragma once
// Identity and vocabulary of the one channel between the controller and the
// privileged helper: protocol family and version, the compatibility rule, the
// built-in runtime profiles, the profile capabilities both programs declare,
// and the enumerations that travel inside requests and responses.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

// The operation a request asks for (declaration order = order of all cases).
VESK_ENUM_RAW(OperatorHelperOperation,
              (preflight, "PREFLIGHT"),
              (status, "STATUS"),
              (startSession, "START_SESSION"),
              (stopSession, "STOP_SESSION"),
              (emergencyIsolation, "EMERGENCY_ISOLATION"),
              (verifyRecovery, "VERIFY_RECOVERY"),
              (recoverControlledPath, "RECOVER_CONTROLLED_PATH"),
              (rollbackSession, "ROLLBACK_SESSION"),
              (startBoundedCapture, "START_BOUNDED_CAPTURE"),
              (runDiagnosticRecipe, "RUN_DIAGNOSTIC_RECIPE"),
              (exportEvidence, "EXPORT_EVIDENCE"),
              (readEvidenceArchiveChunk, "READ_EVIDENCE_ARCHIVE_CHUNK"))

// How the helper answered a request.
VESK_ENUM_RAW(OperatorHelperOutcome,
              (completed, "COMPLETED"),
              (accepted, "ACCEPTED"),
              (blocked, "BLOCKED"),
              (unavailable, "UNAVAILABLE"),
              (rejected, "REJECTED"),
              (failed, "FAILED"))

// Extra material that an evidence export may include.
VESK_ENUM_RAW(OperatorEvidenceOptionalMaterial,
              (runtimeLog, "runtime_log"),
              (supportDiagnostics, "support_diagnostics"))

// The diagnostic recipe a RUN_DIAGNOSTIC_RECIPE request names.
VESK_ENUM_RAW(OperatorDiagnosticRecipeID,
              (sessionStatus, "session_status"),
              (recentDNSDecisions, "recent_dns_decisions"),
              (runtimeTail, "runtime_tail"))

// Constants of the controller-helper contract (a type without instances).
struct OperatorHelperXPCContract {
    OperatorHelperXPCContract() = delete;

    static constexpr std::string_view protocolFamily = "vesk.operator-helper.xpc.v1";
    static constexpr std::int64_t majorVersion = 1;
    static constexpr std::int64_t helperCompatibilityRevision = 37;

    static constexpr std::string_view firstProfileID = "first-forensic-profile";
    static constexpr std::string_view fullInternetIPv4ProfileID = "full-internet-ipv4";
    static constexpr std::string_view localNetworkRFC1918ProfileID = "local-network-rfc1918";

    static constexpr std::string_view localNetworkProfileCapability = "policy.cidr-selection.v1";
    static constexpr std::string_view serviceAllowlistProfileCapability = "policy.service-allowlist.v1";
    static constexpr std::string_view serviceAllowlistV2ProfileCapability = "policy.service-allowlist.v2";

    // The three built-in runtime profile identifiers; built once, read-only.
    static const std::set<std::string, std::less<>>& builtInRuntimeProfileIDs();
    static bool isBuiltInRuntimeProfileID(std::string_view profileID);

    // True exactly for this family, major version 1 and a present revision 37.
    static bool isCompatible(std::string_view protocolFamily, std::int64_t majorVersion,
                             std::optional<std::int64_t> compatibilityRevision);
};

}  // namespace vesk
