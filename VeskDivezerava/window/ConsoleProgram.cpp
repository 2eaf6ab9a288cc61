/*
 * Assembles the real console from the process environment and the options, then hands it to one
 * ConsoleApplication. Values given in the options win over the defaults worked out here. The
 * program owns the helper connector, bundle and installer that the console only points to.
 */
#include "VeskDivezerava/window/ConsoleProgram.hpp"

#include "platform/defaults/ApplicationFolders.hpp"
#include "platform/defaults/FileUserDefaults.hpp"

namespace vesk {

ConsoleProgramOptions ConsoleProgramOptions::fromEnvironment() {
    ConsoleProgramOptions options;
    options.helperSocket = processEnvironment("VESK_HELPER_SOCKET").value_or(UnixHelperConnector::defaultSocketPath);
    return options;
}

namespace {

LinuxHelperInstaller::Settings installerSettings(const ConsoleProgramOptions& options) {
    LinuxHelperInstaller::Settings settings;
    settings.root = options.installationRoot;
    return settings;
}

}  // namespace

ConsoleProgram::ConsoleProgram(ConsoleProgramOptions options)
    : helper_(options.helperSocket),
      bundle_(DirectoryApplicationBundle::main()),
      installerRunner_(std::chrono::minutes(15)),
      installer_(bundle_, installerRunner_, installerSettings(options)) {
    UserDefaults* defaults = options.defaults;
    if (!defaults) {
        // With no config home the defaults file goes under the temporary directory, so the program
        // can still start.
        const std::string configHome = ApplicationFolders::configHome().value_or(ApplicationFolders::temporaryDirectory());
        ownDefaults_ = std::make_unique<FileUserDefaults>(configHome + "/VESK Davurero");
        defaults = ownDefaults_.get();
    }
    const std::string support =
        options.applicationSupport.empty() ? ApplicationFolders::applicationSupportOrTemporary() : options.applicationSupport;
    ConsoleDesktop desktop;
    desktop.bundle = &bundle_;
    desktop.helperInstaller = &installer_;
    // The null save panel and the unset file picker make the console use Qt's dialogs.
    console_ = std::make_unique<ConsoleApplication>(helper_, *defaults, support, options.workspace, nullptr, desktop);
}

// The console goes first, since it still uses the connector, defaults, bundle and installer.
ConsoleProgram::~ConsoleProgram() { console_.reset(); }

}  // namespace vesk
