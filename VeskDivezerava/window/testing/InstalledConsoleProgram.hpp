#pragma once
// Test-only: the console program as an installed bundle runs it (a copy of
// the test program inside the bundle runs the bundle's own console program),
// over in-memory defaults that skip the start-up guide and keep the session
// log (what the console did stays there when later replies replace its
// message), a scripted workspace
// and an application support folder of its own, on `helperSocket` and with
// the installation root `installationRoot`.

#include <memory>
#include <string>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskDivezerava/window/ConsoleProgram.hpp"
#include "VeskDivezerava/window/testing/WindowTestSupport.hpp"
#include "platform/defaults/testing/InMemoryUserDefaults.hpp"
#include "platform/workspace/testing/ScriptedWorkspace.hpp"

namespace vesk::testing {

class InstalledConsoleProgram {
public:
    InstalledConsoleProgram(const std::string& helperSocket, const std::string& installationRoot) {
        defaults_.setBool(ConsoleApplication::showStartupGuideKey, false);
        defaults_.setBool(OperatorSessionViewModel::logEnabledKey, true);
        ConsoleProgramOptions options;
        options.helperSocket = helperSocket;
        options.installationRoot = installationRoot;
        options.defaults = &defaults_;
        options.workspace = &workspace_;
        options.applicationSupport = support_.path();
        program_ = std::make_unique<ConsoleProgram>(options);
    }
    ~InstalledConsoleProgram() {
        program_.reset();
        settleWindow();
    }
    InstalledConsoleProgram(const InstalledConsoleProgram&) = delete;
    InstalledConsoleProgram& operator=(const InstalledConsoleProgram&) = delete;

    ConsoleApplication& app() { return program_->application(); }
    // Whether the session log holds a line of `category` with `message`.
    bool logged(const std::string& category, const std::string& message) {
        return app().model().sessionLogText().find("[" + category + "] " + message + "\n") != std::string::npos;
    }

private:
    TemporaryDirectory support_;
    InMemoryUserDefaults defaults_;
    ScriptedWorkspace workspace_;
    std::unique_ptr<ConsoleProgram> program_;
};

}  // namespace vesk::testing
