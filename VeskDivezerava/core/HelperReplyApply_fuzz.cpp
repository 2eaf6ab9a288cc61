// Any bytes taken as a helper reply are decoded and, when they decode,
// applied to a live view model: nothing may crash, and the selected interface
// must stay "" or one of the current readiness snapshot's candidates.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    static testing::Console* console = [] {
        auto* made = new testing::Console;
        made->open();
        return made;
    }();
    auto& model = *console->model;
    model.apply(testing::decodedReply(testing::replyJson("PREFLIGHT", "COMPLETED", testing::preflightJson(R"("en5","en6")"))));
    model.setSelectedInterface("en6");
    auto reply = decodeHelperResponse(Bytes(std::vector<std::uint8_t>(data, data + size)));
    if (reply) model.apply(*reply);
    else model.applyHelperUnavailable(reply.error());
    const std::string& selected = model.selectedInterface();
    if (!selected.empty()) {
        if (!model.preflight()) std::abort();
        const auto& candidates = model.preflight()->phoneInterfaceCandidates();
        if (std::find(candidates.begin(), candidates.end(), selected) == candidates.end()) std::abort();
    }
    return 0;
}
