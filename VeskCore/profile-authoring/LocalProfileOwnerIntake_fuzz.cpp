// Any intake document decodes or is refused cleanly; an evaluated intake
// never crashes, and its report reads back from its own JSON as the same report.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/profile-authoring/OperatorLocalProfileOwnerIntake.hpp"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto intake =
        json::decode<OperatorLocalProfileOwnerIntake>(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!intake) return 0;
    static const Date now = *parseInternetDateTime("2026-12-15T08:00:00Z");
    const auto report = OperatorLocalProfileOwnerIntakeBoundary::evaluate(*intake, now);
    const auto text = json::encode(report);
    if (!text) {
        std::fprintf(stderr, "report does not encode\n");
        std::abort();
    }
    const auto decoded = json::decode<OperatorLocalProfileOwnerIntakeReport>(*text);
    if (!decoded || !(*decoded == report)) {
        std::fprintf(stderr, "report does not read back\n");
        std::abort();
    }
    return 0;
}
