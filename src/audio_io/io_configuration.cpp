/*
 * Fills device records with defaults and carries edited records over to the I/O targets.
 * applyIoConfiguration does the second part in passes: it acknowledges finished phases, and once
 * all targets are idle it matches each record to a target and copies the settings across. Targets
 * that differ from what is applied, or that show a text, are then marked as requested and the
 * overseer is woken to act on them. The target's phase is the hand-over between the two sides, so
 * a target that is not idle gets no new request here.
 */
#include "audio_io/io_configuration.h"

#include <cstdio>
#include <cstring>

#include "audio_io/device_manager.h"
#include "audio_io/io_targets.h"
#include "audio_io/model_hooks.h"
#include "runtime/common_base.h"

namespace quillon {

namespace {

void setChoice(ChannelChoice& choice, const char* key, const char* label, int32_t value) {
  std::snprintf(choice.key, sizeof(choice.key), "%s", key);
  std::snprintf(choice.label, sizeof(choice.label), "%s", label);
  choice.value = {value, value};
  choice.flag = 1;
}

// A sample command line: the pipes {IN1} and {OUT1} carry the processed audio.
constexpr const char* kDefaultFfmpegCommand =
    "ffmpeg -y -re -hide_banner -nostats -loglevel debug -icy 1 -headers \"Icy-MetaData:1\" "
    "-i sample.mp4 -re -itsoffset 7.000 -i sample.mp4 -f s16le -ar 48000 -ac 2 -i {IN1} "
    "-map 1:v:0  -c:v copy -map 2:a:0  -af aresample=async=1:first_pts=0 -c:a aac -b:a 192k "
    "-max_interleave_delta 0 -muxdelay 0 -muxpreload 0 -shortest output.mp4 "
    "-map 0:a:0 -f s16le -ar 48000 -ac 2 {OUT1}";

}  // namespace

void setDefaultIoConfig(DeviceConfig& record) {
  record = DeviceConfig();
  std::snprintf(record.clientName, sizeof(record.clientName), "Corvane Quillon");
  std::snprintf(record.sourceText, sizeof(record.sourceText), "source");

  ChannelChoiceList<3>& processing = record.processingChannels;
  // Entry 0 stands for no channel, so value k sits at entry k + 1, while the label counts from 1:
  // value 0 is entry 1, "Processing channel 1".
  setChoice(processing.entries[0], "-1", "(Unused)", -1);
  for (int32_t k = 0; k < 2; ++k) {
    char key[16];
    char label[64];
    std::snprintf(key, sizeof(key), "%i", k);
    std::snprintf(label, sizeof(label), "Processing channel %i", k + 1);
    setChoice(processing.entries[k + 1], key, label, k);
  }
  processing.count = 3;

  ChannelChoiceList<kMaxDeviceChannels>& device = record.deviceChannels;
  for (int32_t k = 0; k < kMaxDeviceChannels; ++k) {
    char key[16];
    char label[64];
    std::snprintf(key, sizeof(key), "%i", k);
    std::snprintf(label, sizeof(label), "Channel %i%s", k + 1,
                  k == 0 ? " (Left)" : (k == 1 ? " (Right)" : ""));
    setChoice(device.entries[k], key, label, kNoChannel);
  }
  device.count = kMaxDeviceChannels;
  // Has to follow the loop, which set every entry to kNoChannel; only the first two channels start
  // out assigned.
  device.entries[0].value = {0, 0};
  device.entries[1].value = {1, 1};

  for (int32_t k = 0; k < kMaxDeviceChannels; ++k) {
    // Channels 0 and 1 map straight through and the rest start at -1. The gain is 1 even for
    // those, so a channel assigned later needs no gain set first.
    const int32_t start = k < 2 ? k : -1;
    record.deviceMap.channel[k] = start;
    record.deviceMap.gain[k] = 1.0f;
    record.deviceMap2.channel[k] = start;
    record.deviceMap2.gain[k] = 1.0f;
  }
  std::snprintf(record.command, sizeof(record.command), "%s", kDefaultFfmpegCommand);
  // Runs last, so the hook finds a filled record and no default overwrites what it stores.
  if (modelHooks.deviceNames != nullptr) modelHooks.deviceNames(record);
}

void DeviceConfig::commitEdits() {
  float seconds = bufferOverride ? bufferSecondsOverride : bufferSecondsBase;
  // A negative length stands for no usable setting and becomes 1 s. The comparison below must come
  // before the assignment, which overwrites the old length; the changed flag is only raised here,
  // not cleared.
  if (seconds < 0.0f) seconds = 1.0f;
  if (seconds != effectiveBufferSeconds) bufferLengthChanged = 1;
  effectiveBufferSeconds = seconds;
  for (WatchedValue<int32_t>* value :
       {&deviceSelection, &sampleRate, &latencyMode, &latencyFrames, &networkPort, &streamRateKhz,
        &streamBitrateKbps, &packetMs}) {
    if (value->changed()) value->acknowledge();
  }
  if (bufferSecondsChoice.changed()) bufferSecondsChoice.acknowledge();
}

int32_t ioTargetKind(int32_t targetIndex) {
  if (targetIndex > 12) return 3;
  switch (targetIndex) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
    case 3:
      return 3;
    default:
      return 0;
  }
}

