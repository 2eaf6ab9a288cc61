// VESK Davurero: the operator console over the privileged helper's socket.

#include <QGuiApplication>

#include "VeskDivezerava/window/ConsoleProgram.hpp"
#include "platform/process/LargeBufferReuse.hpp"

int main(int argc, char** argv) {
    vesk::reuseLargeBuffers();
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName("VESK Davurero");
    vesk::ConsoleProgram program(vesk::ConsoleProgramOptions::fromEnvironment());
    if (!program.application().show()) return 1;
    return QGuiApplication::exec();
}
