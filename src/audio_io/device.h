#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "dsp/ring_sample.h"
#include "runtime/shared_text.h"

namespace quillon {

class SCDevice;
class SCDeviceManager;
class IoTarget;
class InputTarget;
class OutputTarget;

inline constexpr int32_t kMaxDeviceChannels = 64;
// Input targets of all groups that may read one device at once.
inline constexpr int32_t kMaxRingReaders = 64;
inline constexpr int32_t kDeviceTextBytes = 128;
// Samples a float device value of 1.0 stands for on the processing scale.
inline constexpr float kProcessingFullScale = 32768.0f;

// A value the configuration asks for next to the one in force. The device
// layer and the I/O targets compare the two to find what must change, and
// acknowledge a change by copying `requested` into `applied`. `applied` is
// written only under the device mutex, but the device threads read it
// without (live()), so it is stored atomically; the rings' own indexes order
// the data they guard.
template <typename T>
struct WatchedValue {
  T applied{};
  T requested{};
  bool changed() const { return applied != requested; }
  void set(bool which, T value) {
    if (which) {
      store(value);
    } else {
      requested = value;
    }
  }
  void acknowledge() { store(requested); }
  // Asks for value; a value asked for again is not written again (the
  // overseer reads the request of a device it opens without the mutex).
  void request(T value) {
    if (requested != value) requested = value;
  }
  void reset(T value) {
    store(value);
    requested = value;
  }
  // The value in force, for a thread that does not hold the device mutex.
  T live() const {
    return std::atomic_ref<T>(const_cast<T&>(applied)).load(std::memory_order_relaxed);
  }

 private:
  void store(T value) { std::atomic_ref<T>(applied).store(value, std::memory_order_relaxed); }
};

// The clock id of devices paced by the host's monotonic clock.
constexpr int32_t kHostClockId = 1;

enum DeviceKind : int32_t {
  kSoundCardDevice = 0,
  kPluginDevice = 2,
  kFfmpegDevice = 3,
  kNetworkInputDevice = 4,
  kNetworkOutputDevice = 5,
  kStreamingOutputDevice = 6,
};

enum DeviceState : int32_t {
  kDeviceNew = 0,     // constructed, never evaluated
  kDeviceIdle = 1,    // nothing wants it, or it was closed
  kDeviceWanted = 2,  // channels in use and the selection valid: waiting to be opened
  kDeviceOpened = 3,  // open succeeded, not yet started
  kDeviceRunning = 4,
  kDeviceClosing = 5,  // no channel in use any more: must be stopped
};

// What both rings share: the channels the device is opened with and the
// channels in use now.
class DeviceRing {
 public:
  explicit DeviceRing(SCDevice* owner) : device(owner) {}
  virtual ~DeviceRing() = default;
  DeviceRing(const DeviceRing&) = delete;
  DeviceRing& operator=(const DeviceRing&) = delete;

  virtual bool channelWanted(int32_t channel) const = 0;
  virtual bool channelOpen(int32_t channel) const = 0;
  // Stores what the device offers; a device opened with every channel counts
  // all of them as in use once any is.
  virtual void setDeviceChannelCount(int32_t count);
  // Copies the device's learnt block size into the targets of this ring.
  virtual void resyncTargets(bool updateLargest, bool updateSettled) = 0;

  SCDevice* device;
  WatchedValue<int32_t> channels;  // applied: opened with; requested: in use now
  uint8_t spare = 0;
  WatchedValue<bool> channelInUse[kMaxDeviceChannels];
  // -1 until known. Set by the overseer's open, read by the processing
  // thread's configuration step while the device may open.
  std::atomic<int32_t> deviceChannelCount{-1};
};

// Input ring samples go through loadRingSample / storeRingSample: the
// device's thread writes the ring on without learning how far its readers
// have come (a reader that falls a lap behind resyncs).

// One writer (the device's callback or thread), any number of readers (the
// input targets). One sample ring per device channel, at the processing
// full scale.
class DeviceInputRing : public DeviceRing {
 public:
  explicit DeviceInputRing(SCDevice* owner) : DeviceRing(owner) {}
  ~DeviceInputRing() override;

  bool channelWanted(int32_t channel) const override { return channelUsers[channel].requested > 0; }
  bool channelOpen(int32_t channel) const override { return channelUsers[channel].applied > 0; }
  void setDeviceChannelCount(int32_t count) override;
  void resyncTargets(bool updateLargest, bool updateSettled) override;

