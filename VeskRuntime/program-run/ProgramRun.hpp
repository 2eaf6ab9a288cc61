#pragma once
// What one run of a stand-in program gives, and the entry that prints it:
// the stand-ins' logic is a function of their command line, so tests call it
// without a process.

#include <string>
#include <vector>

namespace vesk::linux_runtime {

struct ProgramRun {
    int status = 0;
    std::string output;  // standard output
    std::string error;   // standard error
};

// Whether `name` may stand for a link on a stand-in's command line: a name
// the kernel may give one, in letters, digits, '_', '-' and '.', and none
// that a tool it is handed to would read as one of its options.
bool isLinkName(const std::string& name);

// The entry of an executable: runs `tool` on argv and writes its output.
int runProgram(ProgramRun (*tool)(const std::vector<std::string>&), int argc, char** argv);

}  // namespace vesk::linux_runtime
