#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/helperinstaller/HelperInstaller.hpp"
#include "platform/process/RecordedToolRunner.hpp"

namespace vesk {
namespace {

constexpr const char* label = "com.tessaline.nodus.helper";

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// A bundle under /run, where every directory up to "/" is root's alone, and
// an empty target root for the installed files.
struct InstallFixture {
    std::string base;
    std::string app;
    testing::TemporaryDirectory target;
    RecordedToolRunner systemctl;

    InstallFixture() {
        std::string pattern = "/run/vesk-install-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base = pattern;
        ::chmod(base.c_str(), 0755);
        app = base + "/VeskDivezerava.app";
        std::filesystem::create_directories(app + "/Contents/Library/LaunchServices");
        std::filesystem::create_directories(app + "/Contents/Resources");
        for (const auto& dir : {base + "/VeskDivezerava.app", app + "/Contents", app + "/Contents/Library",
                                app + "/Contents/Library/LaunchServices", app + "/Contents/Resources"})
            ::chmod(dir.c_str(), 0755);
        write(helper(), "#!/bin/sh\necho helper\n", 0755);
        write(app + "/Contents/Resources/" + std::string(label) + ".service", "[Service]\n", 0644);
        write(app + "/Contents/Resources/" + std::string(label) + ".socket", "[Socket]\n", 0644);
    }
    ~InstallFixture() { std::filesystem::remove_all(base); }

    std::string helper() const { return app + "/Contents/Library/LaunchServices/" + label; }
    static void write(const std::string& path, const std::string& text, mode_t mode) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ::chmod(path.c_str(), mode);
    }
    LinuxHelperInstaller installer(const DirectoryApplicationBundle& bundle, bool root = true) {
        LinuxHelperInstaller::Settings settings;
        settings.root = target.path();
        settings.systemctl = "/usr/bin/systemctl";
        settings.runsAsRoot = root;
        return LinuxHelperInstaller(bundle, systemctl, settings);
    }
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& call : systemctl.calls()) {
            out.push_back(call.arguments);
            out.back().insert(out.back().begin(), call.executable);
        }
        return out;
    }
};

TEST(LinuxHelperInstaller, BlessCopiesTheCheckedHelperAndUnitsThenEnablesTheSocket) {
    InstallFixture f;
    f.systemctl.record({0, ""});
    f.systemctl.record({0, ""});
    DirectoryApplicationBundle bundle(f.app);
    auto installer = f.installer(bundle);
    ASSERT_TRUE(installer.authorize(HelperInstaller::installRight).ok());
    ASSERT_TRUE(installer.bless(label).ok());
    EXPECT_EQ(readText(installer.installedHelperPath(label)), "#!/bin/sh\necho helper\n");
    EXPECT_EQ(modeOf(installer.installedHelperPath(label)), 0755u);
    EXPECT_EQ(readText(installer.unitPath(std::string(label) + ".service")), "[Service]\n");
    EXPECT_EQ(modeOf(installer.unitPath(std::string(label) + ".socket")), 0644u);
    EXPECT_EQ(f.calls(), (std::vector<std::vector<std::string>>{
                             {"/usr/bin/systemctl", "daemon-reload"},
                             {"/usr/bin/systemctl", "enable", "--now", std::string(label) + ".socket"}}));

    f.systemctl.record({0, ""});
    f.systemctl.record({0, ""});
    ASSERT_TRUE(installer.remove(label).ok());
    EXPECT_FALSE(std::filesystem::exists(installer.installedHelperPath(label)));
    EXPECT_FALSE(std::filesystem::exists(installer.unitPath(std::string(label) + ".service")));
    EXPECT_EQ(f.calls().at(2), (std::vector<std::string>{"/usr/bin/systemctl", "disable", "--now",
                                                         std::string(label) + ".socket", std::string(label) + ".service"}));
}

TEST(LinuxHelperInstaller, AnUncheckedHelperIsNeverCopied) {
    struct Case {
        const char* name;
        std::function<void(InstallFixture&)> spoil;
        std::string error;
    };
    const std::vector<Case> cases{
        {"group-writable helper", [](InstallFixture& f) { ::chmod(f.helper().c_str(), 0775); },
         "The embedded helper or a folder above it can be changed by a user other than root."},
        {"other-writable folder",
         [](InstallFixture& f) { ::chmod((f.app + "/Contents/Library/LaunchServices").c_str(), 0757); },
         "The embedded helper or a folder above it can be changed by a user other than root."},
        {"helper is a link",
         [](InstallFixture& f) {
             InstallFixture::write(f.app + "/Contents/Resources/real", "x", 0755);
             std::filesystem::remove(f.helper());
             std::filesystem::create_symlink(f.app + "/Contents/Resources/real", f.helper());
         },
         "The embedded helper could not be opened safely."},
        {"not executable", [](InstallFixture& f) { ::chmod(f.helper().c_str(), 0644); }, "The embedded helper is not executable."},
        {"missing", [](InstallFixture& f) { std::filesystem::remove(f.helper()); },
         "The application bundle does not embed the helper."},
        {"no socket unit",
         [](InstallFixture& f) { std::filesystem::remove(f.app + "/Contents/Resources/" + std::string(label) + ".socket"); },
         "The application bundle does not carry the helper's unit com.tessaline.nodus.helper.socket."},
    };
    for (const Case& c : cases) {
        InstallFixture f;
        c.spoil(f);
        DirectoryApplicationBundle bundle(f.app);
        auto installer = f.installer(bundle);
        const auto result = installer.bless(label);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().errorDescription, c.error) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(f.target.path())) << c.name;
        EXPECT_TRUE(f.calls().empty()) << c.name;
    }
}

TEST(LinuxHelperInstaller, WithoutRootEachStepGoesThroughPkexecAndADismissedPromptHasNoError) {
    InstallFixture f;
    f.systemctl.record({0, ""});
    f.systemctl.record({126, "Error executing command as another user: Request dismissed"});
    DirectoryApplicationBundle bundle(f.app);
    auto installer = f.installer(bundle, false);
    const auto result = installer.bless(label);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), HelperInstallerFailure{});
    const auto calls = f.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].at(0), "/usr/bin/pkexec");
    EXPECT_EQ(calls[0].at(1), "/usr/bin/install");
    EXPECT_EQ(calls[0].back(), installer.installedHelperPath(label));
    EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 2, calls[0].begin() + 9),
              (std::vector<std::string>{"-D", "-o", "root", "-g", "root", "-m", "0755"}));
}

TEST(LinuxHelperInstaller, AFailedStopIsReportedWithItsOutputAndLeavesTheFiles) {
    InstallFixture f;
    f.systemctl.record({0, ""});
    f.systemctl.record({0, ""});
    f.systemctl.record({1, "Failed to disable unit"});
    DirectoryApplicationBundle bundle(f.app);
    auto installer = f.installer(bundle);
    ASSERT_TRUE(installer.bless(label).ok());
    const auto removed = installer.remove(label);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().errorDescription, "systemctl failed: Failed to disable unit");
    EXPECT_TRUE(std::filesystem::exists(installer.installedHelperPath(label)));
    EXPECT_FALSE(installer.authorize("com.example.other").ok());
}

}  // namespace
}  // namespace vesk
