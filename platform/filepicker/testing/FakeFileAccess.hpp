#pragma once
// Test fakes of the file picker, scoped file access and the document opener.

#include <optional>
#include <string>
#include <vector>

#include "platform/filepicker/FileAccess.hpp"

namespace vesk {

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
