// The status file and tool-output readers take text that the runtime script
// and the system tools wrote: none may crash, and what they accept keeps its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeskCore/foundations/UnicodeText.hpp"
#include "helper/session/RuntimeStatus.hpp"

// Feeds one arbitrary byte string to each reader in turn and aborts when an accepted result breaks
// its bound. Results with no bound to check are still computed, so that a crash inside the reader
// shows. The status parser runs only on valid UTF-8, while the other readers get the raw bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace R = vesk::RuntimeReaders;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (vesk::unicode::isValidUtf8(text)) {
        const vesk::RuntimeStatus status = R::parseStatus(text);
        // The limit counts characters but size() counts bytes, and a UTF-8 character takes at most
        // four bytes.
        for (const auto* value : {&status.phase, &status.detail, &status.phoneInterface, &status.phoneAddress})
            if (*value && (*value)->size() > 4 * R::maximumStatusValueCharacters) std::abort();
        R::lifecycle(status.phase, true);
        R::lifecycle(status.phase, false);
    }
    // Six two-digit octets and five separators: 6 * 2 + 5 = 17.
    if (const auto mac = R::interfaceHardwareAddress(text); mac && mac->size() != 17) std::abort();
    R::holdsGatewayAddress(text);
    if (const auto address = R::normalizedIPv4Address(text); address && address->size() > text.size()) std::abort();
    for (const auto& name : R::publishedPFTableNames(text))
        if (!R::isPublishedPFTableName(name)) std::abort();
    R::pfOutputIsEmpty(text);
    if (const auto tables = R::pfTableNames(text))
        for (const auto& name : *tables)
            if (name.empty() || name.size() > 31) std::abort();
    for (const auto id : R::processIDs(text))
        if (id <= 1) std::abort();
    return 0;
}