// Indexes 5 to 12 give 1 to 8, so 7 gives 3. All others give 0, including 4, which targetOfRecord
// uses as the first normal output.
int32_t ioTargetSubIndex(int32_t targetIndex) {
  return targetIndex >= 5 && targetIndex <= 12 ? targetIndex - 4 : 0;
}

namespace {

// The target a record addresses; null when the routing names none.
IoTarget* targetOfRecord(InstanceIo& io, const DeviceConfig& record, int32_t routing) {
  if (record.isInput) {
    return record.recordIndex == 2 ? io.inputGroup(kRegularInput)->target(0)
                                   : routedInputTarget(io, routing);
  }
  // Output records 2 and 3 have no target and end in the null below, which makes the caller skip
  // them.
  switch (record.recordIndex) {
    case 0:
      return io.outputGroup(kFmOutput)->target(0);
    case 1:
      return io.outputGroup(kLqllOutput)->target(0);
    default:
      if (record.recordIndex >= 4 && record.recordIndex <= 12) {
        return io.outputGroup(kNormalOutput)->target(ioTargetSubIndex(record.recordIndex));
      }
      return nullptr;
  }
}

bool stopping(int32_t state) {
  return state == kIoStopRequested || state == kIoStopped || state == kIoStopping ||
         state == kIoDisabled;
}

}  // namespace

// Hooks the wiring fills: the processing object's side of the configuration.
IoConfigurationHooks ioConfigurationHooks;

