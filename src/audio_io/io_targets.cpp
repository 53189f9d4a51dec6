/*
 * Binds an instance's input and output records to devices that several targets can share.
 * updateDevice() copies a record into the requested side of a target's watched values, attach()
 * enters the target's claims in the device's ring, and detach() gives back claims that are no
 * longer requested. Claims become effective when the device applies them, which validateChannels()
 * waits for before it lets a target start afresh. The groups own the targets and gather their
 * finished phases for the configuration pass. Block workers read some of this state meanwhile, so
 * those fields are atomic or published in a fixed order.
 */
#include "audio_io/io_targets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_io/device_factory.h"
#include "audio_io/device_manager.h"
#include "audio_io/input_chunk.h"
#include "audio_io/io_configuration.h"
#include "audio_io/model_hooks.h"
#include "settings/processing_settings.h"

namespace quillon {

// The hooks may be left empty: each call below tests its pointer first and falls back to built-in
// behaviour.
ModelHooks modelHooks;

namespace {

void copyTargetText(char* to, const char* from) { storeSharedText(to, kTargetTextBytes, from); }

// Appends formatted text, never beyond the buffer.
template <typename... Args>
void appendFormatted(char* text, size_t bytes, const char* format, Args... args) {
  // Appends at the terminator already in the buffer, so the text must start out as a valid string.
  // With no room left the call does nothing, and snprintf cuts a text that is too long while
  // keeping it terminated.
  const size_t used = std::strlen(text);
  if (used + 1 >= bytes) return;
  std::snprintf(text + used, bytes - used, format, args...);
}

// A device's channel count in a direction, -1 counting as 64.
int32_t offeredChannels(const DeviceRing* ring) {
  // A missing ring is treated like an unreported count, so that no selection is rejected before
  // the device's real count is known.
  if (ring == nullptr || ring->deviceChannelCount == -1) return kMaxDeviceChannels;
  return std::clamp(ring->deviceChannelCount.load(), 0, kMaxDeviceChannels);
}

}  // namespace

// ---------------------------------------------------------------------------
// Base target

IoTarget::~IoTarget() = default;

void IoTarget::setErrorText(const char* text) { copyTargetText(errorText, text); }
void IoTarget::setDeviceText(const char* text) { copyTargetText(deviceText, text); }

// The derived versions call this first, because they read `device` and its ring right afterwards
// to label and limit the channels.
void IoTarget::updateDevice(DeviceConfig& settings) {
  // A target keeps its record: written once, before any device of it
  // exists, so that the overseer's report of an open reads it unraced.
  if (config != &settings) config = &settings;
  // A streaming device takes its stream's settings from the record.
  if (!input) streamSettings = &settings.stream;
  createDevice(this, settings);
  // The record's rate-follow settings; the figures the tracker reports stay.
  const ConverterParams& wanted = settings.converterParams;
  converterParams.mode = wanted.mode;
  converterParams.minimumGain = wanted.minimumGain;
  converterParams.tapCount = wanted.tapCount;
  converterParams.gainScale = wanted.gainScale;
  converterParams.factorLimit = wanted.factorLimit;
  converterParams.ratioMargin = wanted.ratioMargin;
  converterParams.referenceValue = wanted.referenceValue;
}

// Clears the applied side and leaves the requested values standing, so a rate or device number
// still asked for shows up as a change in the next pass.
void IoTarget::reset() {
  valid = true;
  ok = false;
  enabled.set(true, false);  // published: the worker reads inUse() meanwhile
  device = nullptr;
  sampleRate.applied = -1;
  deviceNumber.applied = -1;
  clearText(errorText);
  clearText(deviceText);
  rateMismatch = false;
  blockMismatch = false;
}

// The counterpart of reset(): it withdraws the requests and keeps the applied values, which
// detach() needs to know which channels it has to give back.
void IoTarget::clearSelection() {
  clearText(errorText);
  enabled.requested = false;
  sampleRate.requested = -1;
  deviceNumber.requested = -1;
}

// Both attach() versions ask this before they claim anything, so a refused target leaves the ring
// untouched. A refusal leaves its reason in the error text and in one mismatch flag. The rate is
// tested first, so a target that differs in both rate and block settings reports the rate alone.
bool checkDeviceCompatibility(SCDevice* device, IoTarget* target) {
  if (!device->rateCompatible(target)) {
    char text[kTargetTextBytes];
    std::snprintf(text, sizeof(text),
                  "Can't set sample rate to %.1f kHz, device already open at %.1f kHz",
                  target->sampleRate.requested / 1000.0, device->sampleRate.requested / 1000.0);
    target->setErrorText(text);
    target->rateMismatch = true;
    return false;
  }
  if (!device->latencyCompatible(target)) {
    target->setErrorText(
        "Can't block size overrule settings, device already open with different settings");
    target->blockMismatch = true;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Input target

InputTarget::~InputTarget() = default;

void InputTarget::resetReadState() {
  readPos.store(-1, std::memory_order_relaxed);
  readPos2.store(-1, std::memory_order_relaxed);
  startIndex = 0;
  lastAdvance.store(0, std::memory_order_relaxed);
  writeCopy.store(0, std::memory_order_relaxed);
  // Stored last and with release order: a thread that sees the flag through an acquire load also
  // sees the positions cleared above.
  resync.store(true, std::memory_order_release);
}

// Forgets the claimed channels without lowering the ring's user counts. Giving a claim back is the
// work of detach().
void InputTarget::reset() {
  IoTarget::reset();
  estimateRestart = true;
  available = -1;
  left.applied = -1;
  right.applied = -1;
  gains[0] = gains[1] = 1.0f;
}

void InputTarget::clearSelection() {
  IoTarget::clearSelection();
  left.requested = -1;
  right.requested = -1;
}

// The map is indexed by side (0 left, 1 right) and holds device channels. On a device with two
// channels, a map of 0 and 5 requests channel 0 for the left and nothing (-1) for the right.
void InputTarget::updateDevice(DeviceConfig& settings) {
  IoTarget::updateDevice(settings);
  const DeviceRing* ring = device != nullptr ? device->inputRing : nullptr;
  const int32_t count = ring != nullptr ? ring->deviceChannelCount.load() : -1;
  if (count == 1) {
    std::snprintf(settings.selectorLabel[0], 32, "Mono");
  } else if (count == 2) {
    std::snprintf(settings.selectorLabel[0], 32, "Left");
    std::snprintf(settings.selectorLabel[1], 32, "Right");
  } else {
    std::snprintf(settings.selectorLabel[0], 32, "Channel %i", 1);
    std::snprintf(settings.selectorLabel[1], 32, "Channel %i", 2);
  }
  // Until the device reports its count, selections up to the largest channel number are let
  // through. validateChannels() checks them again once the device runs.
  const int32_t usable = count == -1 ? kMaxDeviceChannels : count;
  auto requestOf = [usable](int32_t selector) {
    return selector == kNoChannel || selector < 0 || selector >= usable ? -1 : selector;
  };
  left.requested = requestOf(settings.deviceMap.channel[0]);
  right.requested = requestOf(settings.deviceMap.channel[1]);
  // The common gain multiplies the gain of each side: common 2.0 with left 0.5 gives 1.0.
  gains[0] = settings.commonGain * settings.leftGain;
  gains[1] = settings.commonGain * settings.rightGain;
  mono = settings.mono != 0;
  // The backup state is created the first time a record has one of the two roles. When the role
  // goes away it is disabled, not freed, so its object stays in place for later use.
  if (settings.inputRole == 2 || settings.inputRole == 5) {
    if (backup == nullptr) backup = std::make_unique<InputBackup>();
    backup->enabled = true;
    // The setting is relative to a full scale of 1.0, while the comparison value is kept in the
    // scale of the processing samples.
    backup->threshold = settings.backupThreshold * kProcessingFullScale;
    backup->fadeInSeconds = settings.backupFadeIn;
    backup->fadeOutSeconds = settings.backupFadeOut;
    backup->minimumSilenceSeconds = settings.backupMinSilence;
    backup->mainRole = settings.inputRole == 5;
  } else if (backup != nullptr) {
    backup->enabled = false;
  }
}

// Claims a channel by raising its requested user count and joining the ring's readers. The applied
// count is left to the device, and validateChannels() holds the target back until it follows. If
// left and right select the same channel, it is counted twice, and detach() takes it back twice.
void InputTarget::attach() {
  if (device == nullptr || device->inputRing == nullptr) return;
  if (!checkDeviceCompatibility(device, this)) return;
  // The device accepted this target's choice and format: taken as applied, so
  // the next configuration pass does not see them as a change and rebind the
  // target (which would reset its read state before the loop reads a frame).
  for (WatchedValue<int32_t>* value : {&deviceSelection, &sampleRate, &latencyMode, &latencyFrames})
    value->acknowledge();
  DeviceInputRing* ring = device->inputRing;
  for (WatchedValue<int32_t>* selection : {&left, &right}) {
    const int32_t wanted = selection->requested;
    if (wanted < 0 || wanted >= kMaxDeviceChannels) continue;
    // A repeated call must not count the same claim again. A matching applied value is not enough
    // for that: the target must also be among this ring's readers, otherwise the claim is entered
    // anew.
    if (selection->applied == wanted && ring->readerCount() > 0) {
      bool member = false;
      for (const auto& slot : ring->readers) member |= slot.load() == this;
      if (member) continue;
    }
    ++ring->channelUsers[wanted].requested;
    selection->applied = wanted;
    ring->addReader(this);
    resetReadState();
  }
  if (config != nullptr) {
    const int32_t count = offeredChannels(ring);
    // The choice lists are rebuilt when the count differs from the stored one, not at every
    // attach. An unreported count is stored as the maximum.
    if (config->deviceChannelCount != count) {
      config->deviceChannelCount = count;
      if (modelHooks.channelChoicesChanged != nullptr) modelHooks.channelChoicesChanged(*config);
    }
  }
  // A text from before the binding ("Sound card not detected" while the
  // device was still being made) would keep the bound input silent.
  clearText(errorText);
}

// Releases each side on its own. A side keeps its channel while the target is wanted, its
// selection is unchanged and the device number is the same. With the left moved from 0 to 1 and
// the right staying on 1, channel 0 loses one user and the reader stays on the ring.
void InputTarget::detach() {
  DeviceInputRing* ring = device != nullptr ? device->inputRing : nullptr;
  for (WatchedValue<int32_t>* selection : {&left, &right}) {
    const int32_t claimed = selection->applied;
    if (claimed < 0 || claimed >= kMaxDeviceChannels) continue;
    // A disabled target gives its channels up too, so that the device can close.
    if (wanted() && selection->requested == claimed && device != nullptr &&
        deviceNumber.applied == deviceNumber.requested) {
      continue;
    }
    if (ring != nullptr) {
      WatchedValue<int32_t>& users = ring->channelUsers[claimed];
      // The count stops at zero, so that a release without a matching claim on this ring cannot
      // make it negative.
      users.requested = std::max(users.requested - 1, 0);
    }
    selection->applied = -1;
    changed = 1;
  }
  // The reader entry and the device pointer serve both sides, so they go when the second side is
  // released and not before.
  if (left.applied < 0 && right.applied < 0) {
    if (ring != nullptr) ring->removeReader(this);
    resync.store(false, std::memory_order_relaxed);
    device = nullptr;
    clearText(deviceText);
  }
}

// Returns the standing `ok` while there is nothing to judge: a text is set, no device is running,
// or the selection was already found invalid. Otherwise false means invalid or still waiting for
// the device, and true means the target may read.
bool InputTarget::validateChannels() {
  if (hasTexts() || device == nullptr || device->state != kDeviceRunning || !valid) return ok;
  const int32_t count = offeredChannels(device->inputRing);
  char text[kTargetTextBytes] = {};
  bool listed = false;
  for (const WatchedValue<int32_t>* selection : {&left, &right}) {
    // Can happen when the request was made before the device reported its count. Index 5 on a
    // device with two channels is shown as channel 6, since the text counts from 1.
    if (selection->requested >= count) {
      appendFormatted(text, sizeof(text), listed ? ", %i" : "Invalid input channel(s) selected: %i",
                      selection->requested + 1);
      listed = true;
    }
  }
  if (listed) {
    appendFormatted(text, sizeof(text), ". Device supports %i input channels", count);
    setErrorText(text);
    // Holds off further checks, so the text is not built again every pass. reset() sets the flag
    // again.
    valid = false;
    return false;
  }
  valid = true;
  for (const WatchedValue<int32_t>* selection : {&left, &right}) {
    const int32_t wanted = selection->requested;
    if (wanted >= 0 && wanted < kMaxDeviceChannels &&
        (device->inputRing == nullptr || device->inputRing->channelUsers[wanted].applied < 1)) {
      return false;  // claimed at the device's next open
    }
  }
  // A target that is already running returns here, because clearing its read state every pass
  // would restart its reading each time.
  if (ok) return true;
  resetReadState();
  // The first success asks the instance to resynchronise and raises the flag that
  // takeIoChangedFlag() collects.
  if (io != nullptr) {
    io->resyncState.store(1);
    io->restartFlags[1].store(1);
  }
  return valid;
}

// ---------------------------------------------------------------------------
// Output buffers and target

OutputBuffer::OutputBuffer() { sem_init(&semaphore, 0, 0); }

OutputBuffer::~OutputBuffer() {
  for (int32_t c = 0; c < kMaxDeviceChannels; ++c) {
    // A ring given away belongs to the other buffer now.
    if (!samplesGivenAway[c]) std::free(samples[c]);
    if (!flagsGivenAway[c]) std::free(flags[c]);
  }
  sem_destroy(&semaphore);
}

// Puts the write position one fill threshold ahead of the read position: with a threshold of 4096
// frames, reading starts at 0 and writing at 4096. `active` is cleared last with release order, so
// that whoever sees it false through an acquire load also sees the new positions.
void OutputBuffer::clearDelivery() {
  readIndex.store(0, std::memory_order_relaxed);
  writeIndex.store(fillThreshold, std::memory_order_relaxed);
  fillState = 0;
  readoutValid.store(0, std::memory_order_relaxed);
  readout.store(0, std::memory_order_relaxed);
  data.store(false, std::memory_order_relaxed);
  active.store(false, std::memory_order_release);
}

OutputTarget::OutputTarget() {
  for (auto& selection : selections) selection = {-1, -1};
  std::fill(std::begin(gains), std::end(gains), 1.0f);
}

// The buffer comes from posix_memalign, whose memory is returned with free. Targets without one
// hold a null pointer, which free accepts.
OutputTarget::~OutputTarget() { std::free(compositeBuffer); }

int32_t OutputTarget::outputGroupIndex() const { return group != nullptr ? group->index : 0; }

// A conflict counts as a change even when every selection matches its applied value, so a target
// refused because of a busy channel stays marked as unsettled.
bool OutputTarget::channelsChanged() const {
  for (const auto& selection : selections) {
    if (selection.changed()) return true;
  }
  return conflict;
}

void OutputTarget::restartFadeIn() {
  fadeGain = 0.0f;
  // The lower limit of 1 keeps the division valid while the requested rate is still -1.
  const float rate = static_cast<float>(std::max(sampleRate.requested, 1));
  const bool slow = io != nullptr && io->settingsLoadFailed;
  // Added once per frame, the step takes the gain from 0 to 1 in one second, at 48000 Hz in steps
  // of 1/48000. After a failed settings load it is a tenth of that, which makes ten seconds.
  fadeStep = (slow ? 0.1f : 1.0f) / rate;
  current().clearDelivery();
}

// The fade step is taken from the requested rate, which the base reset leaves alone. A settled
// block of 0 makes updateDevice() leave the buffer length unrounded until a block size is known.
void OutputTarget::reset() {
  IoTarget::reset();
  conflict = false;
  episodeSeconds = 0.0f;
  episodeLow = episodeHigh = lastEpisodeLow = lastEpisodeHigh = false;
  restartFadeIn();
  settledBlock.store(0, std::memory_order_relaxed);
  for (auto& selection : selections) selection.applied = -1;
  std::fill(std::begin(gains), std::end(gains), 1.0f);
}

void OutputTarget::clearSelection() {
  IoTarget::clearSelection();
  for (auto& selection : selections) selection.requested = -1;
}

// Here the map runs the other way than for inputs: the index is the device channel and the value
// is the processing channel, 0 or 1. A map starting with 1 and 0 therefore swaps left and right.
void OutputTarget::updateDevice(DeviceConfig& settings) {
  IoTarget::updateDevice(settings);
  const DeviceRing* ring = device != nullptr ? device->outputRing : nullptr;
  const int32_t count = ring != nullptr ? ring->deviceChannelCount.load() : -1;
  // The names are built when the stored count is not yet 2. The assignment below then keeps later
  // passes from building them again.
  if (modelHooks.deviceNames != nullptr && settings.processingChannelCount != 2) {
    modelHooks.deviceNames(settings);
  }
  settings.processingChannelCount = 2;
  if (count == 1) {
    std::snprintf(settings.selectorLabel[0], 32, "Only soundcard channel");
  } else if (count == 2) {
    std::snprintf(settings.selectorLabel[0], 32, "Left soundcard channel");
    std::snprintf(settings.selectorLabel[1], 32, "Right soundcard channel");
  } else {
    std::snprintf(settings.selectorLabel[0], 32, "Soundcard channel 1");
    std::snprintf(settings.selectorLabel[1], 32, "Soundcard channel 2");
  }
  const int32_t usable =
      count == -1 ? kMaxDeviceChannels : std::clamp(count, 0, kMaxDeviceChannels);
  // Runs every configuration pass: the selectors past the device's channels
  // are the hidden ones, and only the usable channels can be selected.
  std::fill(settings.selectorHidden, settings.selectorHidden + usable, uint8_t{0});
  std::fill(settings.selectorHidden + usable, settings.selectorHidden + kMaxDeviceChannels,
            uint8_t{1});
  for (int32_t i = 0; i < usable; ++i) {
    const int32_t value = settings.deviceMap.channel[i];
    const bool valid = value != kNoChannel && value >= 0 && value < 2;
    selections[i].requested = valid ? value : -1;
  }
  for (int32_t i = usable; i < kMaxDeviceChannels; ++i) selections[i].requested = -1;
  // Gains are per processing channel.
  std::fill(std::begin(gains), std::end(gains), 1.0f);
  gains[0] = settings.processingMap.gain[0];
  gains[1] = settings.processingMap.gain[1];
  delayEnabled = settings.delayEnabled != 0;
  delayChannel = std::clamp(settings.delayChannel, 0, 1);
  // Keeps the delay at least one below the number of four-byte samples that fit in
  // kCompositeBufferBytes.
  delayFrames = std::clamp(settings.delayFrames, 0, kCompositeBufferBytes / 4 - 1);
  delayInvert = settings.delayInvert != 0;
  overflowWatch = settings.overflowWatch != 0;
  watchLow = settings.watchLow;
  watchHigh = settings.watchHigh;

  const int32_t block = settledBlock.load(std::memory_order_relaxed);
  if (block > 0) {
    const double rate = std::max(sampleRate.applied, 1);
    float seconds = settings.effectiveBufferSeconds;
    // Rounds a newly chosen length up to whole device blocks, once per change. At 48000 Hz with
    // blocks of 512, 0.1 s is 4800 frames, which becomes 10 blocks or 5120 frames, about 0.107 s.
    // The hook may answer with a different length, and its answer is what is kept.
    if (settings.bufferLengthChanged) {
      int64_t frames = std::llround(rate * seconds);
      frames = (frames + block - 1) / block * block;
      seconds = static_cast<float>(frames / rate);
      if (modelHooks.storeBufferSeconds != nullptr) {
        seconds = modelHooks.storeBufferSeconds(settings, seconds);
      }
      settings.effectiveBufferSeconds = seconds;
      settings.bufferLengthChanged = 0;
    }
    // The buffer has to hold at least one block: 512 frames at 48000 Hz give about 0.011 s. An
    // empty text removes an earlier warning once the length is sufficient.
    const float least = static_cast<float>(block / rate);
    if (modelHooks.setBufferLowerLimit != nullptr) modelHooks.setBufferLowerLimit(settings, least);
    copyTargetText(bufferStatusText, seconds < least ? "Selected buffersize too low!" : "");
  } else if (modelHooks.setBufferLowerLimit != nullptr) {
    modelHooks.setBufferLowerLimit(settings, 0.0f);
  }
  // The overseer reads it as it reports an opened device.
  storeSetting(bufferSeconds.requested, settings.effectiveBufferSeconds);
}

// Works in two passes. The first looks at every selected channel and collects all conflicts in one
// text, the second takes the channels. A target therefore gets all of its channels or none.
void OutputTarget::attach() {
  if (device == nullptr || device->outputRing == nullptr) return;
  if (!checkDeviceCompatibility(device, this)) return;
  conflict = false;
  DeviceOutputRing* ring = device->outputRing;
  char text[kTargetTextBytes] = {};
  bool anySelected = false;
  for (int32_t i = 0; i < kMaxDeviceChannels; ++i) {
    if (selections[i].requested < 0) continue;
    anySelected = true;
    OutputTarget* owner = ring->channelSource[i].requested;
    // A channel whose owner has withdrawn its request stays busy while the device still applies
    // that owner. Two targets would otherwise feed the same channel until the change takes effect.
    if (owner == nullptr || owner == this) owner = ring->channelSource[i].applied;
    if (owner == nullptr || owner == this) continue;
    appendFormatted(text, sizeof(text),
                    conflict ? ", channel %d in " : "Channel %d already in use in ", i + 1);
    const int32_t instance = owner->io != nullptr ? owner->io->instanceNumber : 0;
    appendFormatted(text, sizeof(text), "instance %d, target %s %d", instance + 1,
                    owner->group != nullptr ? owner->group->name() : "", owner->slot + 1);
    conflict = true;
  }
  if (!anySelected) {
    setErrorText("No (valid) channels selected");
    return;
  }
  if (conflict) {
    setErrorText(text);
    return;
  }
  current().clearDelivery();
  const int32_t largest = device->largestBlockSeen.load(std::memory_order_relaxed);
  deviceBlock.store(largest, std::memory_order_relaxed);
  // The largest block seen counts as settled after ten callbacks. Before that, 0 tells
  // updateDevice() that no block size is known.
  settledBlock.store(device->blockSizeCallbacks >= 10 ? largest : 0, std::memory_order_relaxed);
  bool taken = false;
  for (int32_t i = 0; i < kMaxDeviceChannels; ++i) {
    if (selections[i].requested < 0) continue;
    // A rebuild is requested when the source really changes, so attaching again with the same
    // channels leaves the flag alone.
    if (ring->channelSource[i].requested != this) {
      ring->channelSource[i].requested = this;
      rebuildPending = true;
    }
    selections[i].acknowledge();
    taken = true;
  }
  if (taken && device->applyTargetFormat(this)) changed = 1;
  // Bound: the selection no longer counts as a change (see InputTarget::attach).
  deviceSelection.acknowledge();
  clearText(errorText);
}

// Unlike the input version, this keeps the device pointer and its text after the last channel is
// released.
void OutputTarget::detach() {
  DeviceOutputRing* ring = device != nullptr ? device->outputRing : nullptr;
  const bool keep = wanted() && device != nullptr && deviceNumber.applied == deviceNumber.requested;
  for (int32_t i = 0; i < kMaxDeviceChannels; ++i) {
    WatchedValue<int32_t>& selection = selections[i];
    if (selection.applied < 0) continue;
    if (keep && selection.requested == selection.applied) continue;
    // The channel may already be requested by another target, and that request must survive.
    if (ring != nullptr && ring->channelSource[i].requested == this) {
      ring->channelSource[i].requested = nullptr;
    }
    selection.applied = -1;
    changed = 1;
  }
}

// Follows the same pattern as the input check, but the channel number is the index of the
// selection and its value says what the channel carries.
bool OutputTarget::validateChannels() {
  if (hasTexts() || device == nullptr || device->state != kDeviceRunning || !valid) return ok;
  const int32_t count = offeredChannels(device->outputRing);
  char text[kTargetTextBytes] = {};
  bool listed = false;
  for (int32_t i = 0; i < kMaxDeviceChannels; ++i) {
    if (selections[i].requested >= 0 && i >= count) {
      appendFormatted(text, sizeof(text),
                      listed ? ", %i" : "Invalid output channel(s) selected: %i", i + 1);
      listed = true;
    }
  }
  if (listed) {
    appendFormatted(text, sizeof(text), ". Device supports %i output channels.", count);
    setErrorText(text);
    valid = false;
    return false;
  }
  for (int32_t i = 0; i < kMaxDeviceChannels; ++i) {
    // The request made in attach() is not enough: the device must have applied this target as the
    // channel's source before the output may start.
    if (selections[i].requested >= 0 && device->outputRing->channelSource[i].applied != this) {
      return false;
    }
  }
  // Already carrying audio: the configuration step checks every pass, and a
  // fade restarted each time would keep the output silent.
  if (ok) return true;
  restartFadeIn();
  return true;
}

// ---------------------------------------------------------------------------
// Groups

IoGroup::IoGroup(InstanceIo* owner, int32_t groupIndex, bool isInput)
    : io(owner),
      kindIndex(isInput ? groupIndex : groupIndex + 4),
      index(groupIndex),
      input(isInput) {}

// Closes the phases that have been acknowledged and answers whether any of them brought a change.
// A switched `enabled` counts by itself; with it unchanged, the target's device flag decides.
// Returning the phase to idle marks the target as finished.
bool IoGroup::acknowledgePhases() {
  // Gathered first and published once: the block worker reads anyInUse
  // meanwhile, and must never see it cleared for the loop's duration.
  bool anyApplied = false;
  bool anyRequested = false;
  bool result = false;
  for (IoTarget* target : targets) {
    if (target == nullptr) continue;
    if (target->phase == kPhaseAcknowledged) {
      if (target->enabled.applied == target->enabled.requested) {
        result |= target->deviceChanged.load() != 0;
      } else {
        target->enabled.acknowledge();
        result = true;
      }
      target->deviceChanged = 0;
      target->phase = kPhaseIdle;
    }
    anyApplied = anyApplied || target->enabled.applied;
    anyRequested = anyRequested || target->enabled.requested;
  }
  anyInUse.set(true, anyApplied);
  anyInUse.set(false, anyRequested);
  return result;
}

InputGroup::InputGroup(InstanceIo* owner, int32_t groupIndex) : IoGroup(owner, groupIndex, true) {
  for (int32_t s = 0; s < kTargetsPerGroup; ++s) {
    slots[s].io = owner;
    slots[s].group = this;
    slots[s].slot = s;
    // The base class works through these pointers into the group's own array, so a group must stay
    // at its address for as long as it lives.
    targets[s] = &slots[s];
  }
}

OutputGroup::OutputGroup(InstanceIo* owner, int32_t groupIndex)
    : IoGroup(owner, groupIndex, false) {
  for (int32_t s = 0; s < kTargetsPerGroup; ++s) {
    slots[s].io = owner;
    slots[s].group = this;
    slots[s].slot = s;
    targets[s] = &slots[s];
  }
  // The FM output's first target alone gets a composite buffer. It is aligned to 64 bytes and
  // zeroed, so that parts not yet written read as silence.
  if (groupIndex == kFmOutput) {
    void* memory = nullptr;
    if (posix_memalign(&memory, 64, kCompositeBufferBytes) == 0) {
      std::memset(memory, 0, kCompositeBufferBytes);
      slots[0].compositeBuffer = static_cast<float*>(memory);
    } else {
      std::fprintf(stderr, "Memory allocation of size %d failed.\n", kCompositeBufferBytes);
    }
  }
}

// The hook can rename the regular input; a null answer falls back to the table. The hook's text is
// passed on without a copy, so it has to outlive this call.
const char* InputGroup::name() const {
  if (index == kRegularInput && modelHooks.groupName != nullptr && io != nullptr) {
    if (const char* text = modelHooks.groupName(*io, true, index)) return text;
  }
  static const char* const kNames[] = {"Regular Input", "SCA Input", "VOXIL Input", "RDS Input"};
  return index >= 0 && index < 4 ? kNames[index] : "UNKNOWN INPUT TARGET";
}

const char* OutputGroup::name() const {
  if (modelHooks.groupName != nullptr && io != nullptr && index >= 0 && index < 3) {
    if (const char* text = modelHooks.groupName(*io, false, index)) return text;
  }
  static const char* const kNames[] = {"Normal output", "FM output", "LQLL output"};
  return index >= 0 && index < 3 ? kNames[index] : "UNKOWN OUTPUT TARGET";
}

// ---------------------------------------------------------------------------
// Meter and restart queries

InputTarget* routedInputTarget(InstanceIo& io, int32_t outputRouting) {
  // Routings 1, 2 and 5 share the second target of the regular input, whose first target is the
  // main input. An unknown routing gives null, which the caller must check.
  switch (outputRouting) {
    case 0:
      return io.inputGroup(kVoxilInput)->target(0);
    case 1:
    case 2:
    case 5:
      return io.inputGroup(kRegularInput)->target(1);
    case 3:
      return io.inputGroup(kRdsInput)->target(0);
    case 4:
      return io.inputGroup(kScaInput)->target(0);
    default:
      return nullptr;
  }
}

// False means that no usable device is bound. True with a code of 0 means there is nothing to show
// and `fill` was not written, so callers must look at the code before they use the fill value.
bool getOutputTargetBuffer(InstanceIo& io, int32_t outputRouting, int32_t index, float* fill,
                           int32_t* code) {
  InputTarget* target =
      index == 3 ? routedInputTarget(io, outputRouting) : io.inputGroup(kRegularInput)->target(0);
  if (target == nullptr) return false;
  SCDevice* device = target->device;
  if (target->hasTexts() || device == nullptr || device->inputRing == nullptr) return false;
  *code = 0;
  if (device->state != kDeviceRunning || device->hasErrorText()) return true;
  const int32_t status = deviceStatusCode(*device, false);
  if (status == 0) return true;
  *code = status;
  const int32_t size = device->inputRing->size;
  const int32_t read = target->readPos.load(std::memory_order_relaxed);
  const int32_t write = device->inputRing->writePos.load(std::memory_order_acquire);
  // The extra addition of the size handles a write position that has wrapped. With size 1000,
  // write 100 and read 900 the remainder is -800, which becomes a backlog of 200 and a fill of
  // 0.1. The halving keeps the result below 0.5.
  const int32_t backlog = size > 0 ? ((write - read) % size + size) % size : 0;
  *fill = static_cast<float>(backlog) / 2.0f / std::max(static_cast<float>(size), 0.00001f);
  return true;
}

// Reads and clears in one atomic step, so a change flagged at the same moment is either reported
// now or kept for the next call.
bool takeIoChangedFlag(InstanceIo& io) { return io.restartFlags[1].exchange(0) != 0; }

}  // namespace quillon

namespace quillon {

// Groups that already exist are kept, so a repeated call adds no second set but does reset all
// targets. Every group must exist before the reset loops, which use the pointers unchecked.
void buildIoGroups(InstanceIo& io) {
  for (int32_t g = 0; g < kInputGroupCount; ++g) {
    if (io.inputGroups[g] == nullptr) io.inputGroups[g] = new InputGroup(&io, g);
  }
  for (int32_t g = 0; g < kOutputGroupCount; ++g) {
    if (io.outputGroups[g] == nullptr) io.outputGroups[g] = new OutputGroup(&io, g);
  }
  for (InputGroup* group : io.inputGroups) {
    for (InputTarget& target : group->slots) target.reset();
  }
  for (OutputGroup* group : io.outputGroups) {
    for (OutputTarget& target : group->slots) target.reset();
  }
}

// The targets are part of their groups and go with them. Nothing here calls detach(), and the
// rings refer to targets by plain pointer, so the targets must be off their rings beforehand. The
// cleared pointers let buildIoGroups() create the groups again.
void destroyIoGroups(InstanceIo& io) {
  for (InputGroup*& group : io.inputGroups) {
    delete group;
    group = nullptr;
  }
  for (OutputGroup*& group : io.outputGroups) {
    delete group;
    group = nullptr;
  }
}

}  // namespace quillon
