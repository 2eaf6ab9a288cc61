/*
 * Computes SHA-256 with an OpenSSL digest context that each object owns. The context is
 * initialized on construction and again by finish, so one object can hash several messages in
 * turn. A failing library call ends the process, so callers have no error to handle.
 */
#include "VeskCore/foundations/Sha256.hpp"

#include <cstdlib>
#include <openssl/evp.h>

#include "VeskCore/foundations/Bytes.hpp"

namespace vesk {

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    Context() {
        // SHA-256 through the default provider cannot fail short of memory exhaustion;
        // a digest that silently went wrong would be worse than stopping.
        if (md == nullptr || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) std::abort();
    }
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
// Defaulted here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;
// The source is left with a null context, so it must be assigned a live one before it hashes
// again.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) std::abort();
}

void Sha256::update(std::string_view text) { update(byteSpan(text)); }

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->md, digest.data(), &length) != 1 || length != digest.size()) std::abort();
    // A finalized context takes no more data until it is initialized again.
    if (EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) std::abort();
    return digest;
}

Sha256Digest Sha256::digest(std::span<const std::uint8_t> bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

Sha256Digest Sha256::digest(std::string_view text) { return digest(byteSpan(text)); }

}  // namespace vesk
