#include "VeskCore/contract/OperatorPreflightSnapshot.hpp"

#include <algorithm>

namespace vesk {

OperatorPreflightSnapshot::OperatorPreflightSnapshot(Fields fields) : f_(std::move(fields)) {
    std::sort(f_.phoneInterfaceCandidates.begin(), f_.phoneInterfaceCandidates.end());
}

}  // namespace vesk
