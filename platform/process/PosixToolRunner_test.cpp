/*
 * Drives the tool runner with real programs on Linux and checks output, status, timing and what is
 * left running, then checks the replaying runner. Scripts go through two helpers: one calls `run`
 * and gets both streams as text, the other calls `runStreaming` and gathers the pieces beside the
 * result. Tests about leftover processes let the script write a process id to a temporary file,
 * then read it back and look that process or group up. Background sleeps last 30 seconds, longer
 * than the time bounds asserted, so waiting for one fails the test.
 */
#include "platform/process/PosixToolRunner.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/process/testing/ProcessGroup.hpp"
#include "platform/process/testing/RecordedToolRunner.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// A non-interactive shell does no job control, so a script's background processes stay in the
// shell's group and are killed with it.
CommandResult shell(const std::string& script, std::chrono::milliseconds limit = PosixToolRunner::defaultTimeLimit) {
    return PosixToolRunner(limit).run("/bin/sh", {"-c", script});
}

TEST(PosixToolRunner, OutputStatusAndDecoding) {
    struct Case {
        const char* name;
        std::string script;
        CommandResult expected;
    };
    // Octal 377 is the byte 0xFF, which UTF-8 never uses, so it becomes one U+FFFD (EF BF BD). The
    // expected literal is split before "b" because b is a hex digit and would extend the escape.
    // `$$` is the shell's own pid, so the signal ends the direct child and its number becomes the
    // status.
    const Case cases[] = {
        {"both streams interleave in one text", "echo out; echo err >&2; echo out2", {0, "out\nerr\nout2\n"}},
        {"standard error alone", "echo only-error >&2; exit 3", {3, "only-error\n"}},
        {"invalid UTF-8 is replaced", "printf 'a\\377b'", {0, "a\xEF\xBF\xBD" "b"}},
        {"a signal reports its number", "kill -TERM $$", {SIGTERM, ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell(c.script), c.expected) << c.name;
    }
}

TEST(PosixToolRunner, OutputLargerThanAPipeBufferArrivesWhole) {
    // A million bytes overfill the default 64 KiB pipe, so the writer blocks unless the runner
    // drains the pipe while the tool still runs.
    const CommandResult result = shell("head -c 1000000 /dev/zero | tr '\\0' x");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(1000000, 'x'));
}

TEST(PosixToolRunner, ArgumentsAreLiteral) {
    // printf repeats its format for each argument, so three arguments give three fields, the last
    // one empty. A shell would have run the substitution and expanded the star.
    const CommandResult result = PosixToolRunner().run("/usr/bin/printf", {"%s|", "a b", "$(touch x); *", ""});
    EXPECT_EQ(result, (CommandResult{0, "a b|$(touch x); *||"}));
}

TEST(PosixToolRunner, ToolsThatCannotStart) {
    // The three paths without a leading slash are refused before a pipe is made; the other two
    // fail in posix_spawn, whose error text becomes the output.
    for (const std::string path : {"/nonexistent/tool", "bin/sh", "sh", "", "/etc/hostname"}) {
        const CommandResult result = PosixToolRunner().run(path, {});
        EXPECT_EQ(result.status, -1) << path;
        EXPECT_FALSE(result.output.empty()) << path;
    }
}

TEST(PosixToolRunner, ChildStartsWithDefaultSignalsAndNoInheritedDescriptors) {
    // The helper ignores SIGPIPE and may block signals on the calling thread.
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // Ignored signals and the blocked mask both survive exec, so without the spawn attributes the
    // child would show them.
    sigaction(SIGPIPE, &ignore, &previous);
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
    const int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec

    const CommandResult signals = PosixToolRunner().run("/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"});
    const CommandResult descriptors = PosixToolRunner().run("/bin/ls", {"-1", "/proc/self/fd"});

    ::close(leaked);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &previous, nullptr);

    // The standard signals 1 to 31; the C library keeps the real-time ones
    // above for itself.
    std::istringstream masks(signals.output);
    for (std::string line; std::getline(masks, line);) {
        // Each line is a name, a tab and a hex mask in which bit n-1 stands for signal n: an
        // ignored SIGPIPE (13) would show as 0x1000. The constant keeps bits 0 to 30.
        const unsigned long long bits = std::stoull(line.substr(line.find('\t') + 1), nullptr, 16);
        EXPECT_EQ(bits & 0x7FFFFFFFull, 0u) << line;
    }
    // With empty output the loop above would check nothing and pass.
    EXPECT_NE(signals.output.find("SigIgn"), std::string::npos);
    std::set<std::string> open;
    std::istringstream lines(descriptors.output);
    for (std::string line; std::getline(lines, line);) open.insert(line);
    // ls holds one descriptor of its own for the directory it lists.
    EXPECT_EQ(open, (std::set<std::string>{"0", "1", "2", "3"}));
}

