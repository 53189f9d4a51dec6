#include <cstdio>

#include "dsp/fft.h"
#include "processing/session.h"
#include "runtime/command_line.h"
#include "runtime/program.h"
#include "runtime/services.h"

namespace {

// Every layer's services enter the supervisor's table here, where the whole
// program is linked; a layer not yet present leaves its entries empty.
void installServiceHooks() {
  serviceHooks.createFftSetups = createFftSetups;
  serviceHooks.releaseFftSetups = releaseFftSetups;
  serviceHooks.startSession = startProcessingSession;
  serviceHooks.deriveSettings = deriveProcessingSettings;
  serviceHooks.endSession = endProcessingSession;
}

}  // namespace

int main(int argc, char** argv) {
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
