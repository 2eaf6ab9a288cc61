#pragma once
// SHA-256, one-shot and incremental.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vesk {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Adds bytes to the digest.
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view text);
    // The digest of everything added; the object then starts over, empty.
    Sha256Digest finish();

    static Sha256Digest digest(std::span<const std::uint8_t> bytes);
    static Sha256Digest digest(std::string_view text);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace vesk
