/*
 * Brings names into the one form the gate compares, and tests whether a name lies under a suffix
 * on a label boundary.
 */
#include "dns-gate/logic/DNSName.hpp"

namespace vesk::dnsgate {

std::string normalizedDNSName(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const auto first = lowered.find_first_not_of('.');
    // Empty input and input made only of dots both end here as the empty name.
    if (first == std::string::npos) {
        return {};
    }
    const auto last = lowered.find_last_not_of('.');
    return lowered.substr(first, last - first + 1);
}

bool isNameAtOrBelow(std::string_view name, std::string_view suffix) {
    if (name == suffix) {
        return true;
    }
    // The strict size test comes first so that the index of the byte before the suffix cannot wrap
    // below zero.
    return name.size() > suffix.size() && name.ends_with(suffix) && name[name.size() - suffix.size() - 1] == '.';
}

}  // namespace vesk::dnsgate
