#include <cstdio>

#include "gui/gui_hooks.h"
#include "params/program_hooks.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "remote/remote_services.h"
#include "runtime/command_line.h"
#include "runtime/program.h"

// Under the leak checker (the test builds): JACK's client library opens its
// metadata database under /dev/shm, one per user and shared by every client;
// when a client of another build made it (an emulated ARM test beside the
// host's), the database library refuses it ("Build signature doesn't match
// environment") and keeps what it had allocated, which no caller can free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdb-\n"; }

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
