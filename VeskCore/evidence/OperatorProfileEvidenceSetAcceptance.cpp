/*
 * Turns a set of packets and evidence records into one report by running the packet-set gate and
 * the per-record acceptance first, then the set's own checks. The checks never stop at the first
 * failure: each adds its blocker to one shared list, so the order of the calls is the order
 * callers see. Cross-checks between a record and its packet come last and pair the two by profile
 * mode, not by position.
 */
#include "VeskCore/evidence/OperatorProfileEvidenceSetAcceptance.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "VeskCore/foundations/EvaluationReport.hpp"

namespace vesk::OperatorProfileEvidenceSetAcceptanceBoundary {
namespace {

using Blocker = OperatorProfileEvidenceSetAcceptanceBlocker;
using Evidence = OperatorProfileEvidenceAcceptance;
using OperatorProfileValidationPacketSetReadinessBoundary::hasDuplicateUsableValues;

// The callable picks one string per record, and the result keeps input order and size, so one
// duplicate check can serve session, archive hash and approval alike.
template <class Field>
std::vector<std::string> column(const std::vector<Evidence>& records, Field field) {
    std::vector<std::string> values;
    values.reserve(records.size());
    for (const Evidence& record : records) values.push_back(field(record));
    return values;
}

// Relies on insert reporting false for a value already in the set, so the modes A, B, A return
// true at the third element; an empty list returns false.
template <class Modes>
bool hasRepeatedMode(const Modes& modes) {
    std::set<ProfileEffectMode> seen;
    for (ProfileEffectMode mode : modes)
        if (!seen.insert(mode).second) return true;
    return false;
}

// Each record against the packet of its mode (the first packet of a repeated
// mode); a record whose mode has no packet is left to the other checks.
void bindEvidenceToReadiness(const OperatorProfileEvidenceSetAcceptance& set, std::vector<Blocker>& blockers) {
    // The map holds pointers into the caller's packets, which stay valid because the set is const
    // and outlives this call. emplace leaves an existing key alone, which is what makes the first
    // packet of a mode the binding one.
    std::map<ProfileEffectMode, const OperatorProfileValidationPacketBinding*> bindings;
    for (const auto& packet : set.packetReadiness) bindings.emplace(packet.binding.profileMode, &packet.binding);
    bool profileMismatch = false;
    bool sessionMismatch = false;
    bool approvalMismatch = false;
    for (const Evidence& record : set.profileEvidence) {
        const auto found = bindings.find(record.receipt.profileMode);
        if (found == bindings.end()) continue;
        const OperatorProfileValidationPacketBinding& binding = *found->second;
        const OperatorSessionProfileReceipt& receipt = record.receipt;
        // Once true, a flag stays true for the remaining records. A hash present on one side and
        // absent on the other counts as a mismatch too.
        profileMismatch = profileMismatch || binding.profileID != receipt.profileID ||
                          binding.profileVersion != receipt.profileVersion ||
                          binding.profileHash != receipt.profileHash || binding.trustTier != receipt.trustTier;
        sessionMismatch = sessionMismatch || binding.sessionID != receipt.sessionID;
        approvalMismatch = approvalMismatch || binding.ownerApprovalReference != record.ownerApprovalReference;
    }
    // The flags are appended after the loop so that the blockers come out as profile, session,
    // approval, whichever record failed first, and at most one of each kind is requested.
    report::appendOnceIf(blockers, profileMismatch, Blocker::readinessEvidenceProfileMismatch);
    report::appendOnceIf(blockers, sessionMismatch, Blocker::readinessEvidenceSessionMismatch);
    report::appendOnceIf(blockers, approvalMismatch, Blocker::readinessEvidenceOwnerApprovalMismatch);
}

}  // namespace

OperatorProfileEvidenceSetAcceptanceReport evaluate(const OperatorProfileEvidenceSetAcceptance& set) {
    auto packetReadinessReport = OperatorProfileValidationPacketSetReadinessBoundary::evaluate(set.packetReadiness);
    std::vector<OperatorProfileEvidenceAcceptanceReport> evidenceReports;
    evidenceReports.reserve(set.profileEvidence.size());
    for (const Evidence& record : set.profileEvidence)
        evidenceReports.push_back(OperatorProfileEvidenceAcceptanceBoundary::evaluate(record));

    std::vector<ProfileEffectMode> packetModes;
    for (const auto& packet : set.packetReadiness) packetModes.push_back(packet.binding.profileMode);
    std::vector<ProfileEffectMode> evidenceModes;
    for (const Evidence& record : set.profileEvidence) evidenceModes.push_back(record.receipt.profileMode);
    // Captures the evidence modes by reference, so the list must be filled before the first call.
    const auto evidenceFor = [&evidenceModes](ProfileEffectMode mode) {
        return std::find(evidenceModes.begin(), evidenceModes.end(), mode) != evidenceModes.end();
    };

    std::vector<Blocker> blockers;
    const auto check = [&blockers](bool failed, Blocker blocker) { report::appendOnceIf(blockers, failed, blocker); };
    check(set.schemaVersion != OperatorProfileEvidenceSetAcceptanceSchema::version, Blocker::unsupportedSchemaVersion);
    // Counts are checked apart from modes: four records that cover the three required modes
    // without repeats fail on the count alone.
    check(set.packetReadiness.size() != 3, Blocker::unexpectedPacketReadinessCount);
    check(set.profileEvidence.size() != 3, Blocker::unexpectedProfileEvidenceCount);
    check(hasRepeatedMode(packetModes), Blocker::duplicateReadinessProfileMode);
    check(hasRepeatedMode(evidenceModes), Blocker::duplicateEvidenceProfileMode);
    // Three distinct modes are not enough. Apple, full-internet and service-allowlist records pass
    // the count and repeat checks, yet the local one is still missing.
    check(!evidenceFor(ProfileEffectMode::appleActivation), Blocker::missingAppleActivationEvidence);
    check(!evidenceFor(ProfileEffectMode::fullInternetIPv4), Blocker::missingFullInternetIPv4Evidence);
    check(!evidenceFor(ProfileEffectMode::localSelectedNetworks), Blocker::missingLocalSelectedNetworksEvidence);
    check(hasDuplicateUsableValues(column(set.profileEvidence, [](const Evidence& e) { return e.receipt.sessionID; })),
          Blocker::duplicateEvidenceSessionID);
    check(hasDuplicateUsableValues(column(set.profileEvidence, [](const Evidence& e) { return e.evidenceArchiveSHA256; })),
          Blocker::duplicateEvidenceArchiveHash);
    check(hasDuplicateUsableValues(column(set.profileEvidence, [](const Evidence& e) { return e.ownerApprovalReference; })),
          Blocker::duplicateEvidenceOwnerApprovalReference);
    check(!packetReadinessReport.blockers.empty(), Blocker::packetSetReadinessBlocked);
    // With no records any_of returns false, so an empty evidence list is caught by the count and
    // missing-mode checks instead.
    check(std::any_of(evidenceReports.begin(), evidenceReports.end(),
                      [](const auto& evidenceReport) { return !evidenceReport.blockers.empty(); }),
          Blocker::profileEvidenceAcceptanceBlocked);
    bindEvidenceToReadiness(set, blockers);

    // The nested reports are moved out here, so every check that reads them has to run earlier.
    // The hash covers the input set, not the verdict.
    return {
        .schemaVersion = std::string(OperatorProfileEvidenceSetAcceptanceSchema::version),
        .blockers = std::move(blockers),
        .packetReadinessReport = std::move(packetReadinessReport),
        .evidenceReports = std::move(evidenceReports),
        .decisionInputSHA256 = report::seal(set),
    };
}

}  // namespace vesk::OperatorProfileEvidenceSetAcceptanceBoundary
