#include "params/instance_model.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "params/displays/meters.h"
#include "params/displays/scopes.h"
#include "params/lists/cpu_lists.h"
#include "params/lists/model_lists.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/start_value_ranges.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/model_sink.h"
#include "params/passes/pass_driver.h"
#include "params/presets/band_defaults.h"
#include "params/services/button_actions.h"
#include "params/services/device_model_hooks.h"
#include "params/services/device_services.h"
#include "params/services/io_device_layer.h"
#include "params/services/processing_dehummers.h"
#include "params/services/user_access.h"
#include "params/settings_files/settings_files.h"
#include "params/texts/help_texts.h"
#include "params/tree/interpreter.h"
#include "params/tree/param_ids.h"
#include "processing/display/meter_store.h"
#include "processing/display/meter_tick.h"
#include "runtime/common_base.h"
#include "runtime/process_flags.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

TreeFlags runFlags(const InstanceSession& session) {
  TreeFlags flags;
  flags.yrk = yrkMode != 0;
  flags.vrn = vrnEdition != 0;
  flags.lowLatency = lowLatencyEnabled != 0;
  flags.standard = standardEdition != 0;
  flags.mainInstance = session.singleInstance;
  return flags;
}

int restartSoundCards(void* context, int32_t) {
  static_cast<DeviceServices*>(context)->restartSoundCards();
  return 1;
}

int playLocalizationFileNow(void* context, int32_t) {
  static_cast<DeviceServices*>(context)->playLocalizationFileNow();
  return 1;
}

}  // namespace

void refreshGpsStatus(Model& model, TreeServices& services) {
  const TreeServices::GpsStatus g = services.gpsStatus();
  model.gpsLock = g.locked ? 1 : 0;
  model.gpsNmeaData = g.nmeaData ? 1 : 0;
  const struct {
    int32_t id;
    char* field;
    const char* text;
  } texts[] = {{NOSAVEPARAM_has_nmea_timestamps_timestamp, model.gpsNmeaText, g.nmeaText},
               {NOSAVEPARAM_has_gps_encoderOffset, model.gpsOffsetText, g.offsetText},
               {NOSAVEPARAM_gpsStatus_stamperSampleRate, model.gpsSamplesText, g.samplesText}};
  for (const auto& t : texts) {
    std::snprintf(t.field, Model::kGpsTextCapacity + 1, "%s", t.text != nullptr ? t.text : "");
    if (auto* item = dynamic_cast<TextParameter*>(model.getParam(t.id))) item->assignText(t.field);
  }
  if (auto* lock = dynamic_cast<PBool*>(model.getParam(NOSAVEPARAM_has_gps_lock)))
    lock->setValue(model.gpsLock);
  if (auto* nmea = dynamic_cast<PBool*>(model.getParam(NOSAVEPARAM_has_nmea_timestamps)))
    nmea->setValue(model.gpsNmeaData);
}

namespace {

// The device side's parts of the registered items: the restart button's
// action, the meters' device status texts, and the converter read-outs and
// the GPS status, which follow their sources with each display refresh.
void bindDevices(Model& model, DeviceServices& devices) {
  auto refresh = std::move(model.hooks.refreshViewDisplays);
  model.hooks.refreshViewDisplays = [refresh, &devices, &model](int32_t view) {
    if (refresh) refresh(view);
    devices.refreshResamplerStatus();
    if (devices.tessel != nullptr) refreshGpsStatus(model, devices);
    // The running time counts on with every update, not only when a
    // settings load runs the value pass.
    if (auto* uptime = dynamic_cast<TextParameter*>(model.getParam(NOSAVEPARAM_SWUPTIME)))
      uptime->assignText(devices.uptimeText());
  };
  // Each model update posts the devices' errors (message list, pop-up).
  model.hooks.soundCardErrors = [&devices] {
    DeviceError errors[16];
    const int32_t count = devices.layer.deviceErrors(errors, 16);
    std::vector<SoundCardError> out;
    for (int32_t k = 0; k < count; ++k)
      out.push_back({errors[k].name, errors[k].number, errors[k].error});
    return out;
  };
  if (auto* restart = dynamic_cast<PButton*>(model.getParam(PARAM_SOUND_CARDS_RESTART)))
    restart->action = ButtonAction{&devices, &restartSoundCards};
  if (auto* play =
          dynamic_cast<PButton*>(model.getParam(NOSAVEPARAM_TSLX_SEND_LOCALIZATION_FILENAME)))
    play->action = ButtonAction{&devices, &playLocalizationFileNow};
  for (int32_t i = 0; i < model.count(); ++i) {
    auto* meter = dynamic_cast<PDisplayOne*>(model.at(i));
    if (meter == nullptr) continue;
    meter->deviceStatus = [&devices](int32_t slot, char* text, size_t size) {
      return devices.deviceStatus(slot, text, size);
    };
  }
}

}  // namespace

