#pragma once
// What the evaluators share: a report lists each blocker once, in the order
// its checks ran, and is sealed with the stable hash of the input it judged.
// An evaluator never fails: an input that cannot be encoded leaves the seal
// empty rather than aborting the evaluation.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk::report {

// Appends `blocker` unless it is listed already.
template <class E>
void appendOnce(std::vector<E>& blockers, E blocker) {
    if (std::find(blockers.begin(), blockers.end(), blocker) == blockers.end()) blockers.push_back(std::move(blocker));
}

// Appends `blocker` when `failed` holds, unless it is listed already.
template <class E>
void appendOnceIf(std::vector<E>& blockers, bool failed, E blocker) {
    if (failed) appendOnce(blockers, std::move(blocker));
}

// The stable hash of the evaluated input, or the empty text when it cannot be encoded.
template <class T>
std::string seal(const T& input) {
    auto digest = StableHash::hash(input);
    return digest ? std::move(digest).value() : std::string();
}

}  // namespace vesk::report
