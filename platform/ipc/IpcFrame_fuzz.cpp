// Any stream, in any split, must give the same frames or the same refusal as
// when fed whole; every frame read re-encodes to the bytes it came from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/ipc/IpcFrame.hpp"

namespace {

struct Outcome {
    std::vector<vesk::IpcFrame> frames;
    bool refused = false;
    bool midFrame = false;
};

// Frames are drained after each feed, the refused one included, so those ahead of a bad header are
// kept.
Outcome readAll(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
    vesk::IpcFrameReader reader(4096);
    Outcome outcome;
    for (std::size_t offset = 0; offset < size && !outcome.refused; offset += chunk) {
        const std::size_t length = offset + chunk > size ? size - offset : chunk;
        if (!reader.feed({data + offset, length})) outcome.refused = true;
        while (auto frame = reader.next()) outcome.frames.push_back(std::move(*frame));
    }
    outcome.midFrame = reader.midFrame();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the split and is no part of the stream: 9 gives 1 + 9 % 7 = 3 bytes at
    // a time.
    const std::size_t chunk = 1 + data[0] % 7;
    // A chunk of `size` exceeds the `size - 1` bytes left, so they go in as one feed.
    const Outcome whole = readAll(data + 1, size - 1, size);
    const Outcome pieces = readAll(data + 1, size - 1, chunk);
    if (whole.refused != pieces.refused) std::abort();
    if (!whole.refused && (whole.frames != pieces.frames || whole.midFrame != pieces.midFrame)) std::abort();
    std::size_t offset = 1;
    // This runs for refused streams too, over the frames ahead of the refusal. A partial frame at
    // the end is not compared.
    for (const vesk::IpcFrame& frame : whole.frames) {
        auto bytes = vesk::IpcFraming::encode(frame.kind, frame.payload.span(), 4096);
        // The length is checked first so that the loop below stays inside `data`.
        if (!bytes || bytes->size() > size - offset) std::abort();
        for (std::size_t i = 0; i < bytes->size(); ++i)
            if ((*bytes)[i] != data[offset + i]) std::abort();
        offset += bytes->size();
    }
    return 0;
}
