/*
 * Takes one tool path through a table of states and checks that only the sealed one reaches the
 * inner runner. Each case rebuilds the tool, applies its change and runs it against a fresh
 * recorded runner, so a refusal shows both in the result and in the lack of inner calls.
 */
#include "helper/service/SealedToolRunner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/process/testing/RecordedToolRunner.hpp"

namespace vesk {
namespace {

// A tool under /run, where every folder up to "/" is root's alone, changed
// in turn so that a user other than root could have rewritten it.
TEST(SealedToolRunner, RunsOnlyAToolThatRootAloneCouldHavePutThere) {
    // Only root can give the tool to another user, and a tool made by anyone else would fail even
    // the sealed case.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    std::string pattern = "/run/vesk-sealed-tool-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Copied after mkdtemp, which replaces the X's in the pattern in place.
    const std::string base = pattern;
    ::chmod(base.c_str(), 0755);
    const std::string tool = base + "/bin/route";
    std::filesystem::create_directories(base + "/bin");
    ::chmod((base + "/bin").c_str(), 0755);
    std::ofstream(tool) << "#!/bin/sh\n";
    struct Case {
        const char* name;
        std::function<void()> change;
        bool runs;
    };
    const std::vector<Case> cases{
        {"sealed", [] {}, true},
        {"group-writable tool", [&] { ::chmod(tool.c_str(), 0775); }, false},
        {"a user's tool", [&] { ::chown(tool.c_str(), 4242, 4242); }, false},
        {"other-writable folder", [&] { ::chmod((base + "/bin").c_str(), 0777); }, false},
        {"a link to a sealed tool", [&] {
             // The target keeps root as its owner and mode 0755, so it is the link itself that
             // must cause the refusal.
             std::filesystem::rename(tool, base + "/real");
             std::filesystem::create_symlink(base + "/real", tool);
         }, false},
        {"missing", [&] { std::filesystem::remove(tool); }, false},
    };
    for (const Case& c : cases) {
        // Removed rather than overwritten: an old file would keep its foreign owner, and a link
        // left by the case before would be written through to its target.
        std::filesystem::remove(tool);
        std::filesystem::remove(base + "/real");
        std::ofstream(tool) << "#!/bin/sh\n";
        ::chmod(tool.c_str(), 0755);
        ::chmod((base + "/bin").c_str(), 0755);
        c.change();
        auto inner = std::make_shared<RecordedToolRunner>();
        // An answer is recorded for the refused cases too, so a tool wrongly let through would
        // show as "ran".
        inner->record({0, "ran"});
        SealedToolRunner runner(inner);
        const CommandResult result = runner.run(tool, {"-n", "get", "default"});
        if (c.runs) {
            EXPECT_EQ(result, (CommandResult{0, "ran"})) << c.name;
        } else {
            EXPECT_EQ(result, (CommandResult{-1, "The tool " + tool +
                                                     " is missing or can be changed by a user other than root; the helper "
                                                     "does not run it."}))
                << c.name;
            EXPECT_TRUE(inner->calls().empty()) << c.name;
            EXPECT_EQ(runner.runStreaming({tool, {}, {}, std::chrono::seconds(1), 1}, [](auto) { return true; }).end,
                      StreamedToolEnd::notStarted)
                << c.name;
        }
    }
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace vesk