void applyIoConfiguration(InstanceIo& io, bool latencyChanged) {
  bool allIdle = true;
  forEachTarget(io, [&](IoTarget& target) {
    const int32_t phase = target.phase.load();
    // Looks at the phase as it was found, before the next line moves it: a target acknowledged
    // just now still counts as busy, so no records are matched in this pass unless the I/O is
    // stopping.
    if (phase != kPhaseIdle) allIdle = false;
    if (phase == kPhaseDone) target.phase = kPhaseAcknowledged;
  });
  const int32_t state = io.state.load();

  if (!stopping(state) && !allIdle) {
    bool ioChanged = latencyChanged;
    // The |= calls acknowledgePhases on every group; a short-circuiting || would skip the groups
    // after the first change.
    forEachGroup(io, [&ioChanged](IoGroup& group) { ioChanged |= group.acknowledgePhases(); });
    if (ioChanged && ioConfigurationHooks.markIoChanged != nullptr) {
      ioConfigurationHooks.markIoChanged(io);
    }
  } else {
    if (stopping(state)) {
      forEachGroup(io, [](IoGroup& group) { group.acknowledgePhases(); });
    } else if (io.configuration != nullptr) {
      // Cleared before the records are walked, so that the loop after them can find targets no
      // record claimed, for example after a routing change, and withdraw their request to run.
      forEachTarget(io, [](IoTarget& target) { target.bound = false; });
      const int32_t routing = io.owner != nullptr ? io.owner->outputRouting : 0;
      for (DeviceConfig& record : io.configuration->records) {
        IoTarget* target = targetOfRecord(io, record, routing);
        if (target == nullptr) continue;
        record.commitEdits();
        if (record.isInput && record.recordIndex == 2) {
          if (ioConfigurationHooks.takeMainInput != nullptr)
            ioConfigurationHooks.takeMainInput(io, record);
          record.ioEnabled = 1;
        }
        // The hook is called on every pass that meets these conditions, not just the first, so it
        // has to bear repeated calls.
        if (!record.isInput && record.recordIndex == 1 && record.ioEnabled && record.secondEnable &&
            ioConfigurationHooks.startLowLatencyPath != nullptr) {
          ioConfigurationHooks.startLowLatencyPath(io);
        }
        // Comes after commitEdits and the forced ioEnabled above, so the target gets the settled
        // buffer length and an enabled main input.
        target->updateDevice(record);
      }
      forEachTarget(io, [](IoTarget& target) {
        if (!target.bound) target.enabled.requested = false;
      });
    }

    // Change detection: hand changed targets to the overseer.
    bool anyChange = false;
    const int64_t now = monotonicNowNs();
    forEachTarget(io, [&](IoTarget& target) {
      if (target.phase.load() != kPhaseIdle) return;
      // For a target that is to stay off, only the enabled flag counts; its other settings may
      // differ without causing a request.
      bool changed = target.enabled.applied != target.enabled.requested;
      if (target.enabled.requested) {
        changed = changed || target.deviceSelection.changed() || target.sampleRate.changed() ||
                  target.latencyChanged() || target.deviceNumber.changed() ||
                  target.channelsChanged() || target.isChanged();
      }
      if (state == kIoStopping) target.streamSettings = nullptr;
      // The device text is refreshed before hasTexts is asked, so a text left from a device that
      // is gone does not cause another request.
      if (target.device != nullptr) {
        target.setDeviceText(target.device->errorText);
      } else {
        IoTarget::clearText(target.deviceText);
      }
      const bool texts = target.hasTexts();
      if (!changed && !texts) return;
      // A changed target that is neither ok nor showing a text goes straight to the request. In
      // the other cases ok is dropped first, which makes readInputChunk pass over an input while
      // it is being changed.
      if (!(changed && !target.ok && !texts)) {
        // The variable texts keeps its earlier value, so the target is still handled in this pass
        // although its error is now cleared.
        if (!target.enabled.requested && target.hasError()) IoTarget::clearText(target.errorText);
        target.valid = true;
        target.ok = false;
      }
      // Limits requests to about one a second per target, so a lasting error is retried without
      // flooding the overseer: after a request at 5.0 s, a pass at 5.5 s leaves the target idle
      // and one at 6.1 s asks again. Stopping does not wait for this.
      if (stopping(state) || now - target.lastRequestNs > 1000999999) {
        target.lastRequestNs = now;
        target.phase = kPhaseRequested;
      }
      anyChange = true;
    });
    if (anyChange) sem_post(&deviceManagerInstance().overseerWake);
  }

  // Runs on every pass, whichever branch was taken. A target requested above is no longer idle and
  // is left alone; one that is back to idle with a device and no error becomes ok again only if
  // its channels validate.
  forEachTarget(io, [](IoTarget& target) {
    if (target.inUse() && target.wanted() && target.phase.load() == kPhaseIdle && target.valid &&
        !target.hasError() && target.device != nullptr) {
      target.ok = target.validateChannels();
    }
  });
}

}  // namespace quillon
