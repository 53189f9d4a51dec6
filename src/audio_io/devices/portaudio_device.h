#pragma once

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio_io/device.h"

namespace quillon {

struct DeviceConfig;

// The PortAudio functions the sound card calls, so that a test can stand in
// for a driver (refusing an open, reporting another block size).
struct PortAudioCalls {
  const PaDeviceInfo* (*deviceInfo)(PaDeviceIndex device);
  const PaHostApiInfo* (*hostApiInfo)(PaHostApiIndex hostApi);
  PaError (*openStream)(PaStream** stream, const PaStreamParameters* input,
                        const PaStreamParameters* output, double sampleRate,
                        unsigned long framesPerBuffer, PaStreamFlags flags,
                        PaStreamCallback* callback, void* userData);
  PaError (*startStream)(PaStream* stream);
  PaError (*isStreamActive)(PaStream* stream);
  PaError (*stopStream)(PaStream* stream);
  PaError (*closeStream)(PaStream* stream);
  const char* (*errorText)(PaError error);
  const PaHostErrorInfo* (*lastHostError)();
  void (*enableAlsaRealtime)(PaStream* stream, int enable);
  // True once the server behind a host API of this type went away (JACK).
  bool (*serverLost)(int32_t hostApiType);
  // Aborts a stream whose server went away without waiting for the dead
  // server, and leaves it to the library, which closes it when it ends.
  PaError (*abandonStream)(PaStream* stream);
};
extern const PortAudioCalls kPortAudioCalls;

// A sound card: one PortAudio stream in callback mode with 32-bit float
// interleaved samples, possibly the input of one list entry and the output
// of another. The driver callback moves the input into the device input
// ring and fills the output from the output targets; it allocates nothing
// and takes no lock.
class SCPortAudioDevice : public SCDevice {
 public:
  static constexpr int32_t kInputRingSize = 1048576;
  static constexpr int32_t kClockTableSize = 16384;
  static constexpr int32_t kNameBytes = 542;
  static constexpr int32_t kEntryTextBytes = 257;

  explicit SCPortAudioDevice(const PortAudioCalls* calls = &kPortAudioCalls);
  ~SCPortAudioDevice() override;

  bool offersStereoLimit(int32_t direction) override;
  const char* name() const override { return entriesValid ? deviceName : "INVALID DEVICE"; }
  bool refreshLatency() override;
  bool applyTargetFormat(IoTarget* target) override;
  void maintainRings() override;
  bool formatChanged() const override;
  bool mayRetryOpen(int64_t nowNs) override;
  bool rateCompatible(const IoTarget* target) const override;
  bool latencyCompatible(const IoTarget* target) const override;
  bool open() override;
  bool start() override;
  bool stop() override;

  // Suggested latencies and block size from the latency mode, the frames and
  // the requested rate.
  void computeLatency();
  // What the driver callback noticed but may not print itself (printing
  // waits on the standard error stream's lock): written out on the overseer
  // thread.
  void reportDriverNotices();
  // One driver block (PortAudio's audio thread).
  int process(const float* input, float* output, int32_t n, PaStreamCallbackFlags flags);
  static int driverCallback(const void* input, void* output, unsigned long frames,
                            const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                            void* device);

  const PortAudioCalls* pa;
  bool limitToStereo = false;
  std::atomic<bool> identified{false};  // entries valid for the current card list
  bool formatChangedFlag = false;
  int32_t inputEntry = -1;
  int32_t outputEntry = -1;
  int32_t latencyMode = 0;  // 0 automatic, 1 fixed latency, 2 fixed block
  int32_t latencyFrames = 0;
  double latencyFactor = 1.5;
  WatchedValue<int32_t> blockSize{0, 0};  // frames per buffer, 0: PortAudio chooses
  WatchedValue<double> inputLatency{0.0, 0.0};
  WatchedValue<double> outputLatency{0.0, 0.0};
  char deviceName[kNameBytes] = {};
  // Set again by the overseer's open, read by the processing thread's
  // configuration step (matching a card) meanwhile.
  std::atomic<int32_t> hostApiType{0};
  int32_t maxChannels[2] = {0, 0};  // input, output
  // Per direction the entry's names, to find the card again after a rescan.
  char entryDeviceName[2][kEntryTextBytes] = {};
  char entryDisplayName[2][kEntryTextBytes] = {};
  // Driver default latencies (seconds) as last reported.
  double lowInputLatency = 0.0;
  double lowOutputLatency = 0.0;
  double highInputLatency = 0.0;
  double highOutputLatency = 0.0;
  bool entriesValid = true;

  // Driver clock statistics: per callback the nominal block duration and the
  // measured interval; the sums over the table are read while the callback runs.
  std::atomic<bool> callbackSeen{false};
  int32_t statsSkip = 128;
  int64_t lastCallbackNs = 0;
  std::unique_ptr<double[]> clockTable;  // kClockTableSize pairs (nominal, measured)
  int32_t clockIndex = 0;
  bool clockTableFull = false;
  std::atomic<double> nominalSeconds{0.0};
  std::atomic<double> measuredSeconds{0.0};

  PaStream* stream = nullptr;
  std::atomic<bool> raisePriority{false};
  std::atomic<int32_t> underflows{0};
  std::atomic<int32_t> overflows{0};
  // The channel counts the stream was opened with.
  int32_t streamInputChannels = 0;
  int32_t streamOutputChannels = 0;
  // A block size the driver gave instead of the requested one (0: none).
  std::atomic<int32_t> ignoredBlockRequested{0};
  std::atomic<int32_t> ignoredBlockGiven{0};
};

// Makes sound cards available: the factory's maker of kind 0 (a card list
// entry pair found again or made into a device) and PortAudio as the
// overseer's sound-card library. Run once at start-up, before the device
// manager starts.
void registerSoundCardDevices();

// Whether the card the list names `name` can be had now, without the card
// library: a JACK client of that name has ports, or ALSA opens the card
// (its "(hw:c,d)" device, or a configured device by its name) for capture
// or playback without blocking, and lets it go at once. A card another
// program holds answers busy.
bool soundCardCanBeHad(const char* name, bool capture);

}  // namespace quillon
