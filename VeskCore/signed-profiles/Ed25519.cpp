/*
 * Checks Ed25519 signatures through OpenSSL's EVP interface. Both entry points load the raw key
 * with the same helper, so a key that isValidPublicKey refuses makes verify report
 * invalidPublicKey before it looks at the signature. Unique pointers with OpenSSL's own free
 * functions release key and context on every return path.
 */
#include "VeskCore/signed-profiles/Ed25519.hpp"

#include <memory>
#include <openssl/evp.h>

namespace vesk::ed25519 {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

using KeyPointer = std::unique_ptr<EVP_PKEY, KeyDeleter>;

KeyPointer rawPublicKey(std::span<const std::uint8_t> publicKey) {
    if (publicKey.size() != publicKeyBytes) return nullptr;
    return KeyPointer(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
}

}  // namespace

bool isValidPublicKey(std::span<const std::uint8_t> publicKey) { return rawPublicKey(publicKey) != nullptr; }

Verification verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
    const KeyPointer key = rawPublicKey(publicKey);
    if (!key) return Verification::invalidPublicKey;
    if (signature.size() != signatureBytes) return Verification::invalidSignature;
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    // The digest arguments stay null because Ed25519 does its own hashing and EVP takes no
    // separate digest for it.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Verification::invalidSignature;
    // Ed25519 signs the message in one pass; an empty message still needs a valid pointer.
    static const std::uint8_t empty = 0;
    const std::uint8_t* data = message.empty() ? &empty : message.data();
    const int result = EVP_DigestVerify(context.get(), signature.data(), signature.size(), data, message.size());
    // Only exactly 1 means verified: a mismatch gives 0, and other errors may give a negative
    // value.
    return result == 1 ? Verification::valid : Verification::invalidSignature;
}

}  // namespace vesk::ed25519
