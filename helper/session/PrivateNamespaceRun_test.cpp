// A test that runs its body in a private namespace
// (helper/testing/PrivateNamespace.hpp) ends as its copy inside ended: a
// skip in there, before the namespace's set-up or after it, is the test's
// skip with the copy's reason (a pass would say that something was measured
// that never was), a failure is its failure, a pass its pass.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "helper/testing/PrivateNamespace.hpp"

namespace vesk {
namespace {

// The subjects run only in a run of this program that names one in this
// variable, so that no ordinary run lists them.
constexpr const char* subjectVariable = "VESK_PRIVATE_NAMESPACE_SUBJECT";

class SkipsInside : public ::testing::Test {
    void TestBody() override {
        VESK_IN_PRIVATE_NAMESPACE();
        GTEST_SKIP() << "the namespace offers no such controller";
    }
};

class SkipsBeforeTheSetUpInside : public ::testing::Test {
    void TestBody() override {
        if (testing::insidePrivateNamespace()) GTEST_SKIP() << "a tool is missing inside";
        VESK_IN_PRIVATE_NAMESPACE();
    }
};

class FailsInside : public ::testing::Test {
    void TestBody() override {
        VESK_IN_PRIVATE_NAMESPACE();
        ADD_FAILURE() << "measured too much";
    }
};

class PassesInside : public ::testing::Test {
    void TestBody() override {
        VESK_IN_PRIVATE_NAMESPACE();
        EXPECT_TRUE(testing::isOwnCopy("/etc"));
    }
};

const bool subjectsRegistered = [] {
    if (std::getenv(subjectVariable) == nullptr) return false;
    ::testing::RegisterTest("PrivateNamespaceSubject", "SkipsInside", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new SkipsInside; });
    ::testing::RegisterTest("PrivateNamespaceSubject", "SkipsBeforeTheSetUpInside", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new SkipsBeforeTheSetUpInside; });
    ::testing::RegisterTest("PrivateNamespaceSubject", "FailsInside", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new FailsInside; });
    ::testing::RegisterTest("PrivateNamespaceSubject", "PassesInside", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new PassesInside; });
    return true;
}();

TEST(PrivateNamespace, ATestEndsAsItsCopyInsideTheNamespaceEnded) {
    if (const std::string unavailable = testing::privateNamespaceUnavailable(); !unavailable.empty()) GTEST_SKIP() << unavailable;
    ASSERT_FALSE(subjectsRegistered);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    struct Case {
        std::string subject;
        int status;           // the outer run's exit status
        std::string verdict;  // GoogleTest's line for the outer test
        std::string reason;   // said by the outer run, when it skipped
    };
    const Case cases[] = {
        {"SkipsInside", 0, "[  SKIPPED ]", "the namespace offers no such controller"},
        {"SkipsBeforeTheSetUpInside", 0, "[  SKIPPED ]", "a tool is missing inside"},
        {"FailsInside", 1, "[  FAILED  ]", ""},
        {"PassesInside", 0, "[       OK ]", ""},
    };
    for (const Case& c : cases) {
        const std::string name = "PrivateNamespaceSubject." + c.subject;
        // Not inside a namespace itself: the outer run makes its own.
        const std::string command = std::string("env -u ") + testing::privateNamespaceVariable + " " + subjectVariable + "=1 " +
                                    self + " --gtest_filter=" + name + " 2>&1";
        FILE* run = ::popen(command.c_str(), "r");
        ASSERT_NE(run, nullptr);
        std::string output;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, run) != nullptr) output += buffer;
        const int status = ::pclose(run);
        ASSERT_TRUE(WIFEXITED(status)) << c.subject << "\n" << output;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.subject << "\n" << output;
        EXPECT_NE(output.find(c.verdict + " " + name + " ("), std::string::npos) << c.subject << "\n" << output;
        if (!c.reason.empty()) {
            EXPECT_NE(output.find("Skipped\n" + c.reason + "\n"), std::string::npos) << c.subject << "\n" << output;
        }
    }
}

}  // namespace
}  // namespace vesk
