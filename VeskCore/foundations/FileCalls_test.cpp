/*
 * Runs the real system calls on files in a temporary directory and checks what an access control
 * list probe reports and what a duplicated descriptor shares with its source. The list test makes
 * its lists with the setfacl tool and skips its second half where that command fails. The lock
 * test relies on flock locks belonging to the open file, not to the descriptor number.
 */
#include "VeskCore/foundations/FileCalls.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk {
namespace {

// The shell's error output is dropped, so a missing tool shows only as a nonzero result.
int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

TEST(FileCalls, AccessControlListIsSeenOnlyWhenOneIsSet) {
    testing::TemporaryDirectory root;
    const std::string file = root.write("plain", "x");
    ASSERT_EQ(::mkdir(root.file("dir").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(root.file("defaulted").c_str(), 0700), 0);
    FileCalls& calls = systemFileCalls();

    // Each probe opens the path afresh; O_DIRECTORY makes the open fail if the path is not a
    // directory.
    const auto presence = [&](const std::string& path, bool directory) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | (directory ? O_DIRECTORY : 0));
        EXPECT_GE(descriptor, 0);
        const int result = calls.accessControlList(descriptor, directory);
        ::close(descriptor);
        return result;
    };
    EXPECT_EQ(presence(file, false), 0);
    EXPECT_EQ(presence(root.file("dir"), true), 0);

    if (run("setfacl -m u:nobody:r " + file) != 0) GTEST_SKIP() << "setfacl is not available";
    ASSERT_EQ(run("setfacl -d -m u:nobody:rx " + root.file("defaulted")), 0);
    EXPECT_EQ(presence(file, false), 1);
    // Only a default ACL: an access test alone would miss it.
    EXPECT_EQ(presence(root.file("defaulted"), true), 1);
    // Removing the extended entries removes the attribute again.
    ASSERT_EQ(run("setfacl -b " + file), 0);
    EXPECT_EQ(presence(file, false), 0);
}

TEST(FileCalls, DuplicateIsCloseOnExecAndSharesTheLockedFile) {
    testing::TemporaryDirectory root;
    const std::string file = root.write("lock", "");
    FileCalls& calls = systemFileCalls();
    const int first = ::open(file.c_str(), O_RDONLY);
    const int duplicate = calls.duplicateCloseOnExec(first);
    ASSERT_GE(duplicate, 0);
    // Close-on-exec is a flag of the single descriptor, so it has to be read from the duplicate
    // itself.
    EXPECT_NE(::fcntl(duplicate, F_GETFD) & FD_CLOEXEC, 0);

    ASSERT_EQ(calls.flock(first, LOCK_EX | LOCK_NB), 0);
    // The duplicate is the same open file, so it holds the same lock; a
    // separate open of the file does not.
    EXPECT_EQ(calls.flock(duplicate, LOCK_EX | LOCK_NB), 0);
    const int other = ::open(file.c_str(), O_RDONLY);
    // Without LOCK_NB this call would wait for a lock that the same thread holds.
    EXPECT_EQ(calls.flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    // Unlocking through one descriptor frees the lock for its duplicate too, which is still open
    // here.
    ASSERT_EQ(calls.flock(first, LOCK_UN), 0);
    EXPECT_EQ(calls.flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    ::close(duplicate);
    ::close(first);
}

}  // namespace
}  // namespace vesk
