/*
 * Reads the real clocks through one stateless object, built on the first call and shared by
 * reference with every caller after that.
 */
#include "dns-gate/daemon/GateClocks.hpp"

#include <ctime>

namespace vesk::dnsgate {

namespace {

class SystemClocks final : public GateClocks {
public:
    GateTime monotonicNow() const override { return GateClock::now(); }
    std::int64_t wallSecondsSinceEpoch() const override { return static_cast<std::int64_t>(std::time(nullptr)); }
};

}  // namespace

const GateClocks& systemClocks() {
    static const SystemClocks clocks;
    return clocks;
}

}  // namespace vesk::dnsgate
