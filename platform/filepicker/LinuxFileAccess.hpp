#pragma once
// Scoped file access on Linux.

#include <string>

#include "platform/filepicker/FileAccess.hpp"

namespace vesk {

// Linux: every picked file is already accessible.
class LinuxScopedFileAccess final : public ScopedFileAccess {
public:
    bool startAccessing(const std::string&) override { return true; }
    void stopAccessing(const std::string&) override {}
};

}  // namespace vesk
