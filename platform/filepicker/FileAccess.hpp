#pragma once
// What the console needs around a file the operator picked: scoped access to
// it for the time it is read (the desktop OS grants a sandboxed program access
// to a picked file only between start and stop; Linux has no such step), and
// opening a document with the user's default application. The toolkit's own
// file dialog comes with the views.

#include <string>
#include <vector>

#include "VeskCore/foundations/Result.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

class ScopedFileAccess {
public:
    virtual ~ScopedFileAccess() = default;
    // False when the system refuses access to `path`.
    virtual bool startAccessing(const std::string& path) = 0;
    // Ends access that `startAccessing` granted.
    virtual void stopAccessing(const std::string& path) = 0;
};

// Linux: every picked file is already accessible.
class LinuxScopedFileAccess final : public ScopedFileAccess {
public:
    bool startAccessing(const std::string&) override { return true; }
    void stopAccessing(const std::string&) override {}
};

// Test fake: grants or refuses, and counts what is still open.
class FakeScopedFileAccess final : public ScopedFileAccess {
public:
    bool startAccessing(const std::string& path) override {
        started.push_back(path);
        if (refuse) return false;
        ++open;
        return true;
    }
    void stopAccessing(const std::string&) override { --open; }
    bool refuse = false;
    int open = 0;
    std::vector<std::string> started;
};

class DocumentOpener {
public:
    virtual ~DocumentOpener() = default;
    // Opens the file with its default application; the error is a description.
    virtual Result<void, std::string> open(const std::string& path) = 0;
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

// Test fake: records the paths it was asked to open.
class FakeDocumentOpener final : public DocumentOpener {
public:
    Result<void, std::string> open(const std::string& path) override {
        opened.push_back(path);
        return {};
    }
    std::vector<std::string> opened;
};

}  // namespace vesk
