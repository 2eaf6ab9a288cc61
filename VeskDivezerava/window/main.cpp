// VESK Davurero: the operator console over the privileged helper's socket.

#include <QGuiApplication>

#include "VeskDivezerava/window/ConsoleApplication.hpp"
#include "platform/bundle/ApplicationBundle.hpp"
#include "platform/defaults/ApplicationFolders.hpp"
#include "platform/defaults/FileUserDefaults.hpp"
#include "platform/helperchannel/UnixHelperConnector.hpp"
#include "platform/process/LargeBufferReuse.hpp"
#include "platform/process/PosixToolRunner.hpp"

int main(int argc, char** argv) {
    vesk::reuseLargeBuffers();
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName("VESK Davurero");
    const auto socket = vesk::processEnvironment("VESK_HELPER_SOCKET").value_or("/run/com.tessaline.nodus.helper.sock");
    vesk::UnixHelperConnector helper(socket);
    const std::string configHome =
        vesk::ApplicationFolders::configHome().value_or(vesk::ApplicationFolders::temporaryDirectory());
    vesk::FileUserDefaults defaults(configHome + "/VESK Davurero");
    // The bundle this program runs from: its information list, the notices and the trust manifest.
    const auto bundle = vesk::DirectoryApplicationBundle::main();
    vesk::PosixToolRunner runner(std::chrono::seconds(30));
    vesk::XdgDocumentOpener opener(runner);
    vesk::ConsoleApplication console(helper, defaults, vesk::ApplicationFolders::applicationSupportOrTemporary(), nullptr,
                                     nullptr, {&bundle, &opener, nullptr});
    if (!console.show()) return 1;
    return QGuiApplication::exec();
}
