// Starts /bin/bash with a stub runtime script and the plan's argument vector,
// the way the helper starts the session runtime script: the arguments and the
// VESK_ environment must reach the script exactly, with no shell in between.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "VeskCore/contract-runtime/OperatorRuntimeLaunchPlan.hpp"
#include "VeskCore/contract-runtime/testing/RuntimeFixtures.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using Environment = std::map<std::string, std::string>;

// Prints each argument and each exported variable of interest on its own
// line, using bash built-ins only (the search path is the helper's, not ours).
constexpr const char* stubScript = R"(for argument in "$@"; do printf 'arg=%s\n' "$argument"; done
for name in $(compgen -e); do
  case "$name" in VESK_*|PATH) printf 'env=%s=%s\n' "$name" "${!name}" ;; esac
done
)";

struct ChildRun {
    bool finished = false;
    int exitStatus = -1;
    std::string output;
};

// posix_spawn with exactly the given arguments and environment; standard
// output and error into one pipe; bounded by `timeout`, after which the child
// is killed.
ChildRun spawnAndCollect(const std::string& executable, const std::vector<std::string>& arguments,
                         const Environment& environment, std::chrono::milliseconds timeout) {
    ChildRun run;
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) return run;

    std::vector<std::string> argvText{executable};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envText;
    for (const auto& [key, value] : environment) envText.push_back(key + "=" + value);
    std::vector<char*> argv, envp;
    for (std::string& text : argvText) argv.push_back(text.data());
    for (std::string& text : envText) envp.push_back(text.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFDs[1]);
    if (spawned != 0) {
        ::close(pipeFDs[0]);
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool eof = false;
    while (!eof) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd descriptor{pipeFDs[0], POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(pipeFDs[0], buffer, sizeof buffer);
        if (count > 0)
            run.output.append(buffer, static_cast<std::size_t>(count));
        else
            eof = true;
    }
    ::close(pipeFDs[0]);
    if (!eof) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.finished = eof && WIFEXITED(status);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The script's environment as the helper assembles it: its fixed keys, then
// the local-network policy's keys, then the service-allowlist policy's keys.
Environment scriptEnvironment(const OperatorRuntimeLaunchPlan& plan, const std::string& sessionDirectory) {
    Environment environment{
        {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
        {"VESK_DNS_GATE_BIN", sessionDirectory + "/bin/vesk-restricted-dns-gate"},
        {"VESK_SESSION_ID", plan.sessionID()},
        {"VESK_SESSION_STATUS_FILE", sessionDirectory + "/status"},
        {"VESK_DNS_GATE_LOG", sessionDirectory + "/dns.log"},
        {"VESK_DNS_POLICY_ID", plan.dnsPolicyIdentity()},
        {"VESK_PF_ANCHOR", "com.apple/vesk"},
        {"VESK_PF_ANCHOR_RULES_FILE", sessionDirectory + "/vesk-anchor.conf"},
    };
    if (const auto& local = plan.localNetworkPolicy())
        for (auto& [key, value] : local->runtimeEnvironment()) environment[key] = value;
    if (const auto& service = plan.serviceAllowlistPolicy())
        for (auto& [key, value] : service->runtimeEnvironment()) environment[key] = value;
    return environment;
}

// The script's lines with the environment lines in byte order (the order in
// which bash lists variables is its own); argument lines keep their order.
std::string withSortedEnvironment(const std::string& output) {
    std::vector<std::string> arguments, environment;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        (line.starts_with("env=") ? environment : arguments).push_back(std::move(line));
        start = end + 1;
    }
    std::sort(environment.begin(), environment.end());
    std::string text;
    for (const std::string& line : arguments) text += line + "\n";
    for (const std::string& line : environment) text += line + "\n";
    return text;
}

std::string expectedOutput(const std::vector<std::string>& arguments, const Environment& environment) {
    std::string text;
    for (const std::string& argument : arguments) text += "arg=" + argument + "\n";
    for (const auto& [key, value] : environment) text += "env=" + key + "=" + value + "\n";
    return text;
}

TEST(LaunchPlanScript, ArgumentsAndEnvironmentReachTheScriptUnchanged) {
    testing::VerifiedProfileFactory factory;
    testing::TemporaryDirectory directory;
    const std::string script = directory.write("VeskSessionRuntime.sh", stubScript);
    // A session directory whose path a shell would split and expand.
    const std::string sessionDirectory = directory.file("sessions dir $HOME;*");
    ASSERT_EQ(::mkdir(sessionDirectory.c_str(), 0700), 0);

    const SignedProfileDocument serviceDocument = testing::serviceAllowlistDocument("service-lab");
    const auto servicePolicy = *OperatorServiceAllowlistRuntimePolicy::make(factory.verified(serviceDocument));
    const auto builtIn = testing::builtInLocalPolicy();
    const auto preflight = OperatorPreflightSnapshot(testing::readyPreflightFields());
    const std::string sessionID = "vesk-6f1c2a9e-0d3b-4e5f-8a7b-1c2d3e4f5a6b";

    const std::vector<OperatorRuntimeLaunchPlan> plans{
        *OperatorRuntimeLaunchPlan::make(testing::startRequest("service-lab", factory.documentBytes(serviceDocument)),
                                         preflight, sessionID, std::nullopt, servicePolicy, 120),
        *OperatorRuntimeLaunchPlan::make(testing::startRequest("local-network-rfc1918"), preflight, sessionID, builtIn,
                                         std::nullopt, 120),
        *OperatorRuntimeLaunchPlan::make(testing::startRequest("full-internet-ipv4", std::nullopt, "en8"), preflight,
                                         sessionID, std::nullopt, std::nullopt, 300),
    };
    for (const OperatorRuntimeLaunchPlan& plan : plans) {
        std::vector<std::string> arguments{script};
        const std::vector<std::string> planArguments = plan.arguments();
        arguments.insert(arguments.end(), planArguments.begin(), planArguments.end());
        const Environment environment = scriptEnvironment(plan, sessionDirectory);

        const ChildRun run = spawnAndCollect("/bin/bash", arguments, environment, std::chrono::seconds(20));
        ASSERT_TRUE(run.finished) << plan.profileID() << ": " << run.output;
        EXPECT_EQ(run.exitStatus, 0) << plan.profileID();
        EXPECT_EQ(withSortedEnvironment(run.output), withSortedEnvironment(expectedOutput(planArguments, environment))) << plan.profileID();
    }

    // The service rules' separators are shell metacharacters; they arrive as written.
    const Environment serviceEnvironment = scriptEnvironment(plans[0], sessionDirectory);
    EXPECT_EQ(serviceEnvironment.at("VESK_SERVICE_RULES"), "api.example.com|t443|;updates.example.org|t80,t443|u443");
    EXPECT_EQ(scriptEnvironment(plans[1], sessionDirectory).at("VESK_LOCAL_ROUTE_BINDINGS"), "192.168.1.0/24@en1");
}

}  // namespace
}  // namespace vesk
