#include "helper/session/SessionControlGroups.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/process/testing/TestControlGroup.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace SessionControlGroups;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Whether the line of process ids `path` (a group's cgroup.procs) holds `pid`.
bool holds(const std::string& path, pid_t pid) {
    std::istringstream lines(readFile(path));
    for (pid_t each; lines >> each;)
        if (each == pid) return true;
    return false;
}

// A helper's start in a forked child: it enters the group `service` (as the
// service manager starts the helper in its service's group), says so, and
// on the word makes room for `controller` below it, says what came of it,
// and lives on (holding its group) until the object ends it. The child uses
// no assertion: it reports, and the test judges.
class HelperStart {
public:
    HelperStart(const std::string& service, const std::string& controller) {
        if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toChild_[1]);
            ::close(fromChild_[0]);
            auto group = ControlGroup::open(service);
            say(group && group->enter() ? "entered" : "not entered");
            char word = 0;
            if (::read(toChild_[0], &word, 1) != 1) ::_exit(0);
            const auto moved = makeRoomBelow(service, controller);
            say(!moved ? "failed " + std::to_string(moved.error()) : *moved ? "moved" : "in place");
            (void)::read(toChild_[0], &word, 1);
            ::_exit(0);
        }
        ::close(toChild_[0]);
        ::close(fromChild_[1]);
        toChild_[0] = fromChild_[1] = -1;
    }
    ~HelperStart() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int end : {toChild_[0], toChild_[1], fromChild_[0], fromChild_[1]})
            if (end >= 0) ::close(end);
    }
    HelperStart(const HelperStart&) = delete;
    HelperStart& operator=(const HelperStart&) = delete;

    pid_t pid() const { return pid_; }
    // What the child said last (a line); empty once it is gone.
    std::string heard() {
        std::string line;
        for (char c; ::read(fromChild_[0], &c, 1) == 1 && c != '\n';) line.push_back(c);
        return line;
    }
    // Makes room below its group; what came of it.
    std::string makeRoom() {
        if (::write(toChild_[1], "g", 1) != 1) return "unreachable";
        return heard();
    }

private:
    void say(const std::string& line) const { (void)!::write(fromChild_[1], (line + "\n").data(), line.size() + 1); }
    int toChild_[2] = {-1, -1};
    int fromChild_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// The helper's start on this machine's real unified hierarchy, with hugetlb:
// a domain controller that the kernel hands on by the same rule as cpu (not
// from a group in which a process lives), and one that a machine whose cpu
// controller sits in an older hierarchy still offers the unified one. As a
// workstation's systemd starts the helper in its service's delegated group:
// enabling the controller there is refused (EBUSY), the helper moves into
// "helper/", enables it, and a session's group made beside it has the
// controller's files; a second start into the same group finds "helper/"
// there and does the same; nothing is left afterwards.
TEST(SessionControlGroups, TheHelperMovesAsideSoThatTheSessionsGroupsGetTheController) {
    const std::optional<std::string> root = ControlGroup::hierarchyRoot();
    if (!root) GTEST_SKIP() << "no unified control group hierarchy is mounted";
    const auto top = ControlGroup::open(*root);
    ASSERT_TRUE(top.ok()) << top.error();
    if (!top->offers("hugetlb")) GTEST_SKIP() << "the unified hierarchy offers no hugetlb controller";
    // The hierarchy's top hands the controller on whatever lives in it (the
    // kernel's one exception); left so, as other runs of this test may rely
    // on it, and it bounds nothing by itself.
    ASSERT_TRUE(top->enableBelow("hugetlb").ok());

    std::string servicePath;
    {
        testing::TestControlGroup service;  // the service's delegated group, of a name of its own
        ASSERT_EQ(service.unavailable(), "");
        servicePath = service.path();
        const auto group = ControlGroup::open(service.path());
        ASSERT_TRUE(group.ok()) << group.error();
        ASSERT_TRUE(group->offers("hugetlb"));
        const std::string helperGroup = service.path() + "/" + std::string(helperGroupName);
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            EXPECT_EQ(fs::exists(helperGroup), start == 2);
            HelperStart helper(service.path(), "hugetlb");
            ASSERT_GT(helper.pid(), 0);
            ASSERT_EQ(helper.heard(), "entered");
            ASSERT_TRUE(holds(service.path() + "/cgroup.procs", helper.pid()));
            // The kernel's refusal, as the helper meets it.
            EXPECT_EQ(group->enableBelow("hugetlb").error(), EBUSY);

            ASSERT_EQ(helper.makeRoom(), "moved");
            EXPECT_FALSE(holds(service.path() + "/cgroup.procs", helper.pid()));
            EXPECT_TRUE(holds(helperGroup + "/cgroup.procs", helper.pid()));
            EXPECT_EQ(readFile(service.path() + "/cgroup.subtree_control"), "hugetlb\n");

            // A session's group, made beside the helper's, has the controller and its files.
            auto session = ControlGroup::create(service.path(), "vesk-session-" + std::to_string(start));
            ASSERT_TRUE(session.ok()) << session.error();
            EXPECT_EQ(handOn(service.path(), *session, "hugetlb"), 0);
            EXPECT_TRUE(session->offers("hugetlb"));
            bool files = false;
            for (const auto& entry : fs::directory_iterator(session->path()))
                files = files || entry.path().filename().string().starts_with("hugetlb.");
            EXPECT_TRUE(files) << "no hugetlb.* file in " << session->path();
            EXPECT_TRUE(session->remove());
            EXPECT_FALSE(fs::exists(session->path()));

            // The helper ends; its service manager starts the next one in the
            // group as it left it, "helper/" in it (a group with a controller
            // handed on takes no process, so that is handed back first).
            ::kill(helper.pid(), SIGKILL);
            EXPECT_EQ(helper.heard(), "");
            ASSERT_TRUE(writeFile(service.path() + "/cgroup.subtree_control", "-hugetlb"));
        }
        EXPECT_TRUE(fs::exists(helperGroup));
    }
    // The test's group, "helper/" with it, is gone.
    EXPECT_EQ(ControlGroup::open(servicePath).error(), ENOENT);
}

