
/*
 * Checks the directory-backed bundle through its public methods: how a bundle is located from an
 * executable's path, which needs no files, and how its information list and resources are read
 * from a temporary layout on disk.
 */
#include <gtest/gtest.h>

#include "platform/bundle/DirectoryApplicationBundle.hpp"
#include "platform/bundle/testing/TemporaryApplicationBundle.hpp"

namespace vesk {
namespace {

TEST(ApplicationBundle, TheNearestAppDirectoryAboveTheExecutableInAnyCase) {
    struct Case {
        const char* executable;
        const char* bundle;
    };
    // The second row shows the innermost match winning over an outer one, and the last shows that
    // a folder named just ".app" does not count.
    for (const Case& c : {Case{"/Applications/VeskDivezerava.app/Contents/MacOS/VeskDivezerava", "/Applications/VeskDivezerava.app"},
                          Case{"/opt/Outer.app/Inner.APP/Contents/MacOS/x", "/opt/Outer.app/Inner.APP"},
                          Case{"/usr/local/bin/VeskDivezerava", "/usr/local/bin"},
                          Case{"/opt/.app/bin/x", "/opt/.app/bin"}}) {
        EXPECT_EQ(DirectoryApplicationBundle::containing(c.executable).bundlePath(), c.bundle) << c.executable;
    }
}

TEST(ApplicationBundle, InformationListAndResourcesAreReadFromTheLayout) {
    testing::TemporaryApplicationBundle fake;
    // The fake creates only folders at first, so the list file is missing here.
    EXPECT_EQ(fake.bundle().infoDictionary(), std::nullopt);
    EXPECT_EQ(fake.bundle().infoString("CFBundleVersion"), std::nullopt);
    fake.writeInfo("<key>CFBundleVersion</key><string>45</string><key>Count</key><integer>3</integer>");
    EXPECT_EQ(fake.bundle().infoString("CFBundleVersion"), "45");
    // An integer is present under this key, but only string values are returned.
    EXPECT_EQ(fake.bundle().infoString("Count"), std::nullopt);
    // This is a readable list whose top level is an array, so it is refused as a dictionary.
    fake.write("Contents/Info.plist", "<plist version=\"1.0\"><array/></plist>");
    EXPECT_EQ(fake.bundle().infoDictionary(), std::nullopt);

    EXPECT_EQ(fake.bundle().resourcePath("THIRD_PARTY_NOTICES", "md"), std::nullopt);
    fake.writeResource("THIRD_PARTY_NOTICES.md", "notices");
    EXPECT_EQ(fake.bundle().resourcePath("THIRD_PARTY_NOTICES", "md"), fake.path() + "/Contents/Resources/THIRD_PARTY_NOTICES.md");
}

}  // namespace
}  // namespace vesk
