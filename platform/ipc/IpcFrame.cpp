#include "platform/ipc/IpcFrame.hpp"

namespace vesk {

namespace {

std::optional<IpcMessageKind> kindOf(std::uint8_t byte) {
    switch (byte) {
        case 1: return IpcMessageKind::perform;
        case 2: return IpcMessageKind::subscribe;
        case 3: return IpcMessageKind::reply;
        case 4: return IpcMessageKind::stateUpdate;
        default: return std::nullopt;
    }
}

std::uint8_t byteOf(IpcMessageKind kind) { return static_cast<std::uint8_t>(static_cast<int>(kind) + 1); }

}  // namespace

Result<Bytes, IpcFrameError> IpcFraming::encode(IpcMessageKind kind, std::span<const std::uint8_t> payload,
                                                std::size_t maximumPayloadBytes) {
    if (payload.size() > maximumPayloadBytes || payload.size() > 0xFFFFFFFFu) return fail(IpcFrameError::tooLarge);
    const auto length = static_cast<std::uint32_t>(payload.size());
    Bytes frame;
    frame.reserve(headerBytes + payload.size());
    frame.push_back(static_cast<std::uint8_t>(length >> 24));
    frame.push_back(static_cast<std::uint8_t>(length >> 16));
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length));
    frame.push_back(byteOf(kind));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Result<void, IpcFrameError> IpcFrameReader::feed(std::span<const std::uint8_t> bytes) {
    if (broken_) return fail(*broken_);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    auto parsed = parse();
    if (!parsed) broken_ = parsed.error();
    return parsed;
}

Result<void, IpcFrameError> IpcFrameReader::parse() {
    std::size_t offset = 0;
    while (buffer_.size() - offset >= IpcFraming::headerBytes) {
        const std::uint8_t* header = buffer_.data() + offset;
        const std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                                   (std::size_t{header[2]} << 8) | std::size_t{header[3]};
        if (length > maximum_) return fail(IpcFrameError::tooLarge);
        const std::optional<IpcMessageKind> kind = kindOf(header[4]);
        if (!kind) return fail(IpcFrameError::unknownKind);
        if (buffer_.size() - offset - IpcFraming::headerBytes < length) break;
        const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(offset + IpcFraming::headerBytes);
        ready_.push_back({*kind, Bytes(begin, begin + static_cast<std::ptrdiff_t>(length))});
        offset += IpcFraming::headerBytes + length;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
}

std::optional<IpcFrame> IpcFrameReader::next() {
    if (readyOffset_ == ready_.size()) return std::nullopt;
    IpcFrame frame = std::move(ready_[readyOffset_++]);
    if (readyOffset_ == ready_.size()) {
        ready_.clear();
        readyOffset_ = 0;
    }
    return frame;
}

}  // namespace vesk
