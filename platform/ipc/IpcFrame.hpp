#pragma once
// The framing of the controller-helper channel. Each frame carries one data
// blob: a four-byte big-endian payload length, one byte naming the message,
// then the payload. The controller sends `perform` (answered by one `reply`)
// and `subscribe` (answered by one `reply`, then `stateUpdate` frames pushed
// by the helper for as long as the connection lives).
//
// The reader is incremental: bytes arrive in any split, and a length above
// the bound is refused from the header alone, before any payload is buffered.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

VESK_ENUM_RAW(IpcMessageKind,
              (perform, "perform"),
              (subscribe, "subscribe"),
              (reply, "reply"),
              (stateUpdate, "state_update"))

VESK_ENUM_RAW(IpcFrameError,
              (tooLarge, "frame_too_large"),      // the announced payload exceeds the bound
              (unknownKind, "unknown_frame_kind"))  // the kind byte names no message

struct IpcFrame {
    IpcMessageKind kind = IpcMessageKind::perform;
    Bytes payload;
    bool operator==(const IpcFrame&) const = default;
};

struct IpcFraming {
    IpcFraming() = delete;
    static constexpr std::size_t headerBytes = 5;
    // Large enough for an evidence archive block (262144 bytes, base64 in
    // JSON) or a signed profile document with the rest of its message.
    static constexpr std::size_t defaultMaximumPayloadBytes = 4u << 20;

    // The header of a frame of `payload` bytes; a payload above the bound is refused.
    static Result<std::array<std::uint8_t, headerBytes>, IpcFrameError> encodeHeader(
        IpcMessageKind kind, std::size_t payloadBytes, std::size_t maximumPayloadBytes = defaultMaximumPayloadBytes);
    // The frame's bytes; a payload above the bound is refused.
    static Result<Bytes, IpcFrameError> encode(IpcMessageKind kind, std::span<const std::uint8_t> payload,
                                               std::size_t maximumPayloadBytes = defaultMaximumPayloadBytes);
};

class IpcFrameReader {
public:
    explicit IpcFrameReader(std::size_t maximumPayloadBytes = IpcFraming::defaultMaximumPayloadBytes)
        : maximum_(maximumPayloadBytes) {}

    // Takes the next bytes of the stream. After an error the reader is broken
    // for good: the stream has lost its frame boundaries.
    Result<void, IpcFrameError> feed(std::span<const std::uint8_t> bytes);
    // The next complete frame, in stream order.
    std::optional<IpcFrame> next();
    // True while part of a frame has arrived but not all of it.
    bool midFrame() const { return headerLength_ > 0; }

private:
    // The header in `header_` is complete: checks it and opens its frame.
    Result<void, IpcFrameError> beginFrame();
    void completeFrame();

    std::size_t maximum_;
    std::array<std::uint8_t, IpcFraming::headerBytes> header_{};
    std::size_t headerLength_ = 0;
    std::optional<IpcFrame> pending_;  // the frame whose payload is arriving
    std::size_t remaining_ = 0;        // of its payload
    std::vector<IpcFrame> ready_;
    std::size_t readyOffset_ = 0;
    std::optional<IpcFrameError> broken_;
};

}  // namespace vesk
