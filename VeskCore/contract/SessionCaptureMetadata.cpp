/*
 * Defines the coder that the header declares for the capture record.
 */
#include "VeskCore/contract/SessionCaptureMetadata.hpp"

namespace vesk {

VESK_DEFINE_CODER(SessionCaptureMetadata)

}  // namespace vesk
