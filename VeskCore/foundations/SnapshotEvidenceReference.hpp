#pragma once
// Names one captured snapshot payload without carrying it: the payload's hash
// and size, the hash of the snapshot it belongs to, and an evidence identifier
// derived from the session, the helper's epoch and the snapshot. Nothing here
// checks the fields; the reader of the helper's persisted state refuses
// references that do not match `schemaIdentifier`, hold malformed hashes or a
// size outside 1 ... maximumPayloadByteCount, or whose identifier does not
// derive from its inputs.

#include <cstdint>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

struct SnapshotEvidenceReference {
    std::string schema;
    std::string evidenceID;
    std::string snapshotHash;
    std::string payloadHash;
    std::int64_t payloadByteCount = 0;

    // The `schema` of references of this format.
    static constexpr std::string_view schemaIdentifier = "vesk.snapshot.evidence-reference.v1";
    // The largest payload a reference may describe (64 KiB).
    static constexpr std::int64_t maximumPayloadByteCount = 65536;

    // hashString of "vesk.snapshot.evidence.v1:<session>:<epoch>:<snapshot>",
    // the three texts inserted unchanged.
    static std::string deriveEvidenceID(std::string_view sessionHash, std::string_view helperEpochHash,
                                        std::string_view snapshotHash);

    bool operator==(const SnapshotEvidenceReference&) const = default;
};
VESK_FIELDS(SnapshotEvidenceReference, schema, evidenceID, snapshotHash, payloadHash, payloadByteCount)
VESK_DECLARE_CODER(SnapshotEvidenceReference)

}  // namespace vesk
