/*
 * Judges a group of packets together: it evaluates them one by one, then tests the group for
 * required modes and for values shared between packets. The tests feed one list of blockers and
 * none stops the ones after it, so a single report can name several problems. That list, the
 * packet reports and a seal over the input go out together.
 */
#include "VeskCore/acceptance-gates/OperatorProfileValidationPacketSetReadiness.hpp"

#include <algorithm>
#include <set>

#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::OperatorProfileValidationPacketSetReadinessBoundary {
namespace {

using Blocker = OperatorProfileValidationPacketSetBlocker;
using Evidence = OperatorProfileValidationPacketReadinessEvidence;
using Binding = OperatorProfileValidationPacketBinding;

// The pointer to member picks the binding field, so one helper serves all five duplicate checks;
// empty values are kept and left for the caller to skip.
std::vector<std::string> column(const std::vector<Evidence>& packets, std::string Binding::*field) {
    std::vector<std::string> values;
    values.reserve(packets.size());
    for (const Evidence& packet : packets) values.push_back(packet.binding.*field);
    return values;
}

}  // namespace

bool hasDuplicateUsableValues(const std::vector<std::string>& values) {
    // Holds views into values rather than copies, which works because values outlives this set and
    // does not change during the scan.
    std::set<std::string_view> seen;
    for (const std::string& value : values) {
        // Upper-casing serves this test alone: "PlaceHolder-ref" becomes "PLACEHOLDER-REF" and is
        // skipped, while values that pass are stored in their own case.
        if (value.empty() || unicode::uppercased(value).find("PLACEHOLDER") != std::string::npos) continue;
        if (!seen.insert(value).second) return true;
    }
    return false;
}

OperatorProfileValidationPacketSetReadinessReport evaluate(const std::vector<Evidence>& packets) {
    std::vector<OperatorProfileValidationPacketReadinessReport> packetReports;
    packetReports.reserve(packets.size());
    for (const Evidence& packet : packets) packetReports.push_back(OperatorProfileValidationPacketReadinessBoundary::evaluate(packet));

    // Looks at the mode alone, not at the packet's own report, so a blocked packet still fills its
    // mode; an empty set fills none.
    const auto modePresent = [&packets](ProfileEffectMode mode) {
        return std::any_of(packets.begin(), packets.end(),
                           [mode](const Evidence& packet) { return packet.binding.profileMode == mode; });
    };
    std::vector<Blocker> blockers;
    const auto check = [&blockers](bool failed, Blocker blocker) { report::appendOnceIf(blockers, failed, blocker); };
    check(!modePresent(ProfileEffectMode::appleActivation), Blocker::missingAppleActivationPacket);
    check(!modePresent(ProfileEffectMode::fullInternetIPv4), Blocker::missingFullInternetIPv4Packet);
    check(!modePresent(ProfileEffectMode::localSelectedNetworks), Blocker::missingLocalSelectedNetworksPacket);
    check(hasDuplicateUsableValues(column(packets, &Binding::packetID)), Blocker::duplicatePacketID);
    check(hasDuplicateUsableValues(column(packets, &Binding::packetReference)), Blocker::duplicatePacketReference);
    check(hasDuplicateUsableValues(column(packets, &Binding::sessionID)), Blocker::duplicateSessionID);
    check(hasDuplicateUsableValues(column(packets, &Binding::ownerApprovalReference)),
          Blocker::duplicateOwnerApprovalReference);
    check(hasDuplicateUsableValues(column(packets, &Binding::beforeStateEvidenceReference)),
          Blocker::duplicateBeforeStateEvidenceReference);
    // However many packets are blocked, this adds one blocker; the detail stays in packetReports,
    // which must be read here before it is moved below.
    check(std::any_of(packetReports.begin(), packetReports.end(),
                      [](const auto& packetReport) { return !packetReport.blockers.empty(); }),
          Blocker::packetReadinessBlocked);

    return {
        .schemaVersion = std::string(OperatorProfileValidationPacketReadinessSchema::version),
        .blockers = std::move(blockers),
        .packetReports = std::move(packetReports),
        .decisionInputSHA256 = report::seal(packets),
    };
}

}  // namespace vesk::OperatorProfileValidationPacketSetReadinessBoundary

namespace vesk {

VESK_DEFINE_CODER(OperatorProfileValidationPacketSetReadinessReport)

}  // namespace vesk
