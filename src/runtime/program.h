#pragma once

#include "runtime/command_line.h"

namespace quillon {

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// later: the supervisor takes them synchronously. Called first in main.
void blockStopSignals();

// In a child between fork and exec: clears the signal mask the child took
// over from its parent's thread. A mask survives exec, and a program
// started with SIGTERM blocked (FFmpeg, a dialog) could only be killed.
// Async-signal-safe.
void unblockSignalsBeforeExec();

// Runs the program after its command line was read; returns the exit code.
int runProgram(const CommandLine& commandLine);

}  // namespace quillon
