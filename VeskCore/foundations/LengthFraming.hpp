#pragma once
// Builds a digest preimage of length-framed fields: a field is its UTF-8
// byte count as an unsigned 64-bit big-endian integer followed by its bytes,
// with nothing between fields, so no choice of field texts can shift a byte
// from one field into the next. A domain text or marker leads the preimage
// unframed; numbers go in either as eight big-endian bytes or as framed
// decimal text, as the format that uses the builder fixes.

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

class LengthFraming {
public:
    // Bytes as they are, with no length in front (a leading domain text).
    LengthFraming& raw(std::string_view bytes);
    // The byte count (8 bytes, big-endian), then the bytes.
    LengthFraming& field(std::string_view text);
    // The value as 8 big-endian bytes, unframed.
    LengthFraming& u64(std::uint64_t value);
    // The value's decimal text ("-" first when negative), framed as a field.
    LengthFraming& decimal(std::uint64_t value);
    LengthFraming& decimal(std::int64_t value);

    const std::string& bytes() const { return bytes_; }
    // SHA-256 of the preimage as 64 lowercase hexadecimal digits.
    std::string sha256Hex() const;

private:
    std::string bytes_;
};

// The other framing of digest preimages: each field is its UTF-8 byte count
// in decimal, ":", its bytes and one 0x00 byte ("a", "bc" give
// 31 3A 61 00 32 3A 62 63 00).
class CountColonFraming {
public:
    CountColonFraming& field(std::string_view text);

    const std::string& bytes() const { return bytes_; }
    // SHA-256 of the preimage as 64 lowercase hexadecimal digits.
    std::string sha256Hex() const;

private:
    std::string bytes_;
};

}  // namespace vesk
