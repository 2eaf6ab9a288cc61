#pragma once
// Test-only: an unprivileged local account made for one test (useradd with a
// random suffix, no home, no login shell) and removed with the object, and
// programs run as that account (setpriv with the account's groups). An
// account can be put into an extra group made the same way.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/PosixToolRunner.hpp"

extern char** environ;

namespace vesk::testing {

// Runs an account tool, again while another process holds the account
// files' lock (the tools then fail at once rather than wait).
inline bool accountTool(const std::string& tool, const std::vector<std::string>& arguments) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (PosixToolRunner().run(tool, arguments).status == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

inline std::string randomAccountSuffix() {
    std::random_device device;
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix.push_back(letters[device() % (sizeof letters - 1)]);
    return suffix;
}

// A local group "vesk-g<suffix>", removed with the object.
class LocalGroup {
public:
    LocalGroup() : name_("vesk-g" + randomAccountSuffix()) {
        if (!accountTool("/usr/sbin/groupadd", {name_})) return;
        if (const group* found = ::getgrnam(name_.c_str())) gid_ = found->gr_gid;
    }
    ~LocalGroup() {
        if (gid_) accountTool("/usr/sbin/groupdel", {name_});
    }
    LocalGroup(const LocalGroup&) = delete;
    LocalGroup& operator=(const LocalGroup&) = delete;

    bool made() const { return gid_.has_value(); }
    const std::string& name() const { return name_; }
    gid_t gid() const { return *gid_; }

private:
    std::string name_;
    std::optional<gid_t> gid_;
};

// A local account "vesk-u<suffix>" with a group of its own (and `extraGroup`
// among its groups, when given), removed with the object.
class LocalUser {
public:
    explicit LocalUser(const LocalGroup* extraGroup = nullptr) : name_("vesk-u" + randomAccountSuffix()) {
        std::vector<std::string> arguments = {"--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group"};
        if (extraGroup != nullptr) arguments.insert(arguments.end(), {"--groups", extraGroup->name()});
        arguments.push_back(name_);
        if (!accountTool("/usr/sbin/useradd", arguments)) return;
        if (const passwd* found = ::getpwnam(name_.c_str())) {
            uid_ = found->pw_uid;
            gid_ = found->pw_gid;
        }
    }
    ~LocalUser() {
        if (!uid_) return;
        // Whatever the account still runs ends before it goes.
        PosixToolRunner().run("/usr/bin/pkill", {"-KILL", "-U", std::to_string(*uid_)});
        accountTool("/usr/sbin/userdel", {"--force", name_});
    }
    LocalUser(const LocalUser&) = delete;
    LocalUser& operator=(const LocalUser&) = delete;

    bool made() const { return uid_.has_value(); }
    const std::string& name() const { return name_; }
    uid_t uid() const { return *uid_; }
    gid_t gid() const { return *gid_; }

    // The command line that runs `program` as this account.
    std::vector<std::string> asThisUser(const std::string& program, const std::vector<std::string>& arguments) const {
        std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(*uid_),
                                            "--regid=" + std::to_string(*gid_), "--init-groups", "--", program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
    // Runs `program` as this account to its end (or the limit) and returns what it printed.
    CommandResult run(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::seconds limit = std::chrono::seconds(120)) const {
        std::vector<std::string> command = asThisUser(program, arguments);
        const std::string setpriv = command.front();
        command.erase(command.begin());
        return PosixToolRunner(limit).run(setpriv, command);
    }
    // Starts `program` as this account without waiting; its output goes
    // nowhere. The process id is the program's own (setpriv execs it).
    pid_t spawn(const std::string& program, const std::vector<std::string>& arguments) const {
        std::vector<std::string> command = asThisUser(program, arguments);
        std::vector<char*> argv;
        for (std::string& part : command) argv.push_back(part.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

private:
    std::string name_;
    std::optional<uid_t> uid_;
    std::optional<gid_t> gid_;
};

}  // namespace vesk::testing
