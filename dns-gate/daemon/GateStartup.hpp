#pragma once

namespace vesk::dnsgate {

// The process entry: parses the command line, builds the gate and runs its
// server loops. Returns the exit status: 0 after printing the usage text, 1
// after a fatal error (one line on standard error); the loops never return
// otherwise.
int runGate(int argc, char** argv);

}  // namespace vesk::dnsgate