InstanceModel createInstanceModel(CommonBase* processing, int number, DisplaySources* sources,
                                  DeviceLayer* deviceLayer) {
  init_help_texts();
  InstanceModel instance;
  instance.session = new InstanceSession();
  instance.session->instanceNumber = number;
  instance.session->singleInstance = number == 0;
  instance.session->processing = processing;
  instance.model = new Model(instance.session);
  instance.session->model = instance.model;

  const TreeFlags flags = runFlags(*instance.session);
  if (deviceLayer == nullptr && processing != nullptr) {
    instance.ownedLayer = new IoDeviceLayer(*processing);
    deviceLayer = instance.ownedLayer;
  }
  instance.devices =
      new DeviceServices(deviceLayer != nullptr ? *deviceLayer : noDeviceLayer(), instance.model);
  if (processing != nullptr) {
    instance.devices->rdsAnswers.rds = processing->rds;
    instance.devices->rdsAnswers.uecp = processing->uecp;
    instance.devices->tessel = processing->tessel;
    instance.dehummers = new ProcessingDehummers(*processing);
    instance.devices->setDehummers(instance.dehummers);
  }
  ModelTreeSink sink(*instance.model, flags, sources);
  TreeContext ctx{sink, *instance.devices};
  registerTree(ctx);
  instance.skipped = sink.skipped;
  bindBandSplits(*instance.model);
  // The save scopes the reset menus and the loads reset: the areas the
  // registration marked, as the settings files read and write them (a
  // scope no range names would fall back to every item).
  for (int32_t scope : {ID_SAVE_TOTALINI, ID_SAVE_ALLSETTINGS, ID_SAVE_AUDIO, ID_SAVE_AUDIOFM,
                        ID_SAVE_REPAIR, ID_SAVE_PROCESSING, ID_SAVE_REPAIR_NOPNR})
    instance.model->setScopeRange(scope, settingsScopeRange(*instance.model, scope));
  buildCpuLists(*instance.model);
  buildModelLists(*instance.model);
  // Each view's update moves the view's read positions of the display taps
  // on (with its display delay): without it no scope of that view moves.
  if (processing != nullptr) {
    instance.model->hooks.refreshViewDisplays = [processing](int32_t view) {
      processing->refreshViewDisplays(view);
    };
  }
  // Each update shows or hides the warnings the meter tick raises from what
  // it measures (silence, low input, CPU load, ...).
  static_assert(kWarningFlagLowInput == 1u && kWarningFlagProcessorLoad == 1u << 4 &&
                    kWarningFlagNoInput == 1u << 5 && kWarningFlagOutputBuffer1 == 1u << 7,
                "the flag word's bits in the order followMeasuredWarnings lists the warnings");
  if (processing != nullptr) {
    instance.model->hooks.updateWarnings = [processing](Model& model, int32_t) {
      if (processing->meters != nullptr)
        model.followMeasuredWarnings(
            processing->meters->warningFlags.load(std::memory_order_relaxed));
    };
  }
  // The composite spectrum spans what the FM features in use need.
  instance.model->hooks.setCompositeRange = [](Parameter* p, int32_t hz) {
    if (auto* mpx = dynamic_cast<PMpx*>(p)) mpx->setMaxFrequency(hz);
  };
  bindDevices(*instance.model, *instance.devices);
  instance.actions =
      new ButtonActions{*instance.model, *instance.session, *instance.devices, {}, {}};
  bindButtonActions(*instance.actions);
  registerDeviceModel(processing, instance.model);
  // The device choices offer the cards the device layer lists now; the
  // overseer lists them again after each restart of the sound-card library.
  if (processing != nullptr) rebuildDeviceLists(*instance.model);

  // What a preset holds (cleanup, processing, FM) starts at values its
  // pages can show; configuration items whose zero means "not chosen yet"
  // keep it.
  const bool moved = bringStartValuesIntoRange(
                         *instance.model, settingsScopeRange(*instance.model, ID_SAVE_AUDIOFM)) > 0;

  instance.settings = new ProcessingSettings();
  instance.passServices = instance.devices;
  instance.passes =
      new PassContext(*instance.model, *instance.settings, *instance.passServices, flags);
  instance.passes->valueServices = instance.devices;
  // One encoder state for the registration and the value passes: the state
  // the registration drew stream ids for is not a change to them.
  instance.passes->valueMemory.mpxEncoderEnabled = instance.devices->tesselEncoderSeen ? 1 : 0;
  installPasses(*instance.passes);
  // The record takes the moved values, so the stages run what the pages show.
  if (moved) instance.model->copyValuesToProcessing();
  instance.model->passFlags = &instance.passes->flags;
  instance.access = new UserAccess(*instance.model, *instance.passServices, flags.yrk);
  instance.session->userAccess = instance.access;
  instance.access->bind();
  // The processing side reads the record before every block from now on.
  if (processing) processing->settings = instance.settings;
  instance.session->started = true;
  return instance;
}

void destroyInstanceModel(InstanceModel& instance) {
  if (instance.session != nullptr) forgetDeviceModel(instance.session->processing);
  // An instance not stopped yet saves what is pending while the model exists.
  if (instance.session != nullptr) instance.session->destroy();
  // The model's pass drivers point into the pass context: the model goes
  // first.
  if (instance.session != nullptr) instance.session->userAccess = nullptr;
  delete instance.access;
  delete instance.model;
  delete instance.actions;
  if (instance.session && instance.session->processing &&
      instance.session->processing->settings == instance.settings) {
    instance.session->processing->settings = nullptr;
  }
  delete instance.passes;
  delete instance.devices;
  delete instance.dehummers;
  delete instance.ownedLayer;
  delete instance.settings;
  delete instance.session;
  instance = InstanceModel{};
}

}  // namespace quillon
