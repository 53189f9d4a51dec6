// The processing object's side of the configuration step: what the device
// layer tells it and what the main input record takes from it.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "audio_io/device_manager.h"
#include "audio_io/io_configuration.h"
#include "processing/collect_thread.h"
#include "processing/path_driver.h"
#include "processing/processing_instance.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// A device change the configuration step acknowledged: the processing side
// takes the flag (takeIoChangedFlag) and re-derives its settings.
void markIoChanged(InstanceIo& io) { io.restartFlags[1].store(1, std::memory_order_release); }

// The input level correction of the settings ("Gain", 0 to +32 dB, and
// "Balance", +-3 dB) is the main input's channel gains: the balance raises
// the right channel and lowers the left one by half its figure each, so the
// two differ by the balance and a centred source keeps its level. A mono
// input has no balance. Values outside the items' ranges (a record not yet
// written by the settings model holds zeros) count as 0 dB, never as
// silence.
void takeMainInput(InstanceIo& io, DeviceConfig& record) {
  const ProcessingSettings* settings = io.owner != nullptr ? io.owner->settings : nullptr;
  if (settings == nullptr) return;
  float gain = loadSetting(settings->PARAM_INPUT1_Gain);
  float balance = loadSetting(settings->PARAM_INPUT1_Gain_Balance);
  if (!(gain >= 1.0f && gain <= 40.0f)) gain = 1.0f;
  if (!(balance >= 0.7f && balance <= 1.42f) || record.mono != 0) balance = 1.0f;
  const float half = std::sqrt(balance);
  record.commonGain = gain;
  record.leftGain = 1.0f / half;
  record.rightGain = half;
}

}  // namespace

int32_t primeLowLatencyPath(InstanceRuntime& runtime) {
  auto* instance = static_cast<ProcessingInstance*>(runtime.common);
  if (instance == nullptr || instance->lowLatencyCollect == nullptr) return 0;
  const int32_t frames = std::max(instance->lowLatencyThreads, 0) * 256;
  if (frames == 0) return 0;
  const float silence[2] = {0.0f, 0.0f};
  const float* const groups[4] = {silence, nullptr, nullptr, nullptr};
  const int32_t channels[4] = {2, 0, 0, 0};
  instance->lowLatencyCollect->addPendingSamples(frames);
  const float rate = static_cast<float>(instance->sampleRate);
  for (int32_t i = 0; i < frames; ++i) {
    runLowLatencyEntry(instance->lowLatencyDriver, groups, channels, i == 0, 1, rate);
  }
  return frames;
}

void installIoConfigurationHooks() {
  ioConfigurationHooks.markIoChanged = markIoChanged;
  ioConfigurationHooks.takeMainInput = takeMainInput;
}

}  // namespace quillon
