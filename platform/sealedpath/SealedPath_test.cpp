/*
 * Exercises SealedFile::open on a real file tree, which takes root because the fixture writes
 * under /run and the test changes owners. Each step spoils one property, expects the matching
 * Problem, and restores modes and owner before the next, so a refusal has a single cause.
 */
#include "platform/sealedpath/SealedPath.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vesk {
namespace {

// Under /run, whose directories up to "/" are root's alone.
class SealedPathTest : public ::testing::Test {
protected:
    SealedPathTest() {
        std::string pattern = "/run/vesk-sealed-XXXXXX";
        // mkdtemp fills in the X's of the buffer in place, so the pattern must be a writable
        // string. It creates the directory with mode 0700.
        base_ = ::mkdtemp(pattern.data());
        ::chmod(base_.c_str(), 0755);
        std::filesystem::create_directories(base_ + "/inner");
        ::chmod((base_ + "/inner").c_str(), 0755);
        file_ = base_ + "/inner/tool";
        std::ofstream(file_) << "#!/bin/bash\n";
        ::chmod(file_.c_str(), 0755);
    }
    ~SealedPathTest() override { std::filesystem::remove_all(base_); }
    std::string base_;
    std::string file_;
};

TEST_F(SealedPathTest, OpensOnlyFilesThatOnlyRootCouldHavePlaced) {
    auto sealed = SealedFile::open(file_);
    ASSERT_TRUE(sealed.ok());
    EXPECT_TRUE(sealed->isExecutable());
    EXPECT_EQ(SealedFile::open(base_ + "/inner/none").error(), SealedFile::Problem::missing);

    ::symlink(file_.c_str(), (base_ + "/link").c_str());
    // The link's target is sealed, so the refusal comes from the link itself: O_NOFOLLOW fails
    // with an error other than ENOENT, hence openFailed and not missing.
    EXPECT_EQ(SealedFile::open(base_ + "/link").error(), SealedFile::Problem::openFailed);

    ::chmod(file_.c_str(), 0775);
    // 0775 differs from the accepted 0755 only in the group write bit.
    EXPECT_EQ(SealedFile::open(file_).error(), SealedFile::Problem::notSealed);
    ::chmod(file_.c_str(), 0755);
    ::chown(file_.c_str(), 1000, 0);
    EXPECT_EQ(SealedFile::open(file_).error(), SealedFile::Problem::notSealed);
    ::chown(file_.c_str(), 0, 0);

    // A directory above the file that another user could change.
    ::chmod(base_.c_str(), 0757);
    EXPECT_EQ(SealedFile::open(file_).error(), SealedFile::Problem::notSealed);
    ::chmod(base_.c_str(), 0755);

    // A linked directory on the way is refused too.
    ::symlink((base_ + "/inner").c_str(), (base_ + "/via").c_str());
    // The open passes through the linked directory and reaches the real file; the ancestor walk
    // then finds a link where it needs a directory.
    EXPECT_EQ(SealedFile::open(base_ + "/via/tool").error(), SealedFile::Problem::notSealed);
    // The plain path still opens, so the earlier refusals left no lasting change.
    EXPECT_TRUE(SealedFile::open(file_).ok());
}

}  // namespace
}  // namespace vesk