bool processRuns(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    if (text.empty()) return false;
    // The command name stands in parentheses and may itself contain ")" or spaces, so the last ")"
    // is the one to find; the state letter follows after one space. A zombie counts as ended,
    // since it only waits to be reaped.
    const char state = text[text.rfind(')') + 2];
    return state != 'Z' && state != 'X';
}

TEST(PosixToolRunner, HungToolIsStoppedWithItsProcessGroupAtTheLimit) {
    testing::TemporaryDirectory directory;
    const std::string pidFile = directory.file("pid");
    struct Case {
        const char* name;
        std::string script;
    };
    // In the second case the shell exits at once, but the sleep inherited the pipe's write end, so
    // the runner sees no end of output and reaches the limit while still reading.
    const Case cases[] = {
        {"the tool itself hangs", "sleep 30 & echo $! > " + pidFile + "; wait"},
        {"the tool exits, a child keeps the pipe", "sleep 30 & echo $! > " + pidFile},
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const CommandResult result = shell(c.script, 300ms);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
        EXPECT_EQ(result.status, -1) << c.name;
        EXPECT_NE(result.output.find("did not finish within 300 ms"), std::string::npos) << c.name << result.output;
        pid_t background = 0;
        std::ifstream(pidFile) >> background;
        ASSERT_GT(background, 0) << c.name;
        // The runner reaps only the shell; the sleep dies a little later by itself, so it gets up
        // to a second (100 times 10 ms).
        for (int i = 0; i < 100 && processRuns(background); ++i) ::usleep(10000);
        EXPECT_FALSE(processRuns(background)) << c.name;
    }
}

// ---- Streamed runs ----

struct Streamed {
    StreamedToolResult result;
    std::string output;
};

Streamed stream(const std::string& script, std::uint64_t cap = 1u << 30, std::chrono::milliseconds limit = 10s,
                std::uint64_t stopAfter = UINT64_MAX, std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"}}) {
    Streamed streamed;
    streamed.result = PosixToolRunner().runStreaming(
        {"/bin/sh", {"-c", script}, std::move(environment), limit, cap}, [&](std::span<const std::uint8_t> piece) {
            streamed.output.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            // The piece is appended before it is refused, so the output includes it, as
            // outputBytes does.
            return streamed.output.size() <= stopAfter;
        });
    return streamed;
}

TEST(PosixToolRunner, StreamedOutputIsExactlyStandardOutputInTheGivenEnvironment) {
    // Binary bytes pass untouched; standard error and standard input are the null device.
    const Streamed bytes = stream("printf 'a\\377\\000b'; echo to-error >&2; cat; exit 4");
    // The explicit length keeps the text from ending at its embedded zero byte. `cat` returns at
    // once because the null device is at end of file.
    EXPECT_EQ(bytes.output, std::string("a\xff\0b", 4));
    EXPECT_EQ(bytes.result, (StreamedToolResult{StreamedToolEnd::exited, 4, 0, 4}));
    EXPECT_FALSE(bytes.result.succeeded());

    const Streamed environment = stream("env | sort", 1u << 20, 10s, UINT64_MAX, {{"LC_ALL", "C"}, {"PATH", "/usr/bin:/bin"}});
    // PWD is set by the shell itself, not by the runner.
    EXPECT_EQ(environment.output, "LC_ALL=C\nPATH=/usr/bin:/bin\nPWD=" + std::filesystem::current_path().string() + "\n");
    EXPECT_TRUE(environment.result.succeeded());

    // With a read buffer of 262144 bytes this takes at least 77 pieces.
    const Streamed large = stream("head -c 20000000 /dev/zero");
    EXPECT_EQ(large.output.size(), 20000000u);
    EXPECT_EQ(large.result, (StreamedToolResult{StreamedToolEnd::exited, 0, 0, 20000000}));

    const Streamed signalled = stream("kill -KILL $$");
    // Unlike `run`, a streamed run keeps the signal apart from the exit status, which stays -1.
    EXPECT_EQ(signalled.result, (StreamedToolResult{StreamedToolEnd::exited, -1, SIGKILL, 0}));

    // The cap is inclusive: 5 bytes against a cap of 5 pass, and a sixth stops the tool.
    const Streamed exact = stream("printf 12345", 5);
    EXPECT_TRUE(exact.result.succeeded());
    EXPECT_EQ(exact.output, "12345");

    for (const std::string path : {"/nonexistent/tool", "sh", ""})
        EXPECT_EQ(PosixToolRunner().runStreaming({path, {}, {}, 1s, 100}, [](auto) { return true; }).end,
                  StreamedToolEnd::notStarted)
            << path;
}

