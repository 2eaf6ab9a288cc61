#pragma once
// The helper's answer to one request, and the record it pushes to a
// subscribed controller whenever readiness changes: protocol identity, the
// answered request, an outcome with a sentence, the snapshots, and the fields
// of an evidence archive transfer. It checks nothing itself; the controller
// applies nothing of it unless `isCompatible()` holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/contract/OperatorHelperXPCContract.hpp"
#include "VeskCore/contract/OperatorPreflightSnapshot.hpp"
#include "VeskCore/contract/OperatorSessionSnapshot.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

// The fixed texts of the controller-helper exchange.
struct OperatorHelperResponseTexts {
    OperatorHelperResponseTexts() = delete;
    // Request identifier of the answer to bytes that failed strict decoding.
    static constexpr std::string_view untrustedRequestID = "untrusted-request";
    static constexpr std::string_view rejectedTypedRequest = "The helper rejected an invalid typed request.";
    static constexpr std::string_view rejectedStateSubscription = "The helper rejected an invalid state subscription.";
    // Transport error the controller records for an incompatible helper.
    static constexpr std::string_view incompatibleHelperTransportError = "incompatible helper protocol";
    static constexpr std::string_view evidenceTransferIncomplete = "Evidence archive transfer was incomplete.";
    static constexpr std::string_view evidenceTransferFailedIntegrity = "Evidence archive transfer failed integrity checks.";
    // The operator's message about an incompatible helper is
    // incompatiblePrefix + family + incompatibleVersion + major + incompatibleRevision
    // + (revision or incompatibleRevisionMissing) + incompatibleSuffix.
    static constexpr std::string_view incompatiblePrefix = "Installed helper is incompatible with this controller (helper protocol ";
    static constexpr std::string_view incompatibleVersion = " v";
    static constexpr std::string_view incompatibleRevision = ", compatibility revision ";
    static constexpr std::string_view incompatibleRevisionMissing = "missing";
    static constexpr std::string_view incompatibleSuffix = "). Update the helper from this VESK Divezerava app.";
    // Largest archive block one READ_EVIDENCE_ARCHIVE_CHUNK answer carries.
    static constexpr std::size_t maximumArchiveChunkBytes = 262144;
};

// Fields in declaration order; the memberwise aggregate stores them unchanged.
struct OperatorHelperResponse {
    std::string protocolFamily{OperatorHelperXPCContract::protocolFamily};
    std::int64_t majorVersion = OperatorHelperXPCContract::majorVersion;
    std::optional<std::int64_t> compatibilityRevision{};
    std::string requestID{};
    OperatorHelperOperation operation = OperatorHelperOperation::preflight;
    OperatorHelperOutcome outcome = OperatorHelperOutcome::completed;
    std::optional<std::string> sessionID{};
    std::string message{};
    std::optional<OperatorPreflightSnapshot> preflight{};
    std::optional<OperatorSessionSnapshot> session{};
    std::optional<std::string> evidenceLocation{};
    std::optional<std::string> evidenceArchiveName{};
    std::optional<std::int64_t> evidenceArchiveSize{};
    std::optional<std::string> evidenceArchiveSHA256{};
    std::optional<Bytes> evidenceArchiveChunk{};

    // The answer to bytes that failed strict decoding: a one-shot request is
    // answered as STATUS, the opening of a state subscription as PREFLIGHT.
    // It carries the helper's compatibility revision and no other optional field.
    static OperatorHelperResponse rejectedUntrustedRequest(bool stateSubscription);

    // OperatorHelperXPCContract::isCompatible over this response's identity.
    bool isCompatible() const;
    // What the operator is told about an incompatible helper: "Installed
    // helper is incompatible with this controller (helper protocol <family>
    // v<major>, compatibility revision <revision or missing>). Update the
    // helper from this VESK Divezerava app."
    std::string incompatibilityMessage() const;

    bool operator==(const OperatorHelperResponse&) const = default;
};
VESK_FIELDS(OperatorHelperResponse, protocolFamily, majorVersion, compatibilityRevision, requestID, operation, outcome,
            sessionID, message, preflight, session, evidenceLocation, evidenceArchiveName, evidenceArchiveSize,
            evidenceArchiveSHA256, evidenceArchiveChunk)
VESK_DECLARE_CODER(OperatorHelperResponse)

}  // namespace vesk
