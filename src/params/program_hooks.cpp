#include "params/program_hooks.h"

#include <memory>

#include "audio_io/device_manager.h"
#include "audio_io/devices/ffmpeg_device.h"
#include "audio_io/devices/livewire_output_device.h"
#include "audio_io/devices/portaudio_device.h"
#include "audio_io/io_configuration.h"
#include "audio_io/output_delivery.h"
#include "audio_io/streaming/stream_libraries.h"
#include "audio_io/streaming/streaming_output_device.h"
#include "clipper/engine/channel_clip_driver.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "fm/bs412/bs412_controller.h"
#include "mpx_ip/tessel_output.h"
#include "params/displays/meters.h"
#include "params/instance_model.h"
#include "params/model/model.h"
#include "params/services/device_model_hooks.h"
#include "params/settings_files/preset_sources.h"
#include "params/settings_files/session_files.h"
#include "params/settings_files/settings_files.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/collect_thread.h"
#include "processing/display/display_sources.h"
#include "processing/display/sources.h"
#include "processing/frame_work.h"
#include "processing/multiband_views.h"
#include "processing/processing_instance.h"
#include "processing/session.h"
#include "runtime/instance.h"
#include "runtime/services.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

// One instance runs per process for now: the first, which carries the
// process-wide pages.
InstanceModel instanceModel;
ProcessingDisplaySources* displaySources = nullptr;
PresetDisplaySources* presetSources = nullptr;
// The instance's I/O records: they live as long as its I/O record, which the
// device threads may read until the program ends.
std::unique_ptr<IoConfiguration> ioConfiguration;
// The instance's MPX-over-IP encoder; it outlives the collect threads that
// feed it.
std::unique_ptr<TesselOutput> tesselOutput;

InstanceIo* instanceIo() { return deviceManagerInstance().instance.load(); }

void startDeviceManager() { deviceManagerInstance().start(); }
void shutdownDeviceManager() { deviceManagerInstance().shutdown(); }

void beginInstanceDevices(InstanceRuntime&) {
  InstanceIo* io = openInstanceIo(deviceManagerInstance());
  beginInstanceIo(*io);
  if (io->configuration == nullptr) {
    ioConfiguration = std::make_unique<IoConfiguration>();
    io->configuration = ioConfiguration.get();
    for (int32_t i = 0; i < kDeviceConfigCount; ++i) {
      DeviceConfig& record = io->configuration->records[i];
      setDefaultIoConfig(record);
      record.recordIndex = i;
      record.isInput = i == 2 || i == 3;  // the main and the second input
    }
  }
}

