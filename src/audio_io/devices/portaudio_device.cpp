#include "audio_io/devices/portaudio_device.h"

#include <dlfcn.h>
#include <pa_linux_alsa.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_io/device_factory.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/jack_loader.h"
#include "audio_io/devices/sound_card_list.h"
#include "audio_io/devices/thread_priority.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "audio_io/overseer.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

const PaDeviceInfo* systemDeviceInfo(PaDeviceIndex device) { return Pa_GetDeviceInfo(device); }
const PaHostApiInfo* systemHostApiInfo(PaHostApiIndex api) { return Pa_GetHostApiInfo(api); }
// The library's calls into JACK from a stream's open, start, stop and close
// are made for its own client: under its owner's mark, the JACK watch tells
// them from a new client's that got the address of its dropped one.
PaError systemOpenStream(PaStream** stream, const PaStreamParameters* input,
                         const PaStreamParameters* output, double rate, unsigned long frames,
                         PaStreamFlags flags, PaStreamCallback* callback, void* user) {
  JackClientOwnerScope owner(kSoundCardLibraryClient);
  return Pa_OpenStream(stream, input, output, rate, frames, flags, callback, user);
}
PaError systemStartStream(PaStream* stream) {
  JackClientOwnerScope owner(kSoundCardLibraryClient);
  return Pa_StartStream(stream);
}
PaError systemIsStreamActive(PaStream* stream) { return Pa_IsStreamActive(stream); }
PaError systemStopStream(PaStream* stream) {
  JackClientOwnerScope owner(kSoundCardLibraryClient);
  return Pa_StopStream(stream);
}
PaError systemCloseStream(PaStream* stream) {
  JackClientOwnerScope owner(kSoundCardLibraryClient);
  return Pa_CloseStream(stream);
}
const char* systemErrorText(PaError error) { return Pa_GetErrorText(error); }
const PaHostErrorInfo* systemLastHostError() { return Pa_GetLastHostErrorInfo(); }
void systemEnableAlsaRealtime(PaStream* stream, int enable) {
  PaAlsa_EnableRealtimeScheduling(stream, enable);
}
bool systemServerLost(int32_t hostApiType) {
  return hostApiType == paJACK && jackServerLost(kSoundCardLibraryClient);
}
// The library's JACK stop waits for the server's process callback to see
// the stop, and the close of a running stream stops it first: with the
// server gone that wait lasts minutes. The library's own shutdown callback
// ends it, so the abort runs while that callback is delivered again. The
// stream stays open: closed now it would be freed while the library's list
// of streams still holds it (that list is only pruned by the process
// callback), and a later shutdown notice would walk freed memory. The
// library's end (the restart a new server needs, or the program's end)
// closes it, stopped already, without waiting.
PaError systemAbandonStream(PaStream* stream) {
  JackClientOwnerScope owner(kSoundCardLibraryClient);
  PaError e = paNoError;
  repeatShutdownNoticeDuring(kSoundCardLibraryClient, [&] { e = Pa_AbortStream(stream); });
  return e;
}

// Host API types (PaHostApiTypeId) the device treats specially.
constexpr int32_t kDirectSoundApi = 1;
constexpr int32_t kMmeApi = 2;
constexpr int32_t kAlsaApi = 8;
constexpr int32_t kPulseAudioApi = 16;

// Host APIs whose cards offer the limit to two channels.
bool hasStereoLimit(int32_t type) {
  return type == kDirectSoundApi || type == kMmeApi || type == kAlsaApi || type == kPulseAudioApi;
}

// The callback's priority: SCHED_FIFO 13.
constexpr int32_t kCallbackPriority = 13;

template <size_t N>
void copyHostText(char (&destination)[N], const char* text) {
  std::snprintf(destination, N, "%.*s", static_cast<int>(N - 1), text != nullptr ? text : "");
}

// The host's own error text: empty strings when it has none, "null" when it
// gives no text at all.
void hostErrorParts(const PortAudioCalls& pa, const char** prefix, const char** text) {
  const PaHostErrorInfo* info = pa.lastHostError();
  const char* hostText = info != nullptr ? info->errorText : nullptr;
  if (hostText == nullptr) {
    *prefix = "";
    *text = "null";
  } else if (hostText[0] == '\0') {
    *prefix = "";
    *text = "";
  } else {
    *prefix = "N: ";
    *text = hostText;
  }
}

}  // namespace

