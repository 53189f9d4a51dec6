#include <cstdio>

#include "dsp/fft.h"
#include "params/instance_session.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/preset_sources.h"
#include "params/settings_files/session_files.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/instance_model.h"
#include "processing/display/display_sources.h"
#include "processing/display/sources.h"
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
PresetDisplaySources* presetSources = nullptr;

// The preset folder and store come before the model (its preset browser
// lists the store), the page tree and the auto-save after it.
void startInstanceSession(InstanceRuntime& runtime) {
  startProcessingSession(runtime);
  displaySources = new ProcessingDisplaySources(*static_cast<ProcessingInstance*>(runtime.common));
  PresetStore* store = createPresetStore(runtime.common, &builtInPresetTable);
  presetSources = new PresetDisplaySources(*displaySources, store);
  instanceModel = createInstanceModel(runtime.common, 0, presetSources);
  runtime.session = instanceModel.session;
  runtime.model = instanceModel.model;
  runtime.common->session = instanceModel.session;
  startSettingsFiles(*instanceModel.session, store);
}

// A pending save is written before anything is freed.
void endInstanceSession(InstanceRuntime& runtime) {
  if (instanceModel.session) stopSettingsFiles(*instanceModel.session);
  if (runtime.common && runtime.common->session == instanceModel.session)
    runtime.common->session = nullptr;
  runtime.model = nullptr;
  runtime.session = nullptr;
  destroyInstanceModel(instanceModel);
  delete presetSources;
  presetSources = nullptr;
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
  serviceHooks.loadSettings = loadInstanceSettings;
  serviceHooks.deriveSettings = deriveProcessingSettings;
  serviceHooks.endSession = endInstanceSession;
  setDisplayAnalyserMaker(makeProcessingDisplayAnalyser);
  installSettingsFileHooks();
  programBuiltInPresets = &builtInPresetTable;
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
