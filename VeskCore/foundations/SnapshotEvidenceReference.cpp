/*
 * Derives an evidence ID by hashing three given hashes behind a fixed prefix, and defines the
 * coder of the type.
 */
#include "VeskCore/foundations/SnapshotEvidenceReference.hpp"

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {

std::string SnapshotEvidenceReference::deriveEvidenceID(std::string_view sessionHash, std::string_view helperEpochHash,
                                                        std::string_view snapshotHash) {
    std::string preimage = "vesk.snapshot.evidence.v1:";
    // The hashes a, b and c give "vesk.snapshot.evidence.v1:a:b:c"; reordering them changes the
    // ID.
    preimage.append(sessionHash).append(":").append(helperEpochHash).append(":").append(snapshotHash);
    return StableHash::hashString(preimage);
}

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(SnapshotEvidenceReference)

}  // namespace vesk
