#pragma once
// Signed policy profiles: their canonical bytes and the one way a profile
// enters the system, verification against a trust store.

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/signed-profiles/JCSValue.hpp"
#include "VeskCore/signed-profiles/ProfileTrustStore.hpp"
#include "VeskCore/signed-profiles/SignedProfileDocument.hpp"
#include "VeskCore/signed-profiles/SignedProfilePackError.hpp"
#include "VeskCore/signed-profiles/VerifiedSignedProfile.hpp"

namespace vesk::SignedProfilePack {

// Profile bytes above this size are refused unread (the file reader uses the same bound).
inline constexpr std::size_t maximumInputBytes = 262144;

using CapabilitySet = std::set<std::string>;

// The canonical text of the document with "signature": the exact bytes of a valid profile file.
Bytes canonicalData(const SignedProfileDocument& document);
// The canonical text without "signature": the message that the Ed25519 signature signs.
Bytes unsignedCanonicalData(const SignedProfileDocument& document);
// The canonical value of a document, with or without its "signature" member.
JCSValue canonicalValue(const SignedProfileDocument& document, bool includingSignature);

// Accepts the bytes only when they are exactly the canonical text of a
// well-formed, semantically valid document whose publisher key the store
// trusts (or, when the store allows it, any unrevoked key) and whose Ed25519
// signature verifies; otherwise the first failing check's code, in the fixed
// order size, JSON, shape, decoding, canonical form, semantics, revocation,
// trust, encodings, public key, signature. `now` is the caller's time.
Result<VerifiedSignedProfile, SignedProfilePackError> verify(std::span<const std::uint8_t> bytes,
                                                             const ProfileTrustStore& trustStore,
                                                             const CapabilitySet& appCapabilities,
                                                             const CapabilitySet& helperCapabilities, Date now);

// A DNS suffix that a signed profile may name: the runtime policies' suffix
// rule, and additionally not an IPv4 dotted quad.
bool isSafeDomainSuffix(std::string_view text);

}  // namespace vesk::SignedProfilePack
