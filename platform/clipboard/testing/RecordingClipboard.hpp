#pragma once
// Test fake of the clipboard: records every call in order ("clear", then
// "write:<text>") and answers writes with `writeSucceeds`.

#include <string>
#include <vector>

#include "platform/clipboard/PlainTextClipboard.hpp"

namespace vesk {

class RecordingClipboard final : public PlainTextClipboard {
public:
    void clear() override {
        calls.push_back("clear");
        text.clear();
    }
    bool writePlainText(const std::string& written) override {
        calls.push_back("write:" + written);
        if (writeSucceeds) text = written;
        return writeSucceeds;
    }
    bool writeSucceeds = true;
    std::vector<std::string> calls;
    // What a paste would give now.
    std::string text;
};

}  // namespace vesk