const PortAudioCalls kPortAudioCalls{
    systemDeviceInfo,     systemHostApiInfo,        systemOpenStream,  systemStartStream,
    systemIsStreamActive, systemStopStream,         systemCloseStream, systemErrorText,
    systemLastHostError,  systemEnableAlsaRealtime, systemServerLost,  systemAbandonStream};

SCPortAudioDevice::SCPortAudioDevice(const PortAudioCalls* calls)
    : SCDevice(kSoundCardDevice, true, true),
      pa(calls),
      clockTable(new double[2 * kClockTableSize]()) {}

SCPortAudioDevice::~SCPortAudioDevice() {
  if (state.load() == kDeviceNew) {
    std::fprintf(stderr,
                 "PortAudio device %s is being deleted without ever having been opened. Was it "
                 "in an error state the entire time?\n",
                 name());
  }
  // A stream left open would keep the card busy for every other program.
  if (state.load() == kDeviceRunning || stream != nullptr) stop();
}

bool SCPortAudioDevice::offersStereoLimit(int32_t direction) {
  const int32_t side = direction == 0 ? 0 : 1;
  return hasStereoLimit(hostApiType) && maxChannels[side] > 2;
}

void SCPortAudioDevice::computeLatency() {
  const double rate = sampleRate.requested;
  const double s = 1.0 / std::max(rate, 1.0);
  const double autoIn = std::trunc(highInputLatency * rate * latencyFactor + 0.5) * s;
  const double autoOut = std::trunc(highOutputLatency * rate * latencyFactor + 0.5) * s;
  if (latencyMode == 1 || latencyMode == 2) {
    // Frames are given for the base rates; higher rates keep the same time.
    int32_t frames = latencyFrames;
    if (rate >= 128000) {
      frames *= 4;
    } else if (rate >= 64000) {
      frames *= 2;
    }
    if (latencyMode == 1) {
      inputLatency.request(frames * s);
      outputLatency.request(frames * s);
      blockSize.request(0);
    } else {
      blockSize.request(frames);
      inputLatency.request(0.0);
      outputLatency.request(0.0);
    }
    return;
  }
  inputLatency.request(autoIn);
  outputLatency.request(autoOut);
  blockSize.request(0);
}

bool SCPortAudioDevice::refreshLatency() {
  // Written once: the overseer's device tick reads it without the device mutex.
  if (!openAllChannels.requested) openAllChannels.requested = true;
  // No host API of this platform has a factor of its own.
  latencyFactor = 1.5;
  computeLatency();
  return inputLatency.changed() || outputLatency.changed();
}

bool SCPortAudioDevice::applyTargetFormat(IoTarget* target) {
  latencyMode = target->latencyMode.requested;
  latencyFrames = target->latencyFrames.requested;
  // The latencies follow the rate the device runs at until the base step
  // takes the target's.
  computeLatency();
  return SCDevice::applyTargetFormat(target);
}

void SCPortAudioDevice::maintainRings() {
  inputLatency.acknowledge();
  outputLatency.acknowledge();
  blockSize.acknowledge();
  reportDriverNotices();
  SCDevice::maintainRings();
}

bool SCPortAudioDevice::formatChanged() const {
  return formatChangedFlag || blockSize.changed() || inputLatency.changed() ||
         outputLatency.changed() || sampleRate.changed();
}

bool SCPortAudioDevice::mayRetryOpen(int64_t nowNs) {
  // A card the rebuilt list no longer has is never opened by its old number.
  if (!identified.load()) return false;
  if (!SCDevice::mayRetryOpen(nowNs)) return false;
  callbackSeen.store(false);
  clockRatio = -1.0;
  clockIndex = 0;
  clockTableFull = false;
  nominalSeconds.store(0.0);
  measuredSeconds.store(0.0);
  statsSkip = 128;
  lastCallbackNs = 0;
  return true;
}

bool SCPortAudioDevice::rateCompatible(const IoTarget* target) const {
  return sampleRate.requested == target->sampleRate.requested;
}

bool SCPortAudioDevice::latencyCompatible(const IoTarget* target) const {
  const int32_t mode = target->latencyMode.requested;
  const int32_t frames = target->latencyFrames.requested;
  if (latencyMode == mode && (mode == 0 || latencyFrames == frames)) return true;
  // Otherwise only when every target of the device asks for the same.
  auto asks = [&](const IoTarget* t) {
    return t->latencyMode.requested == mode && t->latencyFrames.requested == frames;
  };
  for (const auto& slot : inputRing->readers) {
    const InputTarget* reader = slot.load(std::memory_order_acquire);
    if (reader != nullptr && !asks(reader)) return false;
  }
  for (const auto& source : outputRing->channelSource) {
    if (source.applied != nullptr && !asks(source.applied)) return false;
  }
  return true;
}

