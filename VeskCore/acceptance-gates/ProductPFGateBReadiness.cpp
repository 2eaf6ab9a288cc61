/*
 * Decides whether a Gate B request for the product PF lab is ready for final review. The expected
 * approval phrase is built from the request's own binding, so the owner's text is measured against
 * the very references being approved. Evaluation gathers blockers in a fixed order and seals the
 * report over the request. The Phase 20 acceptance code follows the same pattern with its own
 * schema constants.
 */
#include "VeskCore/acceptance-gates/ProductPFGateBReadiness.hpp"

#include "VeskCore/foundations/EvaluationReport.hpp"
#include "VeskCore/foundations/EvidenceReferenceChecks.hpp"

namespace vesk::ProductPFGateBReadinessBoundary {
namespace {

using Blocker = ProductPFGateBReadinessBlocker;
using EvidenceReferenceChecks::isUsableReference;

// The fixed parts are literal pieces of the phrase built by expectedGateBApprovalPhrase, so a
// change of wording there must be repeated here. The awareness sentence is one shared constant and
// cannot drift between the two.
bool approvalPhraseBindsRequiredFields(const ProductPFGateBApprovalBinding& b) {
    return LabGateChecks::phraseBindsRequiredParts(
        b.approvalPhrase,
        {b.macReference, b.packetReference, b.acceptedGateAEvidenceReference, b.gateBEvidenceRoot,
         b.productPFAttachmentPointReference, b.materializedCommandSetReference, ProductPFSchema::gateBLivePFAwareness,
         "No device route", "no Phase 20 owned USB routing", "no Phase 21 device policy validation",
         "no interface/DHCP/DNS/forwarding mutation", "no Internet Sharing/bridge mutation",
         "no helper install/update/uninstall", "no signing/notarization/Keychain", "no command outside this packet"},
        expectedGateBApprovalPhrase(b));
}

}  // namespace

// The declaration may stand anywhere inside the reference, so text around it is allowed. A
// reference naming a different anchor is rejected even when it is otherwise usable.
bool isValidProductPFAttachmentPointReference(std::string_view reference) {
    return isUsableReference(reference) &&
           reference.find(ProductPFSchema::productPFAttachmentPointDeclaration) != std::string_view::npos;
}

bool isTemplateCommandSetReference(std::string_view reference) {
    return LabGateChecks::isTemplateCommandSetReference(reference, ProductPFSchema::gateBTemplateReference);
}

// The artifact line names the kinds of hashes but holds no digest values. Changing a digest
// therefore leaves the phrase as it was, while changing a reference, such as the packet, calls for
// a new one.
std::string expectedGateBApprovalPhrase(const ProductPFGateBApprovalBinding& b) {
    return LabGateChecks::joinPhrase({
        "Approve P19-002 Gate B live Product PF Integration Lab execution only for current VESK Mac " + b.macReference +
            ",",
        "packet " + b.packetReference + ", accepted Gate A evidence " + b.acceptedGateAEvidenceReference + ",",
        "evidence root " + b.gateBEvidenceRoot + ",",
        "product PF attachment point " + b.productPFAttachmentPointReference + ",",
        "artifact hashes packet/attachment/command-set/policy/syntax/matrix/recovery/evidence/transcript,",
        "and materialized exact command set " + b.materializedCommandSetReference + ".",
        std::string(ProductPFSchema::gateBLivePFAwareness),
        "No device route, no Phase 20 owned USB routing, no Phase 21 device policy validation,",
        "no interface/DHCP/DNS/forwarding mutation, no Internet Sharing/bridge mutation,",
        "no helper install/update/uninstall, no signing/notarization/Keychain, no command outside this packet.",
    });
}

// Every defect is collected rather than stopping at the first, and the check order must match the
// blocker enum, which promises that order for every report.
ProductPFGateBReadinessReport evaluate(const ProductPFGateBReadinessRequest& r) {
    const ProductPFGateBApprovalBinding& b = r.binding;
    std::vector<Blocker> blockers;
    const auto check = [&blockers](bool failed, Blocker blocker) { report::appendOnceIf(blockers, failed, blocker); };
    check(r.schemaVersion != ProductPFSchema::gateBReadinessVersion, Blocker::unsupportedSchemaVersion);
    check(!isUsableReference(b.macReference), Blocker::missingMacReference);
    check(!isUsableReference(b.packetReference), Blocker::missingPacketReference);
    check(!isUsableReference(b.acceptedGateAEvidenceReference), Blocker::missingAcceptedGateAEvidence);
    check(!LabGateChecks::isValidEvidenceRoot(b.gateBEvidenceRoot, ProductPFSchema::gateBEvidenceRootPrefix),
          Blocker::invalidGateBEvidenceRoot);
    check(!LabGateChecks::listsEveryArtifactInOrder(r.artifactHashes), Blocker::artifactHashSetMismatch);
    check(LabGateChecks::hasMalformedDigest(r.artifactHashes), Blocker::invalidArtifactHash);
    check(!isValidProductPFAttachmentPointReference(b.productPFAttachmentPointReference),
          Blocker::missingProductPFAttachmentPoint);
    // The two blockers exclude each other: an unusable reference is reported as missing and is not
    // tested further, while a usable one that holds the template reference is reported as a
    // template.
    if (!isUsableReference(b.materializedCommandSetReference)) {
        check(true, Blocker::missingMaterializedCommandSetReference);
    } else {
        check(isTemplateCommandSetReference(b.materializedCommandSetReference),
              Blocker::templateUsedAsCommandSetReference);
    }
    // The flag and the phrase are separate conditions. A perfect phrase with the flag unset still
    // blocks, and so does a set flag with an incomplete phrase.
    check(!b.exactOwnerApprovalGranted, Blocker::missingExactOwnerApproval);
    check(!approvalPhraseBindsRequiredFields(b), Blocker::approvalPhraseIncomplete);

    // The whole request goes into the seal, including the digests the phrase leaves out.
    return sealedLabGateReport<ProductPFGateBReadinessReport>(ProductPFSchema::gateBReadinessVersion, std::move(blockers), r);
}

}  // namespace vesk::ProductPFGateBReadinessBoundary

namespace vesk {

// The request holds a binding as a field, so both types need a coder.
VESK_DEFINE_CODER(ProductPFGateBApprovalBinding)
VESK_DEFINE_CODER(ProductPFGateBReadinessRequest)

}  // namespace vesk
