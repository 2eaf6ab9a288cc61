#pragma once
// Test fake of the save panel: records each request and answers with `answer`.

#include <optional>
#include <string>
#include <vector>

#include "platform/savepanel/SavePanel.hpp"

namespace vesk {

class FakeSavePanel final : public SavePanel {
public:
    std::optional<std::string> run(const SavePanelRequest& request) override {
        requests.push_back(request);
        return answer;
    }
    std::optional<std::string> answer;
    std::vector<SavePanelRequest> requests;
};

}  // namespace vesk
