// Any bytes: a document that decodes as a live-test reopen bundle re-encodes
// to text that decodes to an equal bundle, and verifying it never fails, gives
// the same verification twice and is valid for review only without issues.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeskCore/acceptance-gates/LiveTestReopenBundle.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vesk::LiveTestReopenBundle;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto bundle = vesk::json::decode<LiveTestReopenBundle>(text);
    if (!bundle) return 0;
    auto encoded = vesk::json::encode(*bundle);
    require(encoded.ok());
    auto again = vesk::json::decode<LiveTestReopenBundle>(*encoded);
    require(again.ok() && *again == *bundle);

    const auto verification = vesk::LiveTestReopenBundleVerifier::verify(*bundle);
    require(verification == vesk::LiveTestReopenBundleVerifier::verify(*again));
    require(verification.validForReview == verification.issues.empty());
    require(verification.bundleHashValid == bundle->bundleHashValid());
    return 0;
}
