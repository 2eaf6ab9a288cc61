#pragma once
// Test fake of FileCalls: forwards to the real calls, records each call, and
// makes a chosen call fail (the Nth call of all, or the Nth call of one kind)
// or runs a hook just before or after a call, to stage a race, or opens a
// staged file in place of a named one. Used only by tests.

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/FileCalls.hpp"

namespace vesk::testing {

class FaultInjectingFileCalls final : public FileCalls {
public:
    struct Record {
        FileCall call;
        std::string name;  // the path or name the call was given, if any
        int flags = 0;
    };

    FaultInjectingFileCalls() : real_(systemFileCalls()) {}

    // Fails call number `ordinal` (1-based, counted over every call) with `error`.
    void failCallNumber(std::size_t ordinal, int error = EIO) {
        failOrdinal_ = ordinal;
        failError_ = error;
    }
    // Fails the `nth` call (1-based) of kind `call` with `error`.
    void failCall(FileCall call, std::size_t nth = 1, int error = EIO) {
        failKind_ = call;
        failKindNth_ = nth;
        failError_ = error;
    }
    // Runs `hook` once, just before the `nth` call of kind `call` is made.
    void beforeCall(FileCall call, std::function<void()> hook, std::size_t nth = 1) {
        hooks_[{call, nth}] = std::move(hook);
    }
    // Runs `hook` once, just after the `nth` call of kind `call` has returned.
    void afterCall(FileCall call, std::function<void()> hook, std::size_t nth = 1) {
        afterHooks_[{call, nth}] = std::move(hook);
    }
    // Runs `hook` once, just before call number `ordinal` (1-based, counted over
    // every call) is made: a hook that kills the process stops a store there.
    void beforeCallNumber(std::size_t ordinal, std::function<void()> hook) { ordinalHooks_[ordinal] = std::move(hook); }
    // Opens `path` wherever an openat names `name`, relative to any
    // directory: a file the kernel would offer (a control group's interface
    // file) staged in a directory of the test's own.
    void divertOpen(const std::string& name, std::string path) { diverted_[name] = std::move(path); }
    // Reports `user` as the process's real user id.
    void pretendUserID(uid_t user) { user_ = user; }

    const std::vector<Record>& records() const { return records_; }
    bool injected() const { return injected_; }
    const std::optional<Record>& injectedCall() const { return injectedCall_; }

