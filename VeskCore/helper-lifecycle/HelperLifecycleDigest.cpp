/*
 * Forwards the digest and token format checks to the shared foundations, so the rules themselves
 * are kept there.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleDigest.hpp"

#include "VeskCore/foundations/SafeToken.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk::HelperLifecycleDigest {

bool isDigest(std::string_view text) { return StableHash::isHexDigest(text); }

bool isToken(std::string_view text) { return isSafeToken(text); }

}  // namespace vesk::HelperLifecycleDigest
