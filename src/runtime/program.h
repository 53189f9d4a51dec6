#pragma once

#include "runtime/command_line.h"

namespace quillon {

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// later: the supervisor takes them synchronously. Called first in main.
void blockStopSignals();

// Runs the program after its command line was read; returns the exit code.
int runProgram(const CommandLine& commandLine);

}  // namespace quillon
