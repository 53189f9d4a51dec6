/*
 * Turns the distance between an output ring's write and read index into a fill level, then uses it
 * to steer rate following and to restart streams that stay too full or too empty. A clock
 * reference has to be chosen into the instance's ClockSelection first, because both
 * configureConverter methods read it from there and do nothing but stop tracking without one.
 * Output targets feed the tracker their ring's fill, input targets their unread backlog. Measuring
 * is not free of side effects: measureFill and fillReport share the ring's fillState, so each
 * reading can change how the next is classified.
 */
#include <algorithm>
#include <cstdint>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/io_targets.h"

namespace quillon {

// The fill d of a ring of L frames with threshold F, classified with the
// previous state s: a reading on the far side of the ring right after an
// overflow or underrun continues that state for one reading.
int32_t classifyFill(int32_t d, int32_t length, int32_t threshold, int32_t* fillState) {
  const int32_t limit = 2 * threshold;
  const int32_t middle = limit + (length - limit) / 2;
  // The indices wrap, so d is ambiguous by one ring length. With L = 1000 and F = 100, limit is
  // 200 and middle 600: d = -900 becomes 100, a normal fill, while d = 700 becomes -300, an
  // underrun.
  if (d < 0 && d + length <= middle) {
    d += length;
  } else if (d >= 0 && d > middle) {
    d -= length;
  }
  const int32_t previous = *fillState;
  int32_t fill;
  // After an overflow (state 1) one negative reading still returns the full limit and clears the
  // state; a second one in a row counts as an underrun and returns 0.
  if (d < 0) {
    *fillState = previous > 0 ? 0 : -1;
    fill = previous > 0 ? limit : 0;
  } else if (d <= limit) {
    *fillState = 0;
    fill = d;
  } else {
    *fillState = previous < 0 ? 0 : 1;
    fill = previous < 0 ? 0 : limit;
  }
  return fill;
}

namespace {

// The lowest mapped device channel stands for the whole target; -1 means nothing is mapped and
// there is no fill to measure.
int32_t firstSelectedChannel(const OutputTarget& target) {
  for (int32_t c = 0; c < kMaxDeviceChannels; ++c) {
    if (target.selections[c].applied >= 0) return c;
  }
  return -1;
}

}  // namespace

// False leaves both outputs untouched. True with -1 in both means the ring is not running, which
// callers must tell apart from an empty ring.
bool OutputTarget::measureFill(float* bufferSecondsOut, float* fillSecondsOut) {
  const int32_t channel = firstSelectedChannel(*this);
  if (channel < 0) return false;
  OutputBuffer& buffer = current();
  if (!buffer.channelEnabled[channel] || !buffer.active.load(std::memory_order_acquire)) {
    *bufferSecondsOut = -1.0f;
    *fillSecondsOut = -1.0f;
    return true;
  }
  const int32_t d = buffer.writeIndex.load(std::memory_order_relaxed) -
                    buffer.readIndex.load(std::memory_order_relaxed);
  const int32_t fill = classifyFill(d, buffer.length, buffer.fillThreshold, &buffer.fillState);
  const float rate = static_cast<float>(sampleRate.applied);
  *bufferSecondsOut = static_cast<float>(buffer.fillThreshold) / rate;
  *fillSecondsOut = static_cast<float>(fill) / rate;
  return true;
}

void OutputTarget::fillReport(float* level, int32_t* code) {
  const int32_t channel = firstSelectedChannel(*this);
  if (channel < 0) return;
  OutputBuffer& buffer = current();
  if (!buffer.channelEnabled[channel] || !buffer.active.load(std::memory_order_acquire)) return;
  // A stored readout takes precedence over the live indices and is used once: clearing
  // readoutValid below makes the next call fall back to the indices unless a new one was stored.
  const int32_t d = buffer.readoutValid.load(std::memory_order_acquire)
                        ? buffer.readout.load(std::memory_order_relaxed)
                        : buffer.writeIndex.load(std::memory_order_relaxed) -
                              buffer.readIndex.load(std::memory_order_relaxed);
  const int32_t fill = classifyFill(d, buffer.length, buffer.fillThreshold, &buffer.fillState);
  buffer.readoutValid.store(0, std::memory_order_relaxed);
  // Scales the fill to 0..1 with 0.5 at the threshold: F = 480 and a fill of 720 give 0.75. The
  // lower bound keeps a zero threshold from dividing by zero.
  const float measured = (static_cast<float>(fill) / 2.0f) /
                         std::max(static_cast<float>(buffer.fillThreshold), 0.00001f);
  *level = device != nullptr && device->kind == kStreamingOutputDevice ? 1.0f : measured;
  if (device == nullptr) return;
  const int32_t status = deviceStatusCode(*device, true);
  if (status != 0) *code = status;
}

namespace {

// The reference output the instance follows; null when none is selected or
// the target is the reference itself.
OutputTarget* referenceFor(const IoTarget& self) {
  if (self.io == nullptr) return nullptr;
  const ClockSelection& selection = self.io->clockSelection;
  OutputGroup* group = self.io->outputGroup(selection.kind);
  if (group == nullptr || selection.target < 0 || selection.target >= kTargetsPerGroup) {
    return nullptr;
  }
  OutputTarget* reference = group->target(selection.target);
  return reference == &self ? nullptr : reference;
}

// Whether the target should follow the reference clock: only when both run
// on devices of different clocks and neither carries a fault.
bool automaticTracking(const IoTarget& self, const OutputTarget& reference) {
  if (!reference.inUse() || !self.inUse() || reference.hasTexts() || self.hasTexts() ||
      reference.device == nullptr || self.device == nullptr) {
    return false;
  }
  // One device runs on one clock: a target on the reference's own device
  // (a duplex card, a plug-in host) has nothing to follow, and resampling it
  // would only bend its audio.
  if (reference.device == self.device) return false;
  const bool referenceKind1 = reference.device->kind == 1;
  const bool ownKind1 = self.device->kind == 1;
  if (referenceKind1 && ownKind1) return false;
  // A clockId of -1 never counts as a match, so two devices without a known clock may still be
  // tracked.
  if (referenceKind1 == ownKind1 && self.device->clockId != -1 &&
      reference.device->clockId == self.device->clockId) {
    return false;
  }
  return !self.io->clockSelection.followingOff;
}

// Decides and stores whether the target tracks; false leaves it at ratio 1.
bool decideFollowing(IoTarget& self, const OutputTarget* reference) {
  ConverterParams& params = self.converterParams;
  bool follow = false;
  if (reference != nullptr && self.converter != nullptr) {
    follow = decideTracking(params.mode, params.tracking != 0, automaticTracking(self, *reference));
  }
  if (!follow) {
    stopTracking(params);
    if (self.converter != nullptr) requestTrackerReset(*self.converter);
    return false;
  }
  // Stored because the next call hands it back to decideTracking as the current state.
  params.tracking = 1;
  return true;
}

}  // namespace

void OutputTarget::configureConverter() {
  const OutputTarget* reference = referenceFor(*this);
  // Past this line both reference and converter are non-null, since decideFollowing returns true
  // only then.
  if (!decideFollowing(*this, reference)) return;
  float bufferLength = 0.0f;
  float fillLength = 0.0f;
  if (!measureFill(&bufferLength, &fillLength)) return;
  float fillMeasure = 0.5f;
  float fillScale = 1.0f;
  // A ring that is not running reports -1 and keeps the neutral 0.5 with scale 1, so the tracker
  // sees no fill error from it.
  if (bufferLength > 0.0f) {
    fillMeasure = fillLength >= 0.0f ? 0.5f * fillLength / bufferLength : 0.5f;
    fillScale = bufferLength;
  }
  trackRate(*converter, converterParams, static_cast<float>(sampleRate.applied), fillMeasure,
            fillScale, clockRatioOf(reference->loadClockRatio(), loadClockRatio()));
}

void InputTarget::configureConverter() {
  const OutputTarget* reference = referenceFor(*this);
  if (!decideFollowing(*this, reference)) return;
  const float rate = static_cast<float>(sampleRate.applied);
  int32_t backlog = 0;
  if (device != nullptr && device->inputRing != nullptr) {
    const int32_t size = device->inputRing->size;
    backlog = device->inputRing->writePos.load(std::memory_order_acquire) -
              readPos.load(std::memory_order_relaxed);
    // The write position may have wrapped past the read position: size 4800, write 100, read 4700
    // gives -4600, corrected to 200. Pending frames then come off, never below 0.
    if (backlog < 0) backlog += size;
    backlog = std::max(backlog - pending1, 0);
  }
  const ClockSelection& selection = io->clockSelection;
  const FillMeasure measure =
      inputFillMeasure(backlog, rate, selection.baseFill, selection.fillScale);
  trackRate(*converter, converterParams, rate, measure.fill, measure.scale,
            clockRatioOf(reference->loadClockRatio(), loadClockRatio()));
}

void OutputGroup::selectClockReference(ClockSelection& selection) {
  for (OutputTarget& target : slots) {
    if (!target.inUse() || !target.wanted() || target.streamingDevice || !target.ok ||
        target.hasTexts()) {
      continue;
    }
    // Checked for each usable target, even after a reference is found, so one negative buffer
    // length turns automatic following off for the whole selection.
    if (target.bufferSeconds.applied < 0.0f) selection.followingOff = true;
    // Kind 3 means no reference yet; the first match in slot order replaces it, and later slots
    // cannot.
    if (selection.kind == 3 && target.device != nullptr && target.device->state == kDeviceRunning &&
        !target.device->hasErrorText()) {
      selection.kind = index;
      selection.target = target.slot;
      target.measureFill(&selection.fillScale, &selection.baseFill);
    }
  }
}

void restartAfterOverflow(OutputGroup& group, float elapsedSeconds) {
  for (OutputTarget& target : group.slots) {
    SCDevice* device = target.device;
    if (!target.overflowWatch || target.hasTexts() || device == nullptr ||
        device->state != kDeviceRunning || device->hasErrorText()) {
      continue;
    }
    float level = 0.0f;
    int32_t code = 0;
    target.fillReport(&level, &code);
    // Other status codes skip the target without touching its episode, so time already counted is
    // kept.
    if (code != -1 && code != -2) continue;
    const float q = 2.0f * level;
    // q runs from 0 to 2 with 1 at the threshold. As it cannot exceed 2, a watchHigh of about 2
    // switches the upper check off.
    const bool high = q > target.watchHigh && target.watchHigh < 1.9995f;
    if (q < target.watchLow) {
      // The cause is recorded only while the episode's time is still zero, so it tells how the
      // episode began, even if the level later swings to the other side.
      if (target.episodeSeconds == 0.0f) {
        target.episodeLow = true;
        if (high) target.episodeHigh = true;
      }
    } else if (high) {
      if (target.episodeSeconds == 0.0f) target.episodeHigh = true;
    } else {
      // One reading inside the limits ends the episode; only an unbroken run leads to a restart.
      target.episodeSeconds = 0.0f;
      target.episodeLow = target.episodeHigh = false;
      continue;
    }
    target.episodeSeconds += elapsedSeconds;
    // With bufferSeconds 0.5 the episode must last more than 10.5 seconds.
    if (target.episodeSeconds / (target.bufferSeconds.applied + 10.0f) > 1.0f) {
      device->needsReopen = device->channelsOpen() > 0;
      target.lastEpisodeLow = target.episodeLow;
      target.lastEpisodeHigh = target.episodeHigh;
      target.episodeSeconds = 0.0f;
      target.episodeLow = target.episodeHigh = false;
      if (target.lastEpisodeLow || target.lastEpisodeHigh) {
        // The text also makes hasTexts true, which should pause this watch for the target until
        // the text is cleared.
        target.setErrorText("Stream restarted after BUFFER OVERFLOW");
      }
    }
  }
}

}  // namespace quillon
