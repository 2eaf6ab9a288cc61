// Runs the checks after extraction over fuzzed members. The first input byte
// picks the record: either the fixed record of a sound export (with a capture
// and a transcript), whose members the input then replaces, drops, strips to
// digests or adds to; or a record made for the fuzzed capture pair and
// transcript themselves, so the capture and transcript rules see them. No
// input may crash the checks, and every refusal is one of the codes they raise.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "VeskCore/evidence/OperatorProfileEvidenceArchiveVerifier.hpp"
#include "VeskCore/evidence/testing/EvidenceArchiveFixture.hpp"

namespace {

using namespace vesk;
using E = OperatorProfileEvidenceArchiveVerificationError;

vesk::testing::EvidenceArchiveFixture soundExport() {
    vesk::testing::EvidenceArchiveFixture fixture;
    fixture.addCapture(2);
    fixture.addTranscript("session_status");
    return fixture;
}

ExtractedEvidenceMembers extractedFrom(const vesk::testing::EvidenceArchiveFixture& fixture) {
    ExtractedEvidenceMembers members;
    for (const auto& [name, content] : fixture.members())
        members.emplace(name, ExtractedEvidenceMember::kept(Bytes::fromText(content.text)));
    members.emplace("evidence-manifest.json", ExtractedEvidenceMember::kept(Bytes::fromText(fixture.manifestBytes())));
    return members;
}

bool isListed(E error) {
    switch (error) {
        case E::archiveContentsMismatch:
        case E::manifestBytesMismatch:
        case E::manifestDecodeFailed:
        case E::manifestMismatch:
        case E::artifactHashMismatch:
        case E::receiptMismatch:
        case E::captureMetadataMismatch:
        case E::diagnosticTranscriptMismatch:
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    static const vesk::testing::EvidenceArchiveFixture sound = soundExport();
    static const OperatorProfileEvidenceAcceptance fixedRecord = sound.record();

    ExtractedEvidenceMembers members;
    OperatorProfileEvidenceAcceptance record;
    if (input.ConsumeBool()) {
        vesk::testing::EvidenceArchiveFixture fixture = sound;
        fixture.members()["downstream-capture.pcap"] = {input.ConsumeRandomLengthString(4096)};
        fixture.members()["capture-metadata.json"] = {input.ConsumeRandomLengthString(1024)};
        fixture.members()["diagnostic-session_status.txt"] = {input.ConsumeRandomLengthString(1024)};
        members = extractedFrom(fixture);
        record = fixture.record();
    } else {
        members = extractedFrom(sound);
        record = fixedRecord;
        while (input.remaining_bytes() > 0) {
            auto chosen = members.begin();
            std::advance(chosen, input.ConsumeIntegralInRange<std::size_t>(0, members.size() - 1));
            switch (input.ConsumeIntegralInRange(0, 3)) {
                case 0: chosen->second = ExtractedEvidenceMember::kept(Bytes::fromText(input.ConsumeRandomLengthString(1024))); break;
                case 1: chosen->second = ExtractedEvidenceMember::hashed(chosen->second.sha256(), chosen->second.byteCount()); break;
                case 2: members.erase(chosen); break;
                default: members.insert_or_assign(input.ConsumeRandomLengthString(64), ExtractedEvidenceMember::kept(Bytes())); break;
            }
            if (members.empty()) break;
        }
    }
    const bool acceptable = OperatorProfileEvidenceAcceptanceBoundary::evaluate(record).blockers.empty();
    const auto outcome = OperatorProfileEvidenceArchiveVerifier::verifyExtractedFiles(members, record);
    if (outcome.ok()) {
        if (!acceptable || !outcome->acceptedForProfileEvidenceOnly()) std::abort();
        return 0;
    }
    if (outcome.error() == E::acceptanceNotReady ? acceptable : !isListed(outcome.error())) std::abort();
    return 0;
}