bool SCPortAudioDevice::open() {
  resetBlockSizes(this);
  inputRing->size = kInputRingSize;
  char text[kDeviceTextBytes];
  if (!identified.load()) {
    std::snprintf(text, sizeof text, "Device ID was invalidated for \"%s\"", name());
    setErrorText(text);
    return false;
  }
  formatChangedFlag = false;

  PaStreamParameters parameters[2] = {};
  int32_t inputType = 0;
  const char* inputApiName = "";
  for (int32_t side = 0; side < 2; ++side) {
    const bool input = side == 0;
    const int32_t entry = input ? inputEntry : outputEntry;
    const char* direction = input ? "input" : "output";
    const PaDeviceInfo* info = pa->deviceInfo(entry);
    if (info == nullptr) {
      std::snprintf(text, sizeof text, "Could not get %s device info for \"%s\"", direction,
                    name());
      setErrorText(text);
      return false;
    }
    const PaHostApiInfo* api = pa->hostApiInfo(info->hostApi);
    const int32_t type = api != nullptr ? static_cast<int32_t>(api->type) : 0;
    const char* apiName = api != nullptr && api->name != nullptr ? api->name : "";
    if (input) {
      inputType = type;
      inputApiName = apiName;
    } else if (type != inputType) {
      std::snprintf(text, sizeof text,
                    "Input device API type %s does not match output API type %s for device "
                    "\"%s\"",
                    inputApiName, apiName, name());
      setErrorText(text);
      return false;
    }
    if (type == 0) {
      std::snprintf(text, sizeof text, "Unknown API for device \"%s\"", name());
      setErrorText(text);
      return false;
    }
    hostApiType = type;

    // A driver that changed its defaults is worth a line: the automatic
    // latency follows them.
    double& low = input ? lowInputLatency : lowOutputLatency;
    double& high = input ? highInputLatency : highOutputLatency;
    const double driverLow = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    const double driverHigh =
        input ? info->defaultHighInputLatency : info->defaultHighOutputLatency;
    if (driverLow != low) {
      std::fprintf(stderr, "Default low %s latency for device %s changed from %g to %g\n",
                   direction, info->name, low, driverLow);
      low = driverLow;
    }
    if (driverHigh != high) {
      std::fprintf(stderr, "Default high %s latency for device %s changed from %g to %g\n",
                   direction, info->name, high, driverHigh);
      high = driverHigh;
    }

    const int32_t driverChannels = input ? info->maxInputChannels : info->maxOutputChannels;
    int32_t channels = std::min(driverChannels, kMaxDeviceChannels);
    if (hasStereoLimit(type) && maxChannels[side] > 2 && limitToStereo)
      channels = std::min(channels, 2);
    DeviceRing* ring = input ? static_cast<DeviceRing*>(inputRing) : outputRing;
    ring->setDeviceChannelCount(channels);

    // The ring delivers by the channel count the stream really has.
    ring->channels.acknowledge();
    PaStreamParameters& p = parameters[side];
    p.device = entry;
    p.channelCount = ring->channels.requested;
    p.sampleFormat = paFloat32;
    p.suggestedLatency = input ? inputLatency.requested : outputLatency.requested;
    p.hostApiSpecificStreamInfo = nullptr;
  }

  raisePriority.store(true);
  streamInputChannels = inputRing->channels.requested > 0 ? parameters[0].channelCount : 0;
  streamOutputChannels = outputRing->channels.requested > 0 ? parameters[1].channelCount : 0;
  underflows.store(0);
  overflows.store(0);
  PaStream* opened = nullptr;
  const PaError e =
      pa->openStream(&opened, streamInputChannels > 0 ? &parameters[0] : nullptr,
                     streamOutputChannels > 0 ? &parameters[1] : nullptr, sampleRate.requested,
                     static_cast<unsigned long>(blockSize.requested), paClipOff,
                     &SCPortAudioDevice::driverCallback, this);
  if (e == paNoError) {
    stream = opened;
    if (hostApiType == kAlsaApi) pa->enableAlsaRealtime(stream, 1);
    return true;
  }
  stream = nullptr;
  streamInputChannels = 0;
  streamOutputChannels = 0;
  const char* errorText = pa->errorText(e);
  if (errorText == nullptr) errorText = "null";
  if (e == paUnanticipatedHostError || e == paInvalidDevice) {
    const char* prefix = "";
    const char* detail = errorText;
    if (e == paUnanticipatedHostError) hostErrorParts(*pa, &prefix, &detail);
    std::snprintf(text, sizeof text, "Error opening (ID %d/%d, %d in, %d out, srate %d): %s%s",
                  inputEntry, outputEntry, inputRing->channels.requested,
                  outputRing->channels.requested, sampleRate.requested, prefix, detail);
  } else {
    std::snprintf(text, sizeof text, "Error opening: %s", errorText);
  }
  setErrorText(text);
  return false;
}

