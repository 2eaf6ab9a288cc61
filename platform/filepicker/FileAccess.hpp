#pragma once
// What the console needs around a file the operator picked: the picker
// itself (the toolkit's file dialog implements it with the views; tests use
// the fake in testing/) and scoped access to the file for the time it is
// read (the desktop OS grants a sandboxed program access to a picked file
// only between start and stop; Linux has no such step: LinuxFileAccess.hpp).

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Result.hpp"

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

class ScopedFileAccess {
public:
    virtual ~ScopedFileAccess() = default;
    // False when the system refuses access to `path`.
    virtual bool startAccessing(const std::string& path) = 0;
    // Ends access that `startAccessing` granted.
    virtual void stopAccessing(const std::string& path) = 0;
};

}  // namespace vesk
