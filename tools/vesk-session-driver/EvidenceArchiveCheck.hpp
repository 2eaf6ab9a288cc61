#pragma once
// The check a driver runs on an evidence archive it saved: a profile
// evidence record made from what the archive itself holds (its receipt and
// manifest, the announced digest) and the archive verifier run over both.
// It proves that the saved file is the announced export, intact and
// consistent with its manifest; it judges nothing about the session.

#include <string>

#include "VeskCore/evidence/OperatorProfileEvidenceArchiveVerifier.hpp"

namespace vesk {

// The verifier's report, or why the record could not be made or the archive was refused.
Result<VerifiedEvidenceArchiveReport, std::string> verifySavedEvidenceArchive(const std::string& archivePath,
                                                                               const std::string& announcedSHA256);

}  // namespace vesk