bool SCPortAudioDevice::start() {
  const PaError e = pa->startStream(stream);
  if (e == paNoError) return true;
  const char* prefix = "";
  const char* detail = "";
  if (e == paUnanticipatedHostError) {
    hostErrorParts(*pa, &prefix, &detail);
    if (detail[0] == '\0' || std::strcmp(detail, "null") == 0) {
      prefix = "";
      detail = pa->errorText(e);
    }
  } else {
    detail = pa->errorText(e);
  }
  char text[kDeviceTextBytes];
  std::snprintf(text, sizeof text, "Error starting (%d in, %d out, srate %d): %s%s",
                streamInputChannels, streamOutputChannels, sampleRate.applied, prefix,
                detail != nullptr ? detail : "null");
  setErrorText(text);
  return false;
}

bool SCPortAudioDevice::stop() {
  reportDriverNotices();
  const int32_t under = underflows.load();
  const int32_t over = overflows.load();
  if (under + over > 0)
    std::fprintf(stderr, "Warning: Soundcard saw %d underflows and %d overflows\n", under, over);
  if (stream == nullptr) return true;
  if (pa->serverLost(hostApiType)) {
    const PaError e = pa->abandonStream(stream);
    if (e != paNoError && e != paStreamIsStopped) {
      std::fprintf(stderr, "Aborting the stream of %s after its server went away: %s\n", name(),
                   pa->errorText(e));
    }
    stream = nullptr;
    streamInputChannels = 0;
    streamOutputChannels = 0;
    return false;
  }
  // A stream that fails to stop (its JACK server went away) is closed all
  // the same, and given up even when that fails too: kept, it would be
  // opened over (leaked) and, after the library restart that a server
  // restart needs, point at freed memory.
  bool stopped = true;
  if (pa->isStreamActive(stream) == 1) {
    const PaError e = pa->stopStream(stream);
    stopped = e == paNoError || e == paStreamIsStopped;
  }
  stopped = pa->closeStream(stream) == paNoError && stopped;
  stream = nullptr;
  streamInputChannels = 0;
  streamOutputChannels = 0;
  // A PortAudio restart soon after an ALSA plug-in device (not a raw "hw:"
  // one) closed can find it still busy: the overseer waits that long.
  if (hostApiType == kAlsaApi && std::strstr(name(), "hw:") == nullptr)
    manager->lastStreamCloseTime.store(monotonicNowNs());
  return stopped;
}

void SCPortAudioDevice::reportDriverNotices() {
  const int32_t given = ignoredBlockGiven.exchange(0);
  if (given != 0) {
    std::fprintf(stderr, "PortAudio ignored our requested blocksize of %d and gave us %d instead\n",
                 ignoredBlockRequested.load(), given);
  }
}