  // Reader slots are fixed so that the audio callback walks them without a
  // lock while the overseer adds or removes a target: a slot changes by one
  // atomic store.
  bool addReader(InputTarget* target);
  void removeReader(InputTarget* target);
  bool hasReaders() const;
  int32_t readerCount() const;
  void freeChannelBuffers();

  WatchedValue<int32_t> channelUsers[kMaxDeviceChannels];
  std::atomic<int32_t> writePos{0};  // next position to write, 0..size-1
  // Positions per channel, a power of two (0 while no buffers exist); the
  // device's open sets it and the ring upkeep allocates the buffers for it.
  int32_t size = 0;
  std::atomic<InputTarget*> readers[kMaxRingReaders] = {};
  float* channelBuffer[kMaxDeviceChannels] = {};  // 64-byte aligned, owned
  int32_t channelBufferBytes[kMaxDeviceChannels] = {};
  std::atomic<int32_t> outOfRangeCount{0};
  std::atomic<bool> outOfRangeWarned{false};
};

// Per device channel the output target that feeds it.
class DeviceOutputRing : public DeviceRing {
 public:
  explicit DeviceOutputRing(SCDevice* owner) : DeviceRing(owner) {}

  bool channelWanted(int32_t channel) const override {
    return channelSource[channel].requested != nullptr;
  }
  bool channelOpen(int32_t channel) const override {
    return channelSource[channel].applied != nullptr;
  }
  void resyncTargets(bool updateLargest, bool updateSettled) override;

  // The plug-in and FFmpeg devices take their blocks through the output
  // delivery's own path.
  uint8_t deliveryFlag = 0;
  WatchedValue<OutputTarget*> channelSource[kMaxDeviceChannels];
  // Per instance: [0] sources changed, [1] output aligned (start alignment done).
  std::atomic<uint8_t> sourcesChanged{0};
  std::atomic<uint8_t> outputAligned{0};
  // Per instance the path latency figures the start alignment measured
  // (frames, -1 = not available): [0] normal and FM output, [1] LQLL output.
  int32_t latencyFigures[2] = {-1, -1};
  // Blocks the device's delivery thread has finished (signalBlockReady):
  // rings a buffer switch released may be freed once it has moved on.
  std::atomic<uint32_t> blocksDelivered{0};
  // Per channel the samples that followed the previous block, so that a
  // block read from a moved position fades in from them.
  float snapshot[kMaxDeviceChannels][16] = {};
  bool snapshotValid[kMaxDeviceChannels] = {};
  uint32_t blendedBlocks = 0;
  uint32_t plainBlocks = 0;
};

// The base of every audio device. The overseer runs it through its states
// without knowing its kind; each kind supplies open, start, stop and its
// I/O code.
class SCDevice {
 public:
  SCDevice(int32_t kind, bool hasInput, bool hasOutput);
  virtual ~SCDevice();
  SCDevice(const SCDevice&) = delete;
  SCDevice& operator=(const SCDevice&) = delete;

  // Direction 0 input, 1 output: whether the limit-to-two-channels option applies.
  virtual bool offersStereoLimit(int32_t direction);
  virtual const char* name() const = 0;
  // True when the device's latency settings changed.
  virtual bool refreshLatency();
  // Takes the target's rate, latency mode and latency frames; true when one changed.
  virtual bool applyTargetFormat(IoTarget* target);
  // Read by the pages while the overseer acknowledges a new rate.
  virtual int32_t currentSampleRate() const { return sampleRate.live(); }
  // Per-tick ring upkeep on behalf of the targets (overseer thread).
  virtual void maintainRings();
  virtual void updateState(int32_t elapsedMs);
  virtual bool formatChanged() const { return sampleRate.changed(); }
  // Open back-off: `nowNs` is the monotonic clock.
  virtual bool mayRetryOpen(int64_t nowNs);
  virtual bool statusText(char* buffer, int32_t bytes);
  virtual bool rateCompatible(const IoTarget* target) const;
  virtual bool latencyCompatible(const IoTarget* target) const;
  virtual bool open() = 0;
  virtual bool start() = 0;
  // Must leave the device closed.
  virtual bool stop() = 0;
  virtual bool selectionValid() const { return true; }
  // Whether the device's input is live (FFmpeg reading its source, network
  // input receiving) and its output reaches its destination (FFmpeg writing,
  // network output sending, stream connected): the status codes the meters show.
  virtual bool inputLive() const { return false; }
  // The sound-card host API a card runs on (-1 for other kinds).
  virtual int32_t hostApiType() const { return -1; }
  virtual bool outputLive() const { return false; }

