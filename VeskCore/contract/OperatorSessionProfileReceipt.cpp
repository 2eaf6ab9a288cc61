/*
 * Defines the JSON coders for the connection observation and the receipt.
 */
#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"

namespace vesk {

VESK_DEFINE_CODER(OperatorDeviceConnectionObservation)
VESK_DEFINE_CODER(OperatorSessionProfileReceipt)

}  // namespace vesk