int SCPortAudioDevice::process(const float* input, float* output, int32_t n,
                               PaStreamCallbackFlags flags) {
  // 1. The block size the driver really uses.
  if (largestBlockSeen.load(std::memory_order_relaxed) == 0 && blockSize.requested != 0 &&
      n != blockSize.requested) {
    ignoredBlockRequested.store(blockSize.requested, std::memory_order_relaxed);
    ignoredBlockGiven.store(n, std::memory_order_release);
  }
  requestBlockSize(this, n, 1);

  // 2. The driver's clock against its nominal block duration.
  const int64_t now = monotonicNowNs();
  if (statsSkip > 0) {
    --statsSkip;
  } else {
    const double nominal = static_cast<double>(n) / std::max(sampleRate.applied, 1);
    const double measured = static_cast<double>(now - lastCallbackNs) * 1e-9;
    double* pair = &clockTable[2 * clockIndex];
    double nominalSum = nominalSeconds.load(std::memory_order_relaxed);
    double measuredSum = measuredSeconds.load(std::memory_order_relaxed);
    if (clockTableFull) {
      nominalSum -= pair[0];
      measuredSum -= pair[1];
    }
    pair[0] = nominal;
    pair[1] = measured;
    nominalSeconds.store(nominalSum + nominal, std::memory_order_relaxed);
    measuredSeconds.store(measuredSum + measured, std::memory_order_relaxed);
    if (++clockIndex == kClockTableSize) {
      clockIndex = 0;
      clockTableFull = true;
    }
  }
  lastCallbackNs = now;

  // 3. First block: the callback thread takes the audio priority.
  callbackSeen.store(true, std::memory_order_release);
  if (raisePriority.exchange(false)) setDeviceThreadPriority(pthread_self(), kCallbackPriority);

  // 4. Driver underflows and overflows, reported when the stream stops.
  if (flags & (paInputUnderflow | paOutputUnderflow))
    underflows.fetch_add(1, std::memory_order_relaxed);
  if (flags & (paInputOverflow | paOutputOverflow))
    overflows.fetch_add(1, std::memory_order_relaxed);

  // 5. Input into the device's ring (published there).
  if (input != nullptr && n >= 1 && streamInputChannels > 0)
    deliverInputFrames(this, input, streamInputChannels, n);

  // 6. Output from the targets, silence where none is ready.
  if (output != nullptr && n >= 1) {
    for (int32_t c = 0; c < streamOutputChannels; ++c) {
      OutputTarget* source = outputRing->channelSource[c].live();
      if (outputRing->channelInUse[c].live() && source != nullptr) {
        source->storeClockRatio(clockRatio);
        if (outputTargetReady(this, source, c)) {
          readOutputBlock(this, c, output + c, streamOutputChannels, n);
          continue;
        }
      }
      for (int32_t k = 0; k < n; ++k) output[k * streamOutputChannels + c] = 0.0f;
    }
  }

  // 7. The targets learn that a block went out.
  signalBlockReady(outputRing, n);
  return paContinue;
}

int SCPortAudioDevice::driverCallback(const void* input, void* output, unsigned long frames,
                                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags,
                                      void* device) {
  return static_cast<SCPortAudioDevice*>(device)->process(static_cast<const float*>(input),
                                                          static_cast<float*>(output),
                                                          static_cast<int32_t>(frames), flags);
}

// ---------------------------------------------------------------------------
// The factory's sound-card kind.

