// expect: this type has no JSON coding: declare its field list
#include "VeskCore/foundations/Codec.hpp"

namespace sample {
struct Uncoded {
    int value = 0;
};
struct Holder {
    std::vector<Uncoded> items;
};
VESK_FIELDS(Holder, items)
}  // namespace sample

int main() { return vesk::json::encode(sample::Holder{}).ok() ? 0 : 1; }
