#pragma once

#include "runtime/command_line.h"

// Runs the program after its command line was read; returns the exit code.
int runProgram(const CommandLine& commandLine);
