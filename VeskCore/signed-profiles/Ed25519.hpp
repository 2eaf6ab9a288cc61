#pragma once
// Ed25519 signature verification over raw 32-byte public keys.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vesk::ed25519 {

inline constexpr std::size_t publicKeyBytes = 32;
inline constexpr std::size_t signatureBytes = 64;

// True when the bytes are 32 long and usable as the raw form of a public key.
bool isValidPublicKey(std::span<const std::uint8_t> publicKey);

enum class Verification { valid, invalidPublicKey, invalidSignature };

// Whether `signature` is a valid signature by `publicKey` over `message`;
// invalidPublicKey when the key is not 32 bytes or not usable as a key, and
// invalidSignature for any signature that does not verify (also one that is
// not 64 bytes long).
Verification verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

}  // namespace vesk::ed25519
