#pragma once
// The desktop's clipboard as the console uses it: cleared, then given one
// plain text. Qt's clipboard implements it in the window
// (qt/QtPlainTextClipboard); tests use the recording fake
// (testing/RecordingClipboard.hpp).

#include <string>

namespace vesk {

class PlainTextClipboard {
public:
    virtual ~PlainTextClipboard() = default;
    virtual void clear() = 0;
    // True when the text was written.
    virtual bool writePlainText(const std::string& text) = 0;
};

}  // namespace vesk
