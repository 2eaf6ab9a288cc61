// expect: the field list of Reading does not name every member
#include "VeskCore/foundations/Codec.hpp"

namespace sample {
struct Reading {
    std::string sensor;
    std::optional<std::int64_t> value;
    vesk::Date takenAt;
};
VESK_FIELDS(Reading, sensor, takenAt)
}  // namespace sample
