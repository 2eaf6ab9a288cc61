#pragma once

#include <string>

namespace vesk::dnsgate {

// A failed system call: what the gate was doing and the errno it got.
struct SystemError {
    std::string context;
    int code = 0;

    // "<context>: <the system's description of code>".
    std::string rendered() const;

    // The error for the current errno.
    static SystemError fromErrno(std::string context);

    bool operator==(const SystemError&) const = default;
};

}  // namespace vesk::dnsgate