    int lstat(const std::string& path, struct stat& status) override {
        if (enter(FileCall::lstat, path)) return -1;
        auto result = real_.lstat(path, status);
        leave(FileCall::lstat);
        return result;
    }
    int open(const std::string& path, int flags) override {
        if (enter(FileCall::open, path, flags)) return -1;
        auto result = real_.open(path, flags);
        leave(FileCall::open);
        return result;
    }
    int openat(int directory, const std::string& name, int flags, mode_t mode) override {
        if (enter(FileCall::openat, name, flags)) return -1;
        const auto diverted = diverted_.find(name);
        auto result = diverted == diverted_.end() ? real_.openat(directory, name, flags, mode)
                                                  : real_.openat(AT_FDCWD, diverted->second, flags, mode);
        leave(FileCall::openat);
        return result;
    }
    int fstat(int descriptor, struct stat& status) override {
        if (enter(FileCall::fstat)) return -1;
        auto result = real_.fstat(descriptor, status);
        leave(FileCall::fstat);
        return result;
    }
    int fstatat(int directory, const std::string& name, struct stat& status, int flags) override {
        if (enter(FileCall::fstatat, name, flags)) return -1;
        auto result = real_.fstatat(directory, name, status, flags);
        leave(FileCall::fstatat);
        return result;
    }
    int mkdir(const std::string& path, mode_t mode) override {
        if (enter(FileCall::mkdir, path)) return -1;
        auto result = real_.mkdir(path, mode);
        leave(FileCall::mkdir);
        return result;
    }
    int mkdirat(int directory, const std::string& name, mode_t mode) override {
        if (enter(FileCall::mkdirat, name)) return -1;
        auto result = real_.mkdirat(directory, name, mode);
        leave(FileCall::mkdirat);
        return result;
    }
    ssize_t read(int descriptor, void* buffer, size_t count) override {
        if (enter(FileCall::read)) return -1;
        auto result = real_.read(descriptor, buffer, count);
        leave(FileCall::read);
        return result;
    }
    ssize_t write(int descriptor, const void* buffer, size_t count) override {
        if (enter(FileCall::write)) return -1;
        auto result = real_.write(descriptor, buffer, count);
        leave(FileCall::write);
        return result;
    }
    int fchmod(int descriptor, mode_t mode) override {
        if (enter(FileCall::fchmod)) return -1;
        auto result = real_.fchmod(descriptor, mode);
        leave(FileCall::fchmod);
        return result;
    }
    int fsync(int descriptor) override {
        if (enter(FileCall::fsync)) return -1;
        auto result = real_.fsync(descriptor);
        leave(FileCall::fsync);
        return result;
    }
    int renameat(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) override {
        if (enter(FileCall::renameat, to)) return -1;
        auto result = real_.renameat(fromDirectory, from, toDirectory, to);
        leave(FileCall::renameat);
        return result;
    }
    int renameNoReplace(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) override {
        if (enter(FileCall::renameNoReplace, to)) return -1;
        auto result = real_.renameNoReplace(fromDirectory, from, toDirectory, to);
        leave(FileCall::renameNoReplace);
        return result;
    }
    int unlinkat(int directory, const std::string& name, int flags) override {
        if (enter(FileCall::unlinkat, name, flags)) return -1;
        auto result = real_.unlinkat(directory, name, flags);
        leave(FileCall::unlinkat);
        return result;
    }
    int close(int descriptor) override {
        // A failing close still releases the descriptor, as on the real system.
        if (enter(FileCall::close)) {
            real_.close(descriptor);
            errno = failError_;
            return -1;
        }
        return real_.close(descriptor);
    }
    int listDirectory(int directory, std::vector<std::string>& names) override {
        if (enter(FileCall::listDirectory)) return -1;
        auto result = real_.listDirectory(directory, names);
        leave(FileCall::listDirectory);
        return result;
    }
    int linkat(int fromDirectory, const std::string& from, int toDirectory, const std::string& to, int flags) override {
        if (enter(FileCall::linkat, to, flags)) return -1;
        auto result = real_.linkat(fromDirectory, from, toDirectory, to, flags);
        leave(FileCall::linkat);
        return result;
    }
    int setRecordLock(int descriptor, short lockType) override {
        if (enter(FileCall::setRecordLock, {}, lockType)) return -1;
        auto result = real_.setRecordLock(descriptor, lockType);
        leave(FileCall::setRecordLock);
        return result;
    }
    uid_t realUserID() override { return user_ ? *user_ : real_.realUserID(); }
    int flock(int descriptor, int operation) override {
        if (enter(FileCall::flock, {}, operation)) return -1;
        auto result = real_.flock(descriptor, operation);
        leave(FileCall::flock);
        return result;
    }
    int duplicateCloseOnExec(int descriptor) override {
        if (enter(FileCall::duplicate)) return -1;
        auto result = real_.duplicateCloseOnExec(descriptor);
        leave(FileCall::duplicate);
        return result;
    }
    int accessControlList(int descriptor, bool directory) override {
        if (enter(FileCall::accessControlList)) return -1;
        auto result = real_.accessControlList(descriptor, directory);
        leave(FileCall::accessControlList);
        return result;
    }

private:
    // Records the call, runs its hook, and tells whether it is to fail.
    bool enter(FileCall call, const std::string& name = {}, int flags = 0) {
        const std::size_t nth = ++perKind_[call];
        records_.push_back(Record{call, name, flags});
        if (auto hook = ordinalHooks_.find(records_.size()); hook != ordinalHooks_.end()) {
            auto run = std::move(hook->second);
            ordinalHooks_.erase(hook);
            run();
        }
        if (auto hook = hooks_.find({call, nth}); hook != hooks_.end()) {
            auto run = std::move(hook->second);
            hooks_.erase(hook);
            run();
        }
        const bool byOrdinal = failOrdinal_ && records_.size() == *failOrdinal_;
        const bool byKind = failKind_ && *failKind_ == call && nth == failKindNth_;
        if (!byOrdinal && !byKind) return false;
        injected_ = true;
        injectedCall_ = records_.back();
        errno = failError_;
        return true;
    }

    // Runs the hook after a call, keeping the call's errno.
    void leave(FileCall call) {
        const auto hook = afterHooks_.find({call, perKind_[call]});
        if (hook == afterHooks_.end()) return;
        const int saved = errno;
        auto run = std::move(hook->second);
        afterHooks_.erase(hook);
        run();
        errno = saved;
    }

    FileCalls& real_;
    std::vector<Record> records_;
    std::map<FileCall, std::size_t> perKind_;
    std::map<std::pair<FileCall, std::size_t>, std::function<void()>> hooks_;
    std::map<std::pair<FileCall, std::size_t>, std::function<void()>> afterHooks_;
    std::map<std::size_t, std::function<void()>> ordinalHooks_;
    std::map<std::string, std::string> diverted_;
    std::optional<std::size_t> failOrdinal_;
    std::optional<FileCall> failKind_;
    std::size_t failKindNth_ = 0;
    int failError_ = EIO;
    std::optional<uid_t> user_;
    bool injected_ = false;
    std::optional<Record> injectedCall_;
};

}  // namespace vesk::testing