  // Copies at most 127 characters, only when the text differs. The text is
  // written by the device's own threads and read by others: a shared text.
  void setErrorText(const char* text);
  bool hasErrorText() const { return sharedTextSet(errorText); }
  // Input and output channels in use (channels.requested of both rings).
  int32_t channelsInUse() const;
  // Input and output channels opened (channels.applied of both rings).
  int32_t channelsOpen() const;
  // Whether an I/O target still claims a channel of the device.
  bool referenced() const;
  // The steps every state update shares: the no-data watchdog, and the
  // recount of the channels in use (their total; `changed` when the open
  // channels differ from the wanted ones).
  void watchdogStep(int32_t elapsedMs, bool showTimeout);
  int32_t recountChannels(bool* changed);
  // The state moves of an update: `total` channels in use, the selection
  // valid, and whether a running device must reopen.
  void moveState(int32_t total, bool valid, bool reopen);

  int32_t kind;
  WatchedValue<bool> openAllChannels;
  DeviceInputRing* inputRing = nullptr;
  DeviceOutputRing* outputRing = nullptr;
  DeviceRing* rings[2] = {};
  std::atomic<int32_t> state{kDeviceNew};
  std::atomic<bool> needsReopen{false};
  WatchedValue<int32_t> sampleRate{-1, -1};
  double secondsPerSample = 1.0;
  double clockRatio = 1.0;
  std::atomic<int32_t> msWithoutData{0};
  std::atomic<bool> dataSeen{false};
  int32_t dataTimeoutMs = 5000;  // 0: never times out
  int32_t timeoutReopenCount = 0;
  char errorText[kDeviceTextBytes] = {};
  int32_t reopenAttempts = 0;
  int64_t lastReopenAttemptNs = 0;
  // Opens that failed in a row (overseer thread), and whether that was said.
  int32_t failedOpens = 0;
  bool openFailing = false;
  int64_t startedAtNs = 0;
  std::atomic<int32_t> largestBlockSeen{0};
  std::atomic<int32_t> blockSizeCallbacks{0};  // 0..10, 10 = settled
  // Devices of different kinds that run on one clock say so with the same id
  // (-1: a clock of its own, kHostClockId: the host's monotonic clock).
  int32_t clockId = -1;
  // The manager the device posts its audio events to.
  SCDeviceManager* manager = nullptr;
};

// The status code the meters show for a device's input or output (0: none):
// -1 sound card, -2 kind 1, -7 plug-in, -5/-4 FFmpeg and stream (live),
// -8/-7 network (live).
int32_t deviceStatusCode(const SCDevice& device, bool output);

// The wait before the next open attempt after `attempts` attempts: none
// before the first, then 1 s doubling to 30 s.
int64_t openRetryWaitMs(int32_t attempts);

// The monotonic clock in nanoseconds: every device and target time.
inline int64_t monotonicNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Publishes n new samples per channel that the writer put at writePos.
void advanceRingWrite(DeviceInputRing* ring, int32_t n);
// Converts n interleaved frames of `channelsInFrame` channels into the
// channel rings, then publishes them. Float frames carry a full scale of 1.0,
// 16-bit frames their own value. Allocates nothing, takes no lock.
void deliverInputFrames(SCDevice* device, const float* frames, int32_t channelsInFrame, int32_t n);
void deliverInputFrames(SCDevice* device, const int16_t* frames, int32_t channelsInFrame,
                        int32_t n);
// Tells every feeding output target that the device took n samples per channel.
void signalBlockReady(DeviceOutputRing* ring, int32_t n);
// Records the block size a device works with; step 1 per driver callback,
// 10 for a device with a fixed block.
void requestBlockSize(SCDevice* device, int32_t n, int32_t step);
void resetBlockSizes(SCDevice* device);
void resetRings(SCDevice* device);
void closeIfNeeded(SCDevice* device);
// The overseer's open sequence of a Wanted device: true when it opened.
bool openDevice(SCDevice* device, int64_t nowNs);
// Opened -> Running, starting the device when a channel is open.
void startOpenedDevice(SCDevice* device, int64_t nowNs);

// The default ring upkeep of a device on behalf of its targets (overseer thread).
void maintainDeviceRings(SCDevice* device);

// The text shown when input samples fall outside the range a sane driver gives.
extern const char* const kOutOfRangeInputMessage;

}  // namespace quillon
