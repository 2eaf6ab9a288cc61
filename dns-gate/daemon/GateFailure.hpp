#pragma once

#include <string>
#include <variant>

#include "dns-gate/daemon/RuntimeError.hpp"
#include "dns-gate/daemon/SystemError.hpp"
#include "dns-gate/logic/DNSGateError.hpp"

namespace vesk::dnsgate {

// Any failure the executable reports: its own error, a failed system call, or
// an error of the gate logic (codec, acceptance, PF publication).
using GateFailure = std::variant<RuntimeError, SystemError, GateError>;

// The text written after "error=" and after the fatal prefix.
std::string rendered(const GateFailure& failure);

}  // namespace vesk::dnsgate
