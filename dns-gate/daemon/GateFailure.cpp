#include "dns-gate/daemon/GateFailure.hpp"

namespace vesk::dnsgate {

std::string rendered(const GateFailure& failure) {
    return std::visit([](const auto& error) { return error.rendered(); }, failure);
}

}  // namespace vesk::dnsgate
