/*
 * Sorts the candidate interfaces on construction, so snapshots whose candidates differ only in
 * order compare equal.
 */
#include "VeskCore/contract/OperatorPreflightSnapshot.hpp"

#include <algorithm>

namespace vesk {

OperatorPreflightSnapshot::OperatorPreflightSnapshot(Fields fields) : f_(std::move(fields)) {
    std::sort(f_.phoneInterfaceCandidates.begin(), f_.phoneInterfaceCandidates.end());
}

VESK_DEFINE_CODER(OperatorPreflightSnapshot::Fields)

}  // namespace vesk
