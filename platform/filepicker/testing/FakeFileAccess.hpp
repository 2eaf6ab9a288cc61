#pragma once
// Test fakes of the file picker and scoped file access.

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

}  // namespace vesk
