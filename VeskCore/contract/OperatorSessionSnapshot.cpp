/*
 * Sorts the permitted addresses once at construction and defines the JSON coder for the plain
 * field set.
 */
#include "VeskCore/contract/OperatorSessionSnapshot.hpp"

#include <algorithm>

namespace vesk {

OperatorSessionSnapshot::OperatorSessionSnapshot(Fields fields) : f_(std::move(fields)) {
    std::sort(f_.allowedServiceAddresses.begin(), f_.allowedServiceAddresses.end());
}

VESK_DEFINE_CODER(OperatorSessionSnapshot::Fields)

}  // namespace vesk
