#pragma once
// What the console needs around a file the operator picked: the picker
// itself (the toolkit's file dialog implements it with the views; tests use
// the fake), scoped access to the file for the time it is read (the desktop
// OS grants a sandboxed program access to a picked file only between start and
// stop; Linux has no such step), and opening a document with the user's
// default application.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Result.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

struct FilePickerRequest {
    std::string title;
    // File name extensions offered first, without the dot; any file can still be picked.
    std::vector<std::string> allowedExtensions;
    bool operator==(const FilePickerRequest&) const = default;
};

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Runs the modal picker: the picked files' paths (none when the operator
    // cancelled), or the description of why the picker could not run.
    virtual Result<std::vector<std::string>, std::string> pick(const FilePickerRequest& request) = 0;
};

// Test fake: records each request and answers with `answer`.
class FakeFilePicker final : public FilePicker {
public:
    Result<std::vector<std::string>, std::string> pick(const FilePickerRequest& request) override {
        requests.push_back(request);
        if (failure) return fail(*failure);
        return answer;
    }
    std::vector<std::string> answer;
    std::optional<std::string> failure;
    std::vector<FilePickerRequest> requests;
};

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
