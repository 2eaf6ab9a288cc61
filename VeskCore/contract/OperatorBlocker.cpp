/*
 * Hashes a blocker by folding its three fields into one seed, so that blockers can key unordered
 * containers, and defines its coder.
 */
#include "VeskCore/contract/OperatorBlocker.hpp"

#include <string_view>

namespace vesk {
namespace {
// The shifted seed makes the order of the calls matter, so swapping two fields changes the hash.
std::size_t combined(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}
}  // namespace
}  // namespace vesk

std::size_t std::hash<vesk::OperatorBlocker>::operator()(const vesk::OperatorBlocker& blocker) const noexcept {
    std::size_t seed = std::hash<std::string_view>{}(vesk::rawValue(blocker.kind));
    seed = vesk::combined(seed, std::hash<double>{}(blocker.machineObservedAt.secondsSinceReference));
    return vesk::combined(seed, std::hash<std::string>{}(blocker.detail));
}

namespace vesk {

VESK_DEFINE_CODER(OperatorBlocker)

}  // namespace vesk