// A group the machine offers the controller not at all (one whose parent
// hands nothing on): nothing moves, and the session's own step gives the
// reason.
TEST(SessionControlGroups, NothingMovesWhereTheMachineOffersTheControllerNot) {
    testing::TestControlGroup above;
    if (const std::string missing = above.unavailable(); !missing.empty()) GTEST_SKIP() << missing;
    const auto service = ControlGroup::create(above.path(), "service");
    ASSERT_TRUE(service.ok()) << service.error();
    ASSERT_FALSE(service->offers("hugetlb"));
    HelperStart helper(service->path(), "hugetlb");
    ASSERT_EQ(helper.heard(), "entered");
    EXPECT_EQ(helper.makeRoom(), "in place");
    EXPECT_TRUE(holds(service->path() + "/cgroup.procs", helper.pid()));
    EXPECT_FALSE(fs::exists(service->path() + "/" + std::string(helperGroupName)));
    auto session = ControlGroup::create(service->path(), "vesk-session");
    ASSERT_TRUE(session.ok()) << session.error();
    EXPECT_EQ(handOn(service->path(), *session, "hugetlb"), ENOENT);
}

// The session's bound on processor time, through the file-call seam: the
// group is a real one, and the files the kernel offers only where the
// machine hands the cpu controller on (the parent's cgroup.subtree_control
// as it takes "+cpu", the session's cpu.max) are staged files of the
// test's own, so that what the helper writes is read on any machine.
TEST(SessionControlGroups, TheSessionsGroupIsBoundToOneProcessorsTime) {
    testing::TestControlGroup service;
    if (const std::string missing = service.unavailable(); !missing.empty()) GTEST_SKIP() << missing;
    testing::TemporaryDirectory staged;
    struct Case {
        std::string name;
        bool cpuMax;        // the group has a cpu.max to write
        int failure;        // the write of cpu.max fails with this, or 0
        Result<int, int> expected;
    };
    const Case cases[] = {
        {"bounded", true, 0, 0},
        {"no cpu.max: the machine offers no cpu controller", false, 0, ENOENT},
        {"the controller is there, and the bound cannot be set", true, EIO, fail(EIO)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(staged.file("subtree_control"), ""));
        fs::remove(staged.file("cpu.max"));
        if (c.cpuMax) {
            ASSERT_TRUE(writeFile(staged.file("cpu.max"), ""));
        }
        testing::FaultInjectingFileCalls calls;
        calls.divertOpen("cgroup.subtree_control", staged.file("subtree_control"));
        calls.divertOpen("cpu.max", staged.file("cpu.max"));
        auto group = ControlGroup::create(service.path(), "vesk-session", calls);
        ASSERT_TRUE(group.ok()) << group.error();
        // cpu.max's write follows the parent's "+cpu" where the group is not offered the controller yet.
        if (c.failure != 0) calls.failCall(FileCall::write, group->offers("cpu") ? 1 : 2, c.failure);
        EXPECT_EQ(boundProcessorTime(service.path(), *group), c.expected);
        // "+cpu" where the machine did not offer the group the controller already.
        const std::string handedOn = readFile(staged.file("subtree_control"));
        EXPECT_TRUE(handedOn == "" || handedOn == "+cpu") << handedOn;
        if (c.cpuMax && c.failure == 0) {
            EXPECT_EQ(readFile(staged.file("cpu.max")), "100000 100000");
        }
        EXPECT_TRUE(group->remove());
    }
}

}  // namespace
}  // namespace vesk
