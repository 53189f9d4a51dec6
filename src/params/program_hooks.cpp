#include "params/program_hooks.h"

#include "audio_io/device_manager.h"
#include "audio_io/io_configuration.h"
#include "audio_io/output_delivery.h"
#include "dsp/fft.h"
#include "params/tree/instance_model.h"
#include "processing/display/display_sources.h"
#include "processing/display/sources.h"
#include "processing/processing_instance.h"
#include "processing/session.h"
#include "runtime/instance.h"
#include "runtime/services.h"

namespace quillon {

namespace {

// One instance runs per process for now: the first, which carries the
// process-wide pages.
InstanceModel instanceModel;
ProcessingDisplaySources* displaySources = nullptr;

InstanceIo* instanceIo() { return deviceManagerInstance().instance.load(); }

void startDeviceManager() { deviceManagerInstance().start(); }
void shutdownDeviceManager() { deviceManagerInstance().shutdown(); }

void beginInstanceDevices(InstanceRuntime&) {
  InstanceIo* io = openInstanceIo(deviceManagerInstance());
  beginInstanceIo(*io);
  if (io->configuration == nullptr) {
    // The records outlive the instance as the record does: the device
    // threads may still read them while the program ends.
    io->configuration = new IoConfiguration();
    for (DeviceConfig& record : io->configuration->records) setDefaultIoConfig(record);
  }
}

void startInstanceSession(InstanceRuntime& runtime) {
  startProcessingSession(runtime);
  displaySources = new ProcessingDisplaySources(*static_cast<ProcessingInstance*>(runtime.common));
  instanceModel = createInstanceModel(runtime.common, 0, displaySources);
  runtime.session = instanceModel.session;
  runtime.model = instanceModel.model;
  if (InstanceIo* io = instanceIo(); io && runtime.common) {
    io->owner = runtime.common;
    runtime.common->instanceIo = io;
    runtime.common->ioConfiguration = io->configuration;
    connectCollectThreads(*io, *runtime.common);
  }
}

void noteSettingsLoadFailed(InstanceRuntime&) {
  if (InstanceIo* io = instanceIo()) io->settingsLoadFailed = true;
}

void instanceDevicesReady(InstanceRuntime& runtime) {
  SCDeviceManager& manager = deviceManagerInstance();
  InstanceIo* io = manager.instance.load();
  if (io == nullptr) return;
  if (runtime.common) {
    manager.overseerAffinity.store(runtime.common->overseerAffinity);
    manager.processingAffinity.store(runtime.common->processingThreadAffinity);
  }
  markInstanceIoReady(*io, runtime);
}

void stopInstanceDevices(InstanceRuntime&) {
  if (InstanceIo* io = instanceIo()) closeInstanceIo(deviceManagerInstance(), *io);
}

void endInstanceSession(InstanceRuntime& runtime) {
  runtime.model = nullptr;
  runtime.session = nullptr;
  destroyInstanceModel(instanceModel);
  delete displaySources;
  displaySources = nullptr;
  endProcessingSession(runtime);
  // The collect threads, the last to deliver, have ended with the session.
  if (InstanceIo* io = instanceIo()) io->owner = nullptr;
}

}  // namespace

void installServiceHooks() {
  serviceHooks.createFftSetups = createFftSetups;
  serviceHooks.releaseFftSetups = releaseFftSetups;
  serviceHooks.startDeviceManager = startDeviceManager;
  serviceHooks.shutdownDeviceManager = shutdownDeviceManager;
  serviceHooks.beginInstanceIo = beginInstanceDevices;
  serviceHooks.startSession = startInstanceSession;
  serviceHooks.settingsLoadFailed = noteSettingsLoadFailed;
  serviceHooks.deriveSettings = deriveProcessingSettings;
  serviceHooks.instanceIoReady = instanceDevicesReady;
  serviceHooks.stopInstanceIo = stopInstanceDevices;
  serviceHooks.endSession = endInstanceSession;
  setDisplayAnalyserMaker(makeProcessingDisplayAnalyser);
}

}  // namespace quillon