TEST(PosixToolRunner, StoppedStreamedRunsLeaveNothingOfTheirGroup) {
    testing::TemporaryDirectory directory;
    const std::string pidFile = directory.file("pid");
    // The tool starts a helper in its group (as tar starts its decompressor) and records its group id.
    const std::string prefix = "echo $$ > " + pidFile + "; sleep 30 & ";
    struct Case {
        const char* name;
        std::string script;
        std::uint64_t cap;
        std::chrono::milliseconds limit;
        std::uint64_t stopAfter;
        StreamedToolEnd expected;
    };
    // The last two cases end by different paths. With the helper holding the pipe, end of file
    // would take 30 seconds, so the runner notices the tool's exit while polling and kills the
    // group to release the pipe. With the helper's output redirected, end of file comes early and
    // the group is killed after the wait for the tool.
    const Case cases[] = {
        {"output over the cap", prefix + "head -c 3000000 /dev/zero; wait", 1000000, 10s, UINT64_MAX,
         StreamedToolEnd::outputLimitExceeded},
        {"one byte over the cap", prefix + "printf 123456; wait", 5, 10s, UINT64_MAX, StreamedToolEnd::outputLimitExceeded},
        {"the consumer refuses", prefix + "head -c 3000000 /dev/zero; wait", 1u << 30, 10s, 1000,
         StreamedToolEnd::stoppedByConsumer},
        {"a hang", prefix + "wait", 1u << 30, 300ms, UINT64_MAX, StreamedToolEnd::timedOut},
        {"exited, its helper holding the output", prefix + "echo done", 1u << 30, 5s, UINT64_MAX,
         StreamedToolEnd::exited},
        {"exited, its helper lingering without the output",
         "echo $$ > " + pidFile + "; (exec >/dev/null; sleep 30) & echo done", 1u << 30, 10s, UINT64_MAX,
         StreamedToolEnd::exited},
    };
    for (const Case& c : cases) {
        ::unlink(pidFile.c_str());
        const auto started = std::chrono::steady_clock::now();
        const Streamed streamed = stream(c.script, c.cap, c.limit, c.stopAfter);
        // Never the full limit for a tool that ended by itself.
        EXPECT_LT(std::chrono::steady_clock::now() - started, c.expected == StreamedToolEnd::exited ? 4s : 8s) << c.name;
        EXPECT_EQ(streamed.result.end, c.expected) << c.name;
        pid_t group = 0;
        std::ifstream(pidFile) >> group;
        // A zero here would make the waitpid below ask about the caller's own group instead of the
        // tool.
        ASSERT_GT(group, 0) << c.name;
        EXPECT_EQ(testing::runningInGroupAfterAWhile(group), std::vector<pid_t>{}) << c.name;
        // The tool itself has been reaped: it is no child of ours any more.
        EXPECT_EQ(::waitpid(group, nullptr, WNOHANG), -1) << c.name;
    }
}

TEST(RecordedToolRunner, StreamedRunsReplayTheRecording) {
    RecordedToolRunner runner({{0, "listing\n"}, {2, "x"}, {0, "too long"}, {-1, "not started"}});
    std::string seen;
    const auto consume = [&](std::span<const std::uint8_t> piece) {
        seen.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
    };
    // The cap of 5 is too small for "listing\n" (8 bytes), so the first call passes its own cap of
    // 100. "too long" is 8 bytes as well and must end at the limit without reaching the consumer.
    const StreamedToolRun run{"/usr/bin/tar", {"-tzf", "a"}, {}, 1s, 5};
    EXPECT_EQ(runner.runStreaming({"/usr/bin/tar", {"-tzf", "a"}, {}, 1s, 100}, consume),
              (StreamedToolResult{StreamedToolEnd::exited, 0, 0, 8}));
    EXPECT_EQ(runner.runStreaming(run, consume), (StreamedToolResult{StreamedToolEnd::exited, 2, 0, 1}));
    EXPECT_EQ(runner.runStreaming(run, consume).end, StreamedToolEnd::outputLimitExceeded);
    EXPECT_EQ(runner.runStreaming(run, consume).end, StreamedToolEnd::notStarted);
    EXPECT_EQ(seen, "listing\nx");
    EXPECT_EQ(runner.calls().front(), (RecordedToolRunner::Call{"/usr/bin/tar", {"-tzf", "a"}}));
}

TEST(RecordedToolRunner, ReplaysInOrderAndRecordsCalls) {
    RecordedToolRunner runner({{0, "first"}, {1, "second"}});
    EXPECT_EQ(runner.run("/sbin/ifconfig", {"en5"}), (CommandResult{0, "first"}));
    EXPECT_EQ(runner.run("/sbin/pfctl", {"-a", "com.apple/vesk", "-sr"}), (CommandResult{1, "second"}));
    // A call past the end of the recording fails like a tool that could not start, yet is still
    // logged.
    const CommandResult exhausted = runner.run("/usr/bin/pgrep", {});
    EXPECT_EQ(exhausted.status, -1);
    EXPECT_EQ(runner.calls(), (std::vector<RecordedToolRunner::Call>{{"/sbin/ifconfig", {"en5"}},
                                                                     {"/sbin/pfctl", {"-a", "com.apple/vesk", "-sr"}},
                                                                     {"/usr/bin/pgrep", {}}}));
    EXPECT_EQ(runner.remaining(), 0u);
}

}  // namespace
}  // namespace vesk