namespace {

struct EntryPair {
  int32_t input;
  int32_t output;
};

// A combined full-duplex pair names the input of one entry and the output of
// another; every other card uses one entry for both.
EntryPair entryPairFor(int32_t selection, const DeviceConfig& settings) {
  EntryPair pair{selection, selection};
  const bool side = targetSideFlag(settings.recordIndex);
  if (side && selection == combinedFirst && combinedSecond >= 0) pair.output = combinedSecond;
  if (!side && selection == combinedSecond && combinedFirst >= 0) pair.input = combinedFirst;
  return pair;
}

// The limit-to-two-channels option must agree wherever it applies.
bool stereoLimitAgrees(const SCPortAudioDevice& card, const DeviceConfig& settings) {
  if (!hasStereoLimit(card.hostApiType)) return true;
  const int32_t side = settings.isInput ? 0 : 1;
  if (card.maxChannels[side] <= 2) return true;
  return card.limitToStereo == (settings.limitToStereo != 0);
}

bool matchSoundCard(SCDevice& device, const IoTarget& target, const DeviceConfig& settings) {
  auto& card = static_cast<SCPortAudioDevice&>(device);
  if (card.sampleRate.requested != target.sampleRate.requested) return false;
  const EntryPair pair = entryPairFor(target.deviceSelection.requested, settings);
  if (!stereoLimitAgrees(card, settings)) return false;
  if (card.identified.load()) {
    return card.inputEntry == pair.input && card.outputEntry == pair.output;
  }
  // After a rescan the entries are found again by their names.
  const SoundCardInfo entries[2] = {soundCardEntry(pair.input), soundCardEntry(pair.output)};
  for (int32_t side = 0; side < 2; ++side) {
    const SoundCardInfo& e = entries[side];
    if (!e.valid || e.hostApiType != card.hostApiType) return false;
    if (std::strcmp(e.deviceName, card.entryDeviceName[side]) != 0) return false;
    if (std::strcmp(e.displayName, card.entryDisplayName[side]) != 0) return false;
  }
  if (card.inputEntry != pair.input || card.outputEntry != pair.output)
    card.formatChangedFlag = true;
  card.inputEntry = pair.input;
  card.outputEntry = pair.output;
  card.identified.store(true);
  return true;
}

SCDevice* createSoundCard(const IoTarget& target, const DeviceConfig& settings) {
  const EntryPair pair = entryPairFor(target.deviceSelection.requested, settings);
  const SoundCardInfo entries[2] = {soundCardEntry(pair.input), soundCardEntry(pair.output)};
  auto* card = new SCPortAudioDevice();
  card->limitToStereo = settings.limitToStereo != 0;
  card->latencyFactor = 1.5;
  card->identified.store(true);
  card->formatChangedFlag = true;
  card->inputEntry = pair.input;
  card->outputEntry = pair.output;
  card->hostApiType = entries[0].hostApiType;
  card->entriesValid = entries[0].valid && entries[1].valid;
  for (int32_t side = 0; side < 2; ++side) {
    const SoundCardInfo& e = entries[side];
    const int32_t channels = side == 0 ? e.maxInputChannels : e.maxOutputChannels;
    card->maxChannels[side] = channels;
    int32_t offered = std::min(channels, kMaxDeviceChannels);
    if (hasStereoLimit(e.hostApiType) && channels > 2 && card->limitToStereo) offered = 2;
    DeviceRing* ring = side == 0 ? static_cast<DeviceRing*>(card->inputRing) : card->outputRing;
    ring->setDeviceChannelCount(offered);
    copyHostText(card->entryDeviceName[side], e.deviceName);
    copyHostText(card->entryDisplayName[side], e.displayName);
  }
  card->lowInputLatency = entries[0].defaultLowInputLatency;
  card->highInputLatency = entries[0].defaultHighInputLatency;
  card->lowOutputLatency = entries[1].defaultLowOutputLatency;
  card->highOutputLatency = entries[1].defaultHighOutputLatency;
  const int32_t rate = target.sampleRate.requested;
  card->sampleRate.requested = rate;
  card->secondsPerSample = 1.0 / std::max(static_cast<double>(rate), 1.0);

  char name[SCPortAudioDevice::kNameBytes];
  if (pair.input == pair.output) {
    std::snprintf(name, sizeof name, "%s", entries[0].displayName);
  } else if (std::strcmp(entries[0].displayName, entries[1].displayName) == 0) {
    std::snprintf(name, sizeof name, "Combined input/output: %s", entries[0].displayName);
  } else {
    std::snprintf(name, sizeof name, "Combined input/output: %s / %s", entries[0].displayName,
                  entries[1].displayName);
  }
  // The rate is part of the name; the whole is cut at 255 characters.
  char withRate[SCPortAudioDevice::kNameBytes + 24];
  std::snprintf(withRate, sizeof withRate, "%s @ %dHz", name, rate);
  withRate[255] = '\0';
  copyHostText(card->deviceName, withRate);

  card->computeLatency();
  card->openAllChannels.requested = true;
  return card;
}

bool describeUnboundSoundCard(const DeviceConfig& settings, int32_t direction, int32_t* channels,
                              bool* stereoLimit) {
  const SoundCardInfo entry = soundCardEntry(settings.deviceSelection.applied);
  *channels = direction == 0 ? entry.maxInputChannels : entry.maxOutputChannels;
  *stereoLimit = false;
  if (hasStereoLimit(entry.hostApiType)) {
    *channels = std::min(*channels, 2);
    *stereoLimit = true;
  }
  return true;
}

// The ALSA library reports every device name its configuration cannot
// resolve on stderr while the sound-card library probes the cards (dozens of
// lines on a machine without one). The program reports the devices it
// cannot open itself, so the library's own reports are dropped. The ALSA
// library is not linked to the program: its error handler is set through
// the copy the sound-card library loaded.
void dropAlsaReport(const char*, int, const char*, int, const char*, ...) {}

void quietAlsaLibrary() {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  static const bool done = [] {
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (alsa == nullptr) return false;
    auto setHandler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler != nullptr) setHandler(dropAlsaReport);
    return setHandler != nullptr;  // the library stays loaded with its handler
  }();
  (void)done;
}

