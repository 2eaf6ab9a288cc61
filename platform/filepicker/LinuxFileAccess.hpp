#pragma once
// Scoped file access and document opening on Linux.

#include <string>

#include "platform/filepicker/FileAccess.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

// Linux: every picked file is already accessible.
class LinuxScopedFileAccess final : public ScopedFileAccess {
public:
    bool startAccessing(const std::string&) override { return true; }
    void stopAccessing(const std::string&) override {}
};

// Linux: xdg-open with the path as its one argument, no shell.
class XdgDocumentOpener final : public DocumentOpener {
public:
    explicit XdgDocumentOpener(ToolRunner& runner, std::string xdgOpen = "/usr/bin/xdg-open")
        : runner_(runner), xdgOpen_(std::move(xdgOpen)) {}
    Result<void, std::string> open(const std::string& path) override;

private:
    ToolRunner& runner_;
    std::string xdgOpen_;
};

}  // namespace vesk
