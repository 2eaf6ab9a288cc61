// VESK Davurero: the operator console over the privileged helper's socket.

#include <QGuiApplication>

#include "VeskDivezerava/window/ConsoleApplication.hpp"
#include "platform/defaults/ApplicationFolders.hpp"
#include "platform/defaults/FileUserDefaults.hpp"
#include "platform/helperchannel/UnixHelperConnector.hpp"

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName("VESK Davurero");
    const auto socket = vesk::processEnvironment("VESK_HELPER_SOCKET").value_or("/run/com.tessaline.nodus.helper.sock");
    vesk::UnixHelperConnector helper(socket);
    const std::string configHome =
        vesk::ApplicationFolders::configHome().value_or(vesk::ApplicationFolders::temporaryDirectory());
    vesk::FileUserDefaults defaults(configHome + "/VESK Davurero");
    vesk::ConsoleApplication console(helper, defaults, vesk::ApplicationFolders::applicationSupportOrTemporary());
    if (!console.show()) return 1;
    return QGuiApplication::exec();
}
