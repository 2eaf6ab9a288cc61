#pragma once
// plutil and defaults on Linux, for the Internet Sharing preference as the
// helper's observation reads it: the preference file is an XML property
// list, read with the system's own property-list reader. Exactly these
// command lines are answered; any other is refused with a usage message and
// exit status 1:
//   plutil -lint PATH                          "PATH: OK", or why not and 1
//   plutil -extract KEYPATH xml1 -o - PATH     the value at KEYPATH ("NAT.Enabled")
//                                              as an XML property list
//   defaults read DOMAIN KEY                   the top-level value KEY of the file
//                                              DOMAIN + ".plist", in the old-style
//                                              property-list text defaults prints
// A missing file, an unreadable one or a missing key: a message and exit 1.

#include <string>
#include <vector>

namespace vesk::standins {

struct StandInRun {
    int status = 0;
    std::string output;  // standard output
    std::string error;   // standard error
};

StandInRun plutil(const std::vector<std::string>& arguments);
StandInRun defaults(const std::vector<std::string>& arguments);

// The entry of an executable: runs `tool` on argv and writes its output.
int runStandIn(StandInRun (*tool)(const std::vector<std::string>&), int argc, char** argv);

}  // namespace vesk::standins
