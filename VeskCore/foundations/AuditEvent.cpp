/*
 * Blanks eventHash in a copy, so that an event's hash never covers itself.
 */
#include "VeskCore/foundations/AuditEvent.hpp"

namespace vesk {

AuditEvent AuditEvent::eventHashInput() const {
    AuditEvent input = *this;
    input.eventHash.clear();
    return input;
}

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(AuditEvent)

}  // namespace vesk
