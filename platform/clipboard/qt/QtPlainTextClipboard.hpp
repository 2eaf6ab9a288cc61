#pragma once
// The clipboard over Qt's application clipboard (a GUI application must exist).

#include "platform/clipboard/PlainTextClipboard.hpp"

namespace vesk {

class QtPlainTextClipboard final : public PlainTextClipboard {
public:
    void clear() override;
    bool writePlainText(const std::string& text) override;
};

}  // namespace vesk