bool initialisePortAudio() {
  quietAlsaLibrary();
  // The library's JACK client is opened here: its server's loss is watched.
  JackClientOwnerScope owner(kSoundCardLibraryClient);
  const PaError e = Pa_Initialize();
  if (e != paNoError)
    std::fprintf(stderr, "PortAudio initialisation failed: %s\n", Pa_GetErrorText(e));
  return e == paNoError;
}

bool terminatePortAudio() {
  // The library's client is closed here, as the owner it was opened for.
  JackClientOwnerScope owner(kSoundCardLibraryClient);
  return Pa_Terminate() == paNoError;
}

void markSoundCardAbsent(SCDevice& device) {
  static_cast<SCPortAudioDevice&>(device).identified.store(false);
}

// Whether a JACK server answers now: a client opened and closed at once,
// never starting a server. Through the wrappers, never the library's own
// functions: an open frees the clients of a server that went away, and the
// JACK watch must see it, or the card library's close of its own client
// at its restart would reach libjack for a client it has freed.
bool jackServerAnswers() {
  JackClientOwnerScope owner(kOtherJackClient);
  jack_status_t status{};
  jack_client_t* client = ::jack_client_open("quillon-probe", JackNoStartServer, &status);
  if (client == nullptr) return false;
  ::jack_client_close(client);
  return true;
}

// Whether the JACK server has a client of this name with ports now: the
// card library lists each such client as one card. Through the wrappers,
// as above.
bool jackClientHasPorts(const char* name) {
  // "^name:" with the name's regular-expression characters escaped.
  char pattern[2 * kChoiceTextBytes + 3];
  size_t n = 0;
  pattern[n++] = '^';
  for (const char* c = name; *c != 0 && n + 4 < sizeof pattern; ++c) {
    if (std::strchr(".[]()*+?{}|^$\\", *c) != nullptr) pattern[n++] = '\\';
    pattern[n++] = *c;
  }
  pattern[n++] = ':';
  pattern[n] = 0;
  JackClientOwnerScope owner(kOtherJackClient);
  jack_status_t status{};
  jack_client_t* client = ::jack_client_open("quillon-probe", JackNoStartServer, &status);
  if (client == nullptr) return false;
  const char** ports = ::jack_get_ports(client, pattern, nullptr, 0);
  const bool found = ports != nullptr && ports[0] != nullptr;
  std::free(ports);  // what jack_free does on this system
  ::jack_client_close(client);
  return found;
}

// Whether ALSA opens the card of this name now (and lets it go at once):
// the card library names an ALSA card "<card>: <device> (hw:c,d)", a
// configured device by its own name. Through the ALSA library the card
// library loaded; the program does not link it.
bool alsaCardOpens(const char* name, bool capture) {
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
  if (alsa == nullptr) return false;
  using Open = int (*)(void**, const char*, int, int);
  using Close = int (*)(void*);
  auto open = reinterpret_cast<Open>(dlsym(alsa, "snd_pcm_open"));
  auto close = reinterpret_cast<Close>(dlsym(alsa, "snd_pcm_close"));
  bool opens = false;
  if (open != nullptr && close != nullptr) {
    char device[kChoiceTextBytes];
    const char* hw = std::strstr(name, "(hw:");
    const char* end = hw != nullptr ? std::strchr(hw, ')') : nullptr;
    if (hw != nullptr && end != nullptr)
      std::snprintf(device, sizeof device, "%.*s", static_cast<int>(end - hw - 1), hw + 1);
    else
      std::snprintf(device, sizeof device, "%s", name);
    constexpr int kPlayback = 0, kCapture = 1, kNonBlocking = 1;  // ALSA's values
    void* pcm = nullptr;
    // Without blocking: a card another program holds answers "busy" at once.
    if (open(&pcm, device, capture ? kCapture : kPlayback, kNonBlocking) == 0) {
      close(pcm);
      opens = true;
    }
  }
  dlclose(alsa);
  return opens;
}

