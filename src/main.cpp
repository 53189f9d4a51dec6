#include <cstdio>

#include "dsp/fft.h"
#include "params/model.h"
#include "params/tree/instance_model.h"
#include "processing/display/display_sources.h"
#include "processing/display/sources.h"
#include "processing/multiband_views.h"
#include "processing/processing_instance.h"
#include "processing/session.h"
#include "runtime/command_line.h"
#include "runtime/instance.h"
#include "runtime/program.h"
#include "runtime/services.h"

namespace quillon {

namespace {

// One instance runs per process for now: the first, which carries the
// process-wide pages.
InstanceModel instanceModel;
ProcessingDisplaySources* displaySources = nullptr;

void startInstanceSession(InstanceRuntime& runtime) {
  startProcessingSession(runtime);
  auto* instance = static_cast<ProcessingInstance*>(runtime.common);
  displaySources = new ProcessingDisplaySources(*instance);
  instanceModel = createInstanceModel(runtime.common, 0, displaySources);
  instanceModel.model->hooks.resetMultibandStates = [instance](int32_t reason) {
    resetMultibandStates(*instance, reason);
  };
  runtime.session = instanceModel.session;
  runtime.model = instanceModel.model;
}

void endInstanceSession(InstanceRuntime& runtime) {
  runtime.model = nullptr;
  runtime.session = nullptr;
  destroyInstanceModel(instanceModel);
  delete displaySources;
  displaySources = nullptr;
  endProcessingSession(runtime);
}

// Every layer's services enter the supervisor's table here, where the whole
// program is linked; a layer not yet present leaves its entries empty.
void installServiceHooks() {
  serviceHooks.createFftSetups = createFftSetups;
  serviceHooks.releaseFftSetups = releaseFftSetups;
  serviceHooks.startSession = startInstanceSession;
  serviceHooks.deriveSettings = deriveProcessingSettings;
  serviceHooks.endSession = endInstanceSession;
  setDisplayAnalyserMaker(makeProcessingDisplayAnalyser);
}

}  // namespace

}  // namespace quillon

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
