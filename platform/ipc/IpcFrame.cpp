/*
 * Turns messages into frames and a byte stream back into messages. On the way out, `encode` puts
 * the header from `encodeHeader` before the payload. On the way in, `feed` gathers five header
 * bytes, `beginFrame` checks them and opens `pending_`, the payload fills it, and `completeFrame`
 * moves it to `ready_`, where `next` takes it. The reader's state carries over between calls, so
 * one reader serves one stream.
 */
#include "platform/ipc/IpcFrame.hpp"

#include <algorithm>

namespace vesk {

namespace {

// The inverse of `byteOf`: the two must change together. Zero and anything above 4 name no
// message.
std::optional<IpcMessageKind> kindOf(std::uint8_t byte) {
    switch (byte) {
        case 1: return IpcMessageKind::perform;
        case 2: return IpcMessageKind::subscribe;
        case 3: return IpcMessageKind::reply;
        case 4: return IpcMessageKind::stateUpdate;
        default: return std::nullopt;
    }
}

// The byte is the enumerator's position plus one, so `reply`, third in the enum, is sent as 3.
// Reordering the enum would change the bytes on the wire.
std::uint8_t byteOf(IpcMessageKind kind) { return static_cast<std::uint8_t>(static_cast<int>(kind) + 1); }

}  // namespace

Result<std::array<std::uint8_t, IpcFraming::headerBytes>, IpcFrameError> IpcFraming::encodeHeader(
    IpcMessageKind kind, std::size_t payloadBytes, std::size_t maximumPayloadBytes) {
    // The second test matters when a caller passes a bound beyond 32 bits: the cast below would
    // otherwise cut the length short.
    if (payloadBytes > maximumPayloadBytes || payloadBytes > 0xFFFFFFFFu) return fail(IpcFrameError::tooLarge);
    const auto length = static_cast<std::uint32_t>(payloadBytes);
    // A payload of 258 bytes (0x0102) gives 00 00 01 02, then the kind byte.
    return std::array<std::uint8_t, headerBytes>{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                                                 byteOf(kind)};
}

Result<Bytes, IpcFrameError> IpcFraming::encode(IpcMessageKind kind, std::span<const std::uint8_t> payload,
                                                std::size_t maximumPayloadBytes) {
    VESK_TRY(auto header, encodeHeader(kind, payload.size(), maximumPayloadBytes));
    Bytes frame;
    frame.reserve(headerBytes + payload.size());
    frame.insert(frame.end(), header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Result<void, IpcFrameError> IpcFrameReader::feed(std::span<const std::uint8_t> bytes) {
    if (broken_) return fail(*broken_);
    // A header is gathered in `header_`; a payload goes straight into the
    // frame it belongs to, sized from the header, so a large frame is copied
    // once however finely the stream splits it.
    while (!bytes.empty()) {
        if (!pending_) {
            // With three header bytes held and ten given, two complete the header and eight are
            // left for the payload.
            const std::size_t wanted = std::min(IpcFraming::headerBytes - headerLength_, bytes.size());
            std::copy_n(bytes.begin(), wanted, header_.begin() + static_cast<std::ptrdiff_t>(headerLength_));
            headerLength_ += wanted;
            bytes = bytes.subspan(wanted);
            if (headerLength_ < IpcFraming::headerBytes) break;
            auto begun = beginFrame();
            if (!begun) {
                // Frames completed before the bad header stay in `ready_`, and `next` still
                // returns them.
                broken_ = begun.error();
                return begun;
            }
            continue;
        }
        const std::size_t wanted = std::min(remaining_, bytes.size());
        pending_->payload.insert(pending_->payload.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(wanted));
        remaining_ -= wanted;
        bytes = bytes.subspan(wanted);
        if (remaining_ == 0) completeFrame();
    }
    return {};
}

Result<void, IpcFrameError> IpcFrameReader::beginFrame() {
    // Each byte is widened before its shift; as an int, a first byte of 0x80 or more would not fit
    // once shifted by 24.
    const std::size_t length = (std::size_t{header_[0]} << 24) | (std::size_t{header_[1]} << 16) |
                               (std::size_t{header_[2]} << 8) | std::size_t{header_[3]};
    // Checked before the reserve below, so a header cannot make the reader set aside more than
    // `maximum_` bytes.
    if (length > maximum_) return fail(IpcFrameError::tooLarge);
    const std::optional<IpcMessageKind> kind = kindOf(header_[4]);
    if (!kind) return fail(IpcFrameError::unknownKind);
    pending_ = IpcFrame{*kind, Bytes()};
    pending_->payload.reserve(length);
    remaining_ = length;
    // An empty payload has no byte to wait for; without this the frame would be held back until
    // the next bytes of the stream came.
    if (length == 0) completeFrame();
    return {};
}

void IpcFrameReader::completeFrame() {
    ready_.push_back(std::move(*pending_));
    pending_.reset();
    // The header length stays at five while the payload arrives, which is what keeps `midFrame`
    // true until here.
    headerLength_ = 0;
}

std::optional<IpcFrame> IpcFrameReader::next() {
    if (readyOffset_ == ready_.size()) return std::nullopt;
    IpcFrame frame = std::move(ready_[readyOffset_++]);
    // Slots already taken are kept, emptied, until the last frame is taken; draining with `next`
    // after each `feed` keeps the list short.
    if (readyOffset_ == ready_.size()) {
        ready_.clear();
        readyOffset_ = 0;
    }
    return frame;
}

}  // namespace vesk
