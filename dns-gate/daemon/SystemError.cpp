#include "dns-gate/daemon/SystemError.hpp"

#include <cerrno>
#include <cstring>

namespace vesk::dnsgate {

std::string SystemError::rendered() const {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    const char* description = strerror_r(code, buffer, sizeof buffer);
    return context + ": " + description;
}

SystemError SystemError::fromErrno(std::string context) { return SystemError{std::move(context), errno}; }

}  // namespace vesk::dnsgate
