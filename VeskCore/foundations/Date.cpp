/*
 * Reads the system clock as fractional Unix seconds and rebases them onto the 2001 reference
 * instant.
 */
#include "VeskCore/foundations/Date.hpp"

#include <chrono>

namespace vesk {

Date Date::now() {
    using namespace std::chrono;
    const auto since = duration_cast<duration<double>>(system_clock::now().time_since_epoch());
    return fromUnixSeconds(since.count());
}

}  // namespace vesk
