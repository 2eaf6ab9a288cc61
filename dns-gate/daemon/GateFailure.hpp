#pragma once

#include <string>
#include <variant>

#include "dns-gate/daemon/RuntimeError.hpp"
#include "dns-gate/daemon/SystemError.hpp"

namespace vesk::dnsgate {

// Any failure the executable reports: its own error or a failed system call.
using GateFailure = std::variant<RuntimeError, SystemError>;

// The text written after "error=" and after the fatal prefix.
std::string rendered(const GateFailure& failure);

}  // namespace vesk::dnsgate