// The first card a target is waiting for that can be had now (its name into
// `found`): a JACK client that has come up, or an ALSA card another program
// has let go. False when none can.
bool wantedCardFree(SCDeviceManager& manager, char* found, size_t size) {
  InstanceIo* io = manager.instance.load();
  if (io == nullptr || io->state.load() != kIoRunning) return false;
  struct Wanted {
    char name[kChoiceTextBytes];
    bool capture;
  };
  Wanted wanted[4];
  int32_t count = 0;
  // The records' names are written under the device mutex.
  if (!mutex_lock_1s(&manager.deviceMutex)) return false;
  forEachTarget(*io, [&](IoTarget& target) {
    if (count >= 4 || !target.soundCardMissing.load() || target.config == nullptr ||
        target.config->wantedCard[0] == 0)
      return;
    std::snprintf(wanted[count].name, kChoiceTextBytes, "%s", target.config->wantedCard);
    wanted[count++].capture = target.isInput();
  });
  pthread_mutex_unlock(&manager.deviceMutex);
  for (int32_t i = 0; i < count; ++i) {
    if (soundCardCanBeHad(wanted[i].name, wanted[i].capture)) {
      std::snprintf(found, size, "%s", wanted[i].name);
      return true;
    }
  }
  return false;
}

// The library restarts asked for by cards that cannot come back otherwise
// (overseer thread only).
struct CardRescan {
  int32_t attempts = 0;
  int64_t lastNs = 0;
  bool said = false;
};
CardRescan cardRescan;

bool soundCardRescanDue(SCDeviceManager& manager, int64_t nowNs) {
  bool missing = false, serverLost = false, runningWell = false;
  for (auto& slot : manager.devices) {
    SCDevice* device = slot.load();
    if (device == nullptr || device->kind != kSoundCardDevice || device->channelsInUse() <= 0)
      continue;
    auto* card = static_cast<SCPortAudioDevice*>(device);
    const bool lost = card->hostApiType.load() == paJACK && jackServerLost(kSoundCardLibraryClient);
    serverLost = serverLost || lost;
    missing = missing || !card->identified.load();
    runningWell = runningWell || (card->state.load() == kDeviceRunning && !card->hasErrorText() &&
                                  !lost && card->identified.load());
  }
  // A card chosen but never found (the program started before its JACK
  // server or its card was up) has no device to watch: its target says so.
  if (InstanceIo* io = manager.instance.load(); io != nullptr && io->state.load() == kIoRunning) {
    forEachTarget(
        *io, [&missing](IoTarget& target) { missing = missing || target.soundCardMissing.load(); });
  }
  if (!missing && !serverLost) {
    if (cardRescan.said) std::fprintf(stderr, "Sound cards: every card in use is there again\n");
    cardRescan = CardRescan();
    return false;
  }
  if (serverLost && !cardRescan.said) {
    std::fprintf(stderr, "Sound cards: the JACK server went away; waiting for it\n");
    cardRescan.said = true;
  }
  if (serverLost) {
    // Looked at every pass: the cards reconnect within a second or two of
    // the server's return.
    if (!jackServerAnswers()) return false;
    std::fprintf(stderr, "Sound cards: the JACK server is back; the card library restarts\n");
    return true;
  }
  if (cardRescan.attempts > 0 &&
      nowNs - cardRescan.lastNs < openRetryWaitMs(cardRescan.attempts) * 1000000)
    return false;
  if (!cardRescan.said) {
    std::fprintf(stderr,
                 "Sound cards: a card in use is not in the list; looked for again after 1 s, "
                 "2 s, 4 s ... every 30 s\n");
    cardRescan.said = true;
  }
  ++cardRescan.attempts;
  cardRescan.lastNs = nowNs;
  // A card that plays is cut off (the library restarts under every card)
  // only for a card that can be had now: one another program held when the
  // list was made and has let go, or a JACK client that has come up since.
  if (runningWell) {
    char name[kChoiceTextBytes];
    if (!wantedCardFree(manager, name, sizeof name)) return false;
    std::fprintf(stderr, "Sound cards: \"%s\" can be had now; the card library restarts\n", name);
  }
  return true;
}

}  // namespace

bool soundCardCanBeHad(const char* name, bool capture) {
  return jackClientHasPorts(name) || alsaCardOpens(name, capture);
}

void registerSoundCardDevices() {
  DeviceMaker maker;
  maker.matches = matchSoundCard;
  maker.create = createSoundCard;
  maker.describeUnbound = describeUnboundSoundCard;
  registerDeviceMaker(kSoundCardDevice, maker);
  soundCardLibraryHooks.initialise = initialisePortAudio;
  soundCardLibraryHooks.terminate = terminatePortAudio;
  soundCardLibraryHooks.clearEnumerationCache = clearSoundCardList;
  soundCardLibraryHooks.markAbsent = markSoundCardAbsent;
  soundCardLibraryHooks.rescanDue = soundCardRescanDue;
}

}  // namespace quillon
