#include <cstdio>

#include "gui/gui_hooks.h"
#include "params/program_hooks.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "remote/remote_services.h"
#include "runtime/command_line.h"
#include "runtime/program.h"

int main(int argc, char** argv) {
  using namespace quillon;
  blockStopSignals();
  CommandLine commandLine = parseCommandLine(argc, argv, stdout, stderr);
  if (commandLine.printHelp) {
    std::fputs(commandLineUsage(), stdout);
    return 0;
  }
  if (commandLine.printVersion || commandLine.printFullVersion) {
    printVersion(stdout, commandLine.printFullVersion);
    return 0;
  }
  if (!commandLine.valid) return 2;
  printBanner(stdout);
  std::fflush(stdout);
  // The built-in presets are generated from the registration, so they are
  // linked into the program only, not into the library that builds them.
  programBuiltInPresets = &builtInPresetTable;
  installServiceHooks();
  installRemoteHooks();
  installGuiHooks();
  return runProgram(commandLine);
}
