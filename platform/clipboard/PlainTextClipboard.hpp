#pragma once
// The desktop's clipboard as the console uses it: cleared, then given one
// plain text. Qt's clipboard implements it in the window
// (qt/QtPlainTextClipboard); tests use the recording fake.

#include <string>
#include <vector>

namespace vesk {

class PlainTextClipboard {
public:
    virtual ~PlainTextClipboard() = default;
    virtual void clear() = 0;
    // True when the text was written.
    virtual bool writePlainText(const std::string& text) = 0;
};

// Test fake: records every call in order ("clear", then "write:<text>") and
// answers writes with `writeSucceeds`.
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
