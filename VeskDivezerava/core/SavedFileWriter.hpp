#pragma once
// Writes a file the operator chose to save (a copy of the persistent log,
// an evidence archive) without ever replacing anything and without a
// half-written file under the chosen name: the bytes go to a hidden,
// exclusively created 0600 file beside it, which `finish` synchronises and
// publishes under the chosen name by a rename that refuses to replace. A name
// that already exists fails at creation and stays untouched; the parent must
// be a real directory (a symbolic link is refused); a writer released
// unfinished removes its file.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

// A POSIX error number; the text is the system's description of it.
struct SavedFileError {
    int code = 0;
    std::string localizedDescription() const;
    bool operator==(const SavedFileError&) const = default;
};

class SavedFileWriter {
public:
    // `destination` is the chosen path; its file name must end with
    // `requiredSuffix` (else EINVAL).
    static Result<SavedFileWriter, SavedFileError> create(const std::string& destination, std::string_view requiredSuffix,
                                                          FileCalls& calls = systemFileCalls());
    SavedFileWriter(SavedFileWriter&& other) noexcept;
    SavedFileWriter& operator=(SavedFileWriter&&) = delete;
    SavedFileWriter(const SavedFileWriter&) = delete;
    ~SavedFileWriter();

    // Writes every byte, retrying partial and interrupted writes; EBADF once finished.
    Result<void, SavedFileError> write(std::span<const std::uint8_t> bytes);
    // Starts synchronising the bytes written so far on a thread of its own
    // while writing goes on, unless the one started before is still at it
    // (false then, and nothing started). `finish` waits for it and fails
    // with its error, and still synchronises every byte itself.
    bool flushBehind();
    // Synchronises, publishes under the chosen name and returns its path.
    Result<std::string, SavedFileError> finish();

private:
    SavedFileWriter(FileCalls& calls, std::string destination, std::string name, std::string temporaryName, int directory,
                    int descriptor)
        : calls_(&calls), destination_(std::move(destination)), name_(std::move(name)),
          temporaryName_(std::move(temporaryName)), directory_(directory), descriptor_(descriptor) {}
    void abandon();
    // Waits for the synchronisation started by `flushBehind`, keeping its error.
    void joinFlush();

    struct Flush;
    FileCalls* calls_;
    std::string destination_;
    std::string name_;
    std::string temporaryName_;
    int directory_ = -1;
    int descriptor_ = -1;
    bool completed_ = false;
    std::thread flushing_;
    std::shared_ptr<Flush> flush_;
    int flushError_ = 0;
};

}  // namespace vesk
