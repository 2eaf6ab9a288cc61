/*
 * Gives store tests a directory on disk whose lock, state and temporary files they can inspect or
 * replace by path, while the store reaches the same directory through a descriptor. Set-up
 * failures abort the process, since a constructor cannot report them to the test.
 */
#pragma once
// Test-only: a real 0700 directory with the evidence store's lock file in it,
// open as a descriptor, removed with everything in it afterwards.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleExecutionEvidenceStore.hpp"

namespace vesk::testing {

class EvidenceDirectory {
public:
    using Store = HelperLifecycleExecutionEvidenceStore;

    EvidenceDirectory() {
        ::chmod(directory_.path().c_str(), 0700);
        const int lock = ::open(lockPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (lock < 0) std::abort();
        ::close(lock);
        // Opened after the lock file exists, so a store made from this descriptor finds the lock
        // in place.
        descriptor_ = ::open(directory_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor_ < 0) std::abort();
    }
    // Runs before `directory_` is destroyed, so the descriptor is closed before the directory is
    // removed.
    ~EvidenceDirectory() { ::close(descriptor_); }
    EvidenceDirectory(const EvidenceDirectory&) = delete;
    EvidenceDirectory& operator=(const EvidenceDirectory&) = delete;

    int descriptor() const { return descriptor_; }
    const std::string& path() const { return directory_.path(); }
    std::string lockPath() const { return directory_.file(Store::kLockName); }
    std::string statePath() const { return directory_.file(Store::kStateName); }
    std::string temporaryPath() const { return directory_.file(Store::kTemporaryName); }

    std::unique_ptr<Store> store(FileCalls& calls = systemFileCalls()) const {
        auto made = Store::testing(descriptor_, calls);
        if (!made) std::abort();
        return std::move(made).value();
    }
    // Writes the state file directly, mode 0600.
    void writeState(const std::string& bytes) const {
        ::unlink(statePath().c_str());
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its mode is set.
        std::ofstream(statePath(), std::ios::binary) << bytes;
        ::chmod(statePath().c_str(), 0600);
    }
    // A missing file also reads as an empty string; use exists() to tell the two apart.
    std::string readState() const {
        std::ifstream in(statePath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    static bool exists(const std::string& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0;
    }

private:
    TemporaryDirectory directory_;
    int descriptor_ = -1;
};

}  // namespace vesk::testing
