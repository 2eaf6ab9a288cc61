#pragma once
// Test-only: Ed25519 key pairs made at test time and signed profile fixtures
// built from them. Nothing here is linked into the programs, and no key made
// here is ever a trusted key of the product.

#include <cstdint>
#include <memory>
#include <openssl/evp.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/signed-profiles/ProfileTrustStore.hpp"
#include "VeskCore/signed-profiles/SignedProfileDocument.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"

namespace vesk::testing {

[[noreturn]] inline void signerFailure(const char* what) {
    std::fprintf(stderr, "test signer: %s\n", what);
    std::abort();
}

// A fresh random Ed25519 key pair.
class ProfileTestKey {
public:
    static ProfileTestKey generate() {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        if (key == nullptr) signerFailure("Ed25519 key generation failed");
        return ProfileTestKey(key);
    }

    Bytes publicKey() const {
        Bytes raw(32, 0);
        std::size_t length = raw.size();
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != 32)
            signerFailure("Ed25519 public key export failed");
        return raw;
    }
    std::string publicKeyBase64() const { return base64::encode(publicKey().span()); }

    Bytes sign(std::span<const std::uint8_t> message) const {
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        Bytes signature(64, 0);
        std::size_t length = signature.size();
        static const std::uint8_t empty = 0;
        if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), signature.data(), &length, message.empty() ? &empty : message.data(),
                           message.size()) != 1)
            signerFailure("Ed25519 signing failed");
        signature.resize(length);
        return signature;
    }

    // A trust entry for this key.
    ProfileTrustKey trustKey(std::string keyID, OperatorTrustTier tier = OperatorTrustTier::official,
                             bool revoked = false) const {
        return ProfileTrustKey{std::move(keyID), publicKeyBase64(), tier, revoked};
    }

private:
    explicit ProfileTestKey(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {}
    std::shared_ptr<EVP_PKEY> key_;
};

// The capabilities that both programs offer.
inline SignedProfilePack::CapabilitySet standardCapabilities() {
    return {"dns.enforcement.v1", "policy.cidr-selection.v1", "policy.service-allowlist.v1",
            "policy.service-allowlist.v2"};
}

// A valid local-selected-networks document (unsigned; sign it with `signedBy`).
inline SignedProfileDocument localNetworksDocument(std::string profileID = "lab-networks", std::int64_t version = 1) {
    return SignedProfileDocument::make(
        1, std::move(profileID), version, "Lab networks", "2030-01-01T00:00:00Z",
        {"policy.cidr-selection.v1", "dns.enforcement.v1"},
        SignedProfilePolicy::make(ProfileEffectMode::localSelectedNetworks, DNSRole::enforcement, false,
                                  {"192.168.10.0/24", "10.20.0.0/16"}, {"192.168.10.1"}, {"lab.example.org"}, {},
                                  true),
        {}, "");
}

// A valid apple-activation document.
inline SignedProfileDocument appleActivationDocument(std::string profileID = "apple-activation-lab") {
    return SignedProfileDocument::make(
        1, std::move(profileID), 1, "Apple activation", "2030-01-01T00:00:00Z", {"dns.enforcement.v1"},
        SignedProfilePolicy::make(ProfileEffectMode::appleActivation, DNSRole::enforcement, false, {}, {}, {}, {},
                                  true),
        {}, "");
}

// A valid full-internet document.
inline SignedProfileDocument fullInternetDocument(std::string profileID = "full-internet-lab") {
    return SignedProfileDocument::make(
        1, std::move(profileID), 1, "Full Internet", "2030-01-01T00:00:00Z", {},
        SignedProfilePolicy::make(ProfileEffectMode::fullInternetIPv4, DNSRole::observation, true, {}, {}, {}, {},
                                  true),
        {}, "");
}

// A valid schema version 2 service-allowlist document.
inline SignedProfileDocument serviceAllowlistDocument(std::string profileID = "service-lab") {
    return SignedProfileDocument::make(
        2, std::move(profileID), 1, "Services", "2030-01-01T00:00:00Z",
        {"policy.service-allowlist.v2", "dns.enforcement.v1"},
        SignedProfilePolicy::make(ProfileEffectMode::serviceAllowlist, DNSRole::enforcement, false, {}, {"1.1.1.1"},
                                  {},
                                  {ServiceAllowlistRule::webDefault("updates.example.org"),
                                   ServiceAllowlistRule::make("api.example.com", {443}, {})},
                                  true),
        {}, "");
}

// The document with its signer set to the key and its signature made over
// the canonical text without signature.
inline SignedProfileDocument signedBy(SignedProfileDocument document, const ProfileTestKey& key,
                                      std::string keyID = "test-publisher") {
    document.signer = SignedProfileSigner{std::move(keyID), key.publicKeyBase64()};
    document.signature = base64::encode(key.sign(SignedProfilePack::unsignedCanonicalData(document).span()).span());
    return document;
}

// The file bytes of the signed document.
inline Bytes signedBytes(SignedProfileDocument document, const ProfileTestKey& key,
                         std::string keyID = "test-publisher") {
    return SignedProfilePack::canonicalData(signedBy(std::move(document), key, std::move(keyID)));
}

}  // namespace vesk::testing
