/*
 * Defines the coders of the manifest and of its file entries.
 */
#include "VeskCore/contract/OperatorEvidenceArchiveManifest.hpp"

namespace vesk {

VESK_DEFINE_CODER(OperatorEvidenceArchiveFile)
VESK_DEFINE_CODER(OperatorEvidenceArchiveManifest)

}  // namespace vesk
