#include <cstdio>

#include "params/program_hooks.h"
#include "runtime/command_line.h"
#include "runtime/program.h"

int main(int argc, char** argv) {
  using namespace quillon;
  blockStopSignals();
  CommandLine commandLine = parseCommandLine(argc, argv, stdout, stderr);
  if (commandLine.printVersion || commandLine.printFullVersion) {
    printVersion(stdout, commandLine.printFullVersion);
    return 0;
  }
  if (!commandLine.valid) return 2;
  printBanner(stdout);
  std::fflush(stdout);
  installServiceHooks();
  return runProgram(commandLine);
}
