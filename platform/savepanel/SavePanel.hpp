#pragma once
// The modal save panel: asks the operator where to save a file. The
// toolkit's dialog implements it with the views; tests use the fake
// (testing/FakeSavePanel.hpp).

#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct SavePanelRequest {
    std::string title;
    std::string nameFieldLabel;
    std::string proposedName;
    bool canCreateDirectories = true;
    bool showsExtension = true;
    // File name extensions offered, without the dot; empty offers any.
    std::vector<std::string> allowedExtensions;
    bool operator==(const SavePanelRequest&) const = default;
};

class SavePanel {
public:
    virtual ~SavePanel() = default;
    // The chosen file's path, or nothing when the operator cancelled.
    virtual std::optional<std::string> run(const SavePanelRequest& request) = 0;
};

}  // namespace vesk
