/*
 * Supplies the coder that the header declares for the transcript record.
 */
#include "VeskCore/contract/DiagnosticTranscript.hpp"

namespace vesk {

VESK_DEFINE_CODER(DiagnosticTranscript)

}  // namespace vesk
