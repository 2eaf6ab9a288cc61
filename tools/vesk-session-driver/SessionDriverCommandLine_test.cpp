// The session driver's command line, run as a person runs it: a mistake of
// the command line is refused before the helper is asked, with a sentence
// that names it and exit status 2 (not 1, which says the helper could not
// be reached); a helper that cannot be reached is named with its socket and
// why; a reply whose outcome says the helper did not do what was asked ends
// it with status 3; --help prints the usage, with the built-in profile IDs.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/ipc/IpcListener.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "tools/vesk-session-driver/testing/AnsweringHelper.hpp"

namespace vesk {
namespace {

// What one run left behind; -1 stands until drive fills in the real exit status.
struct DriverOutput {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as empty text, the same as a stream the driver wrote nothing
// to.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The driver run through `prefix` (a program and its arguments before the
// driver's path, e.g. a private mount namespace), each stream kept apart.
DriverOutput drive(const testing::TemporaryDirectory& directory, std::vector<std::string> arguments,
                   std::vector<std::string> prefix = {}) {
    // Runs that share a directory reuse these two files; the shell's > empties them first, so a
    // run's text never contains that of the run before.
    const std::string out = directory.file("out"), err = directory.file("err");
    // The shell takes the two paths as $1 and $2, drops them with shift, and execs the rest, so
    // the exit status is that of the command itself. The quoted "$@" passes arguments on unsplit,
    // which the session ID with a newline in it depends on.
    std::vector<std::string> command{"-c", "out=$1 err=$2; shift 2; exec \"$@\" >\"$out\" 2>\"$err\"", "sh", out, err};
    command.insert(command.end(), prefix.begin(), prefix.end());
    command.push_back(VESK_SESSION_DRIVER);
    command.insert(command.end(), arguments.begin(), arguments.end());
    // Both streams go to the files, so the status is what is used of this result.
    const CommandResult result = PosixToolRunner(std::chrono::seconds(60)).run("/bin/sh", command);
    return {result.status, fileText(out), fileText(err)};
}

TEST(SessionDriverCommandLine, MistakesAreRefusedByNameBeforeTheHelperIsAsked) {
    testing::TemporaryDirectory directory;
    // This file exists, so the case that adds it to a built-in profile is refused for the surplus
    // operand and not for an unreadable file.
    const std::string profile = directory.write("custom.veskprofile", "{}");
    const std::string existing = directory.write("saved.tar.gz", "");
    // No helper listens there: a command line that got past its checks would end with status 1.
    const std::string socket = "--socket=" + directory.file("no-helper.sock");
    // The refusal is the sentence alone; the program's name before it and the hint after it are
    // added where the output is compared.
    struct Case {
        std::vector<std::string> arguments;
        std::string refusal;
    };
    // The cases go from the command word through options and operand counts to the operands'
    // contents. The expected text for the session ID shows its newline as a backslash and an n,
    // which keeps the refusal on one line. The en4711 case needs a machine without an interface of
    // that name.
    const Case cases[] = {
        {{}, "no command given"},
        {{socket, "bogus"}, "unknown command 'bogus'"},
        {{"--bogus", "status"}, "unknown option '--bogus'"},
        {{socket, "status", "extra"}, "status takes no operand, found 'extra'"},
        {{socket, "start", "local-network-rfc1918", "en5", profile},
         "the built-in profile local-network-rfc1918 takes no signed profile file, found '" + profile + "'"},
        {{socket, "start", "local-network", "en5"},
         "'local-network' is not a built-in profile (first-forensic-profile, full-internet-ipv4, "
         "local-network-rfc1918): another profile ID needs its signed profile file"},
        {{socket, "start", "custom", "en5", directory.file("missing.veskprofile")},
         "cannot read the signed profile file '" + directory.file("missing.veskprofile") + "': No such file or directory"},
        {{socket, "start", "local-network-rfc1918", "eth0"}, "'eth0' is not a phone's interface name (en and digits, e.g. en5)"},
        {{socket, "start", "local-network-rfc1918", "en4711"}, "there is no interface en4711 on this machine"},
        {{socket, "stop"}, "stop takes SESSION-ID; found 0 operand(s)"},
        {{socket, "stop", "vesk-1\nSTATUS"}, "'vesk-1\\nSTATUS' is not a session ID (the helper names sessions vesk- and a UUID)"},
        {{socket, "export", "vesk-1", directory.file("saved.zip")},
         "the archive path '" + directory.file("saved.zip") + "' must name a new file ending in .tar.gz"},
        {{socket, "export", "vesk-1", directory.file("no-folder/saved.tar.gz")},
         "the folder '" + directory.file("no-folder") + "' of the archive path does not exist (No such file or directory)"},
        {{socket, "export", "vesk-1", existing},
         "'" + existing + "' already exists: the archive path must name a new file ending in .tar.gz"},
    };
    for (const Case& c : cases) {
        // The arguments joined into one string, to tell in a failure message which case it was.
        std::string shown;
        for (const auto& argument : c.arguments) shown += " " + argument;
        const DriverOutput run = drive(directory, c.arguments);
        EXPECT_EQ(run.status, 2) << shown << "\n" << run.err;
        EXPECT_EQ(run.out, "") << shown;
        // The whole of stderr is compared, so a second complaint or a missing hint fails the case
        // as well.
        EXPECT_EQ(run.err, "vesk-session-driver: " + c.refusal + "\n(vesk-session-driver --help lists the commands)\n")
            << shown;
    }
}

TEST(SessionDriverCommandLine, AHelperThatCannotBeReachedIsNamedWithWhy) {
    testing::TemporaryDirectory directory;
    // A socket bound but not listening refuses connections.
    const std::string deaf = directory.file("deaf.sock");
    // Close-on-exec keeps this descriptor out of the driver started below.
    const int bound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminator; stopping one byte short of the zeroed array leaves one in place.
    deaf.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string missing = directory.file("missing.sock");
    const std::string installed = "/run/com.tessaline.nodus.helper.sock";
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> prefix;
        std::string message;
    };
    // The first two cases also cover both spellings of the option, --socket=PATH and --socket
    // PATH. In the third, the final sh becomes the inner shell's $0, so its "$@" begins with the
    // driver's path; the mount is made in a namespace of its own and leaves the machine's /run as
    // it was.
    const Case cases[] = {
        {{"--socket=" + missing, "status"}, {}, "at " + missing + ": cannot connect: No such file or directory."},
        {{"--socket", deaf, "preflight"}, {}, "at " + deaf + ": cannot connect: Connection refused."},
        // Without --socket, the installed socket's path: here a /run of its own, empty.
        {{"status"}, {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount -t tmpfs tmpfs /run && exec \"$@\"", "sh"},
         "at " + installed + ": cannot connect: No such file or directory."},
    };
    for (const Case& c : cases) {
        // The case with a prefix mounts a file system, which needs root; for other users it is
        // passed over and the remaining two still run.
        if (!c.prefix.empty() && ::geteuid() != 0) continue;
        const DriverOutput run = drive(directory, c.arguments, c.prefix);
        EXPECT_EQ(run.status, 1) << c.message << "\n" << run.err;
        EXPECT_EQ(run.out, "");
        // The path and the system's reason both belong to the expected text, so a missing socket
        // and a refusing one cannot be mistaken for each other.
        EXPECT_EQ(run.err, "vesk-session-driver: The privileged helper could not be reached " + c.message + "\n");
    }
    ::close(bound);
}

TEST(SessionDriverCommandLine, TheExitStatusSaysWhetherTheHelperDidWhatWasAsked) {
    using Outcome = OperatorHelperOutcome;
    const std::string unknown =
        "The retained VESK recovery record is unavailable; automatic recovery cannot be verified. "
        "The helper knows no session of this ID.";
    // The outcome and message are what the helper is told to reply; the status is what the driver
    // must then exit with.
    struct Case {
        Outcome outcome;
        std::string message;
        int status;
    };
    // Accepted ends with 0 just as completed does; the other four outcomes share status 3, and the
    // reply on stdout tells them apart.
    const Case cases[] = {
        {Outcome::completed, "Recovery verification passed. The VESK controlled path is clear.", 0},
        {Outcome::accepted, "accepted", 0},
        {Outcome::failed, unknown, 3},
        {Outcome::blocked, "A controlled VESK session is still active; stop it before recovery verification.", 3},
        {Outcome::rejected, "The helper rejected a request for a session another user started.", 3},
        {Outcome::unavailable, "unavailable", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.outcome)));
        testing::TemporaryDirectory directory;
        const std::string socketPath = directory.file("helper.sock");
        // The helper answers from this process, so the listener has to stay alive until drive
        // returns.
        auto listener = IpcListener::listen(socketPath, std::make_shared<testing::AnsweringHelper>(c.outcome, c.message));
        ASSERT_TRUE(listener.ok()) << listener.error();
        // The command is the same for every case, so a different exit status can come from the
        // reply alone. The ID has the form vesk- and a UUID, which gets it past the command line's
        // own checks.
        const DriverOutput run =
            drive(directory, {"--socket=" + socketPath, "verify-recovery", "vesk-0f8fad5b-d9cb-469f-a165-70867728950e"});
        EXPECT_EQ(run.status, c.status) << run.err;
        // Even with status 3 stderr stays empty: the helper was reached and did answer, and its
        // reply is printed on stdout.
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out.find("\"outcome\":\"" + std::string(rawValue(c.outcome)) + "\""), std::string::npos) << run.out;
        // The messages hold no quotes or backslashes, so they can be searched for in the JSON as
        // they stand.
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
}

TEST(SessionDriverCommandLine, HelpPrintsTheUsageWithTheBuiltInProfiles) {
    testing::TemporaryDirectory directory;
    // The second form lacks the operands that start needs, yet asking for help wins over that
    // mistake and ends with 0, not 2. No helper is started for either form.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"}, {"start", "-h"}}) {
        const DriverOutput run = drive(directory, arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.starts_with("usage: vesk-session-driver [--socket=PATH] COMMAND [OPERAND...]\n")) << run.out;
        EXPECT_NE(run.out.find("(first-forensic-profile, full-internet-ipv4, local-network-rfc1918)"), std::string::npos)
            << run.out;
    }
}

}  // namespace
}  // namespace vesk
