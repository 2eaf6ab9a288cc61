/*
 * Turns a counter into fixed-width, UUID-shaped text: 1 gives a tail of 000000000001.
 */
#include "platform/mainqueue/testing/ManualMainQueue.hpp"

#include <cstdio>

namespace vesk {

std::string ManualMainQueue::makeUuid() {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llu", static_cast<unsigned long long>(nextUuid_++));
    return text;
}

}  // namespace vesk
