/*
 * Turns string views, string lists, hashes and destination lists into the plain strings, sets and
 * per-plane lists that engine code compares or prints.
 */
#pragma once
// Small helpers that the parts of the dry-run engine share; private to this
// directory.

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VeskCore/dry-run/DryRunEngine.hpp"

namespace vesk::DryRunEngine::support {

namespace S = DryRunSample;

inline std::string text(std::string_view view) { return std::string(view); }

inline std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// A hash shorter than twelve characters comes back whole, so "abc" stays "abc" and an empty one
// stays empty.
inline std::string first12(std::string_view hash) {
    return text(hash.substr(0, std::min<std::size_t>(12, hash.size())));
}

// The destinations of the downstream plane, then all others (the Mac-control plane).
inline std::pair<std::vector<AllowedDestination>, std::vector<AllowedDestination>> splitByPlane(
    const std::vector<AllowedDestination>& destinations) {
    std::vector<AllowedDestination> downstream;
    std::vector<AllowedDestination> macControl;
    // Copies are appended in input order, so both lists keep the relative order of the source.
    for (const auto& destination : destinations)
        (destination.policyPlane == PolicyPlane::downstreamDevice ? downstream : macControl).push_back(destination);
    return {std::move(downstream), std::move(macControl)};
}

// E appears only in the return type, so a caller has to name it. Repeated projections collapse
// into one entry.
template <class E>
std::set<E> setOf(const auto& list, auto project) {
    std::set<E> out;
    for (const auto& entry : list) out.insert(project(entry));
    return out;
}

template <class E>
std::set<E> allOf() {
    const auto cases = allCases<E>();
    return std::set<E>(cases.begin(), cases.end());
}

}  // namespace vesk::DryRunEngine::support