void startInstanceSession(InstanceRuntime& runtime) {
  startProcessingSession(runtime);
  // The Model takes its I/O items' start values from the records: they are
  // linked before it is made.
  if (InstanceIo* io = instanceIo(); io && runtime.common) {
    io->owner = runtime.common;
    runtime.common->instanceIo = io;
    runtime.common->ioConfiguration = io->configuration;
    for (DeviceConfig& record : io->configuration->records) record.instance = runtime.common;
    connectCollectThreads(*io, *runtime.common);
  }
  // The MPX-over-IP encoder takes the normal path's composite and runs
  // while its settings switch it on; the model's services answer from it.
  if (auto* processing = static_cast<ProcessingInstance*>(runtime.common)) {
    tesselOutput = std::make_unique<TesselOutput>(&processing->settings, 192000,
                                                  static_cast<int32_t>(kLargestFrameFloats));
    processing->tessel = tesselOutput.get();
    if (processing->normalCollect) processing->normalCollect->encoderFeed = &tesselOutput->feed;
  }
  displaySources = new ProcessingDisplaySources(*static_cast<ProcessingInstance*>(runtime.common));
  // The preset folder and store come before the model (its preset browser
  // lists the store), the page tree and the auto-save after it.
  PresetStore* store = createPresetStore(runtime.common, programBuiltInPresets);
  presetSources = new PresetDisplaySources(*displaySources, store);
  instanceModel = createInstanceModel(runtime.common, 0, presetSources);
  auto* instance = static_cast<ProcessingInstance*>(runtime.common);
  instanceModel.model->hooks.resetMultibandStates = [instance](int32_t reason) {
    resetMultibandStates(*instance, reason);
  };
  // The loudness meters' right press resets the output stage's loudness
  // meter, the one they show.
  for (int32_t k = 0; k < instanceModel.model->count(); ++k) {
    auto* meter = dynamic_cast<PDisplayOne*>(instanceModel.model->at(k));
    if (meter == nullptr || !meter->acceptsClick()) continue;
    meter->resetLoudness = [instance](bool longTerm) {
      FrameWork* normal = instance->normalPath;
      ChainStages* stages = normal && normal->chains ? normal->chains->stages.get() : nullptr;
      auto* c = stages ? dynamic_cast<Bs412Controller*>(stages->slots[kSlotBs412]) : nullptr;
      if (c != nullptr) c->meter(2).reset(longTerm);
    };
  }
  runtime.session = instanceModel.session;
  runtime.model = instanceModel.model;
  runtime.common->session = instanceModel.session;
  startSettingsFiles(*instanceModel.session, store);
  // Web requests find the instance through the table.
  instanceTable.registerSession(instanceModel.session);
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

// The stop's first step: the changes made so far reach the disk while the
// window, the web server and the devices still run. The save may post a
// message to the session's error list, which a web reply reads under the
// instance table's lock: the save takes that lock first, as a request does.
// Without it in 10 s the save waits for the last one, after the web server
// has stopped.
void saveInstanceSettings(InstanceRuntime&) {
  if (!instanceModel.session || !mutex_lock_10s(&instanceTable.lock)) return;
  savePendingSettings(*instanceModel.session);
  pthread_mutex_unlock(&instanceTable.lock);
}

// A pending save is written before anything is freed.
void endInstanceSession(InstanceRuntime& runtime) {
  instanceTable.clearSession();
  if (instanceModel.session && !stopSettingsFiles(*instanceModel.session))
    runtime.settingsUnsaved = true;
  if (runtime.common && runtime.common->session == instanceModel.session)
    runtime.common->session = nullptr;
  runtime.model = nullptr;
  runtime.session = nullptr;
  // The paths' threads read the settings record every block: they stop
  // before the model frees it.
  stopProcessingPaths(runtime);
  destroyInstanceModel(instanceModel);
  delete presetSources;
  presetSources = nullptr;
  delete displaySources;
  displaySources = nullptr;
  endProcessingSession(runtime);
  tesselOutput.reset();
  // The collect threads, the last to deliver, have ended with the session.
  if (InstanceIo* io = instanceIo()) io->owner = nullptr;
}

}  // namespace

void installServiceHooks() {
  // Every final clipper made from here on clips with the channel drivers.
  installEngineDrivers(true);
  serviceHooks.createFftSetups = createFftSetups;
  serviceHooks.releaseFftSetups = releaseFftSetups;
  serviceHooks.startDeviceManager = startDeviceManager;
  serviceHooks.shutdownDeviceManager = shutdownDeviceManager;
  serviceHooks.beginInstanceIo = beginInstanceDevices;
  serviceHooks.startSession = startInstanceSession;
  serviceHooks.loadSettings = loadInstanceSettings;
  serviceHooks.settingsLoadFailed = noteSettingsLoadFailed;
  serviceHooks.deriveSettings = deriveProcessingSettings;
  serviceHooks.superviseInstance = superviseProcessing;
  serviceHooks.primeLowLatency = [](InstanceRuntime& runtime) { primeLowLatencyPath(runtime); };
  serviceHooks.instanceIoReady = instanceDevicesReady;
  serviceHooks.saveSettings = saveInstanceSettings;
  serviceHooks.stopInstanceIo = stopInstanceDevices;
  serviceHooks.endSession = endInstanceSession;
  serviceHooks.ensureRdsServers = ensureRdsServers;
  serviceHooks.rdsServersWish = rdsServersWish;
  serviceHooks.stopServices = stopRdsServers;
  setDisplayAnalyserMaker(makeProcessingDisplayAnalyser);
  installSettingsFileHooks();
  // Before any record is filled: the records' processing channels are named
  // through these hooks.
  installDeviceModelHooks();
  // The device kinds the records can select: without a maker a selection
  // finds no device and the target stays unbound.
  registerSoundCardDevices();
  registerFfmpegDevice();
  registerNetworkDevices();
  registerStreamingDevice();
  // The streaming libraries are opened once, before any instance starts.
  serviceHooks.initStatics = loadStreamingLibraries;
}

}  // namespace quillon
