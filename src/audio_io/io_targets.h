#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include <memory>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/input_chunk.h"
#include "audio_io/rate_follow.h"
#include "runtime/shared_text.h"

namespace quillon {

struct DeviceConfig;
class IoGroup;

inline constexpr int32_t kTargetsPerGroup = 9;
inline constexpr int32_t kTargetTextBytes = 128;
inline constexpr int32_t kOutputRingLeastFrames = 50176;
inline constexpr int32_t kBlendSamples = 16;
inline constexpr int32_t kCompositeBufferBytes = 1536000;

// Configuration phases of a target: the configuration step requests a
// change, the overseer applies it, the configuration step acknowledges it.
enum ConfigPhase : int32_t {
  kPhaseIdle = 0,
  kPhaseRequested = 1,
  kPhaseApplying = 2,
  kPhaseDone = 3,
  kPhaseAcknowledged = 4,
};

enum InputGroupIndex : int32_t { kRegularInput = 0, kScaInput = 1, kVoxilInput = 2, kRdsInput = 3 };
enum OutputGroupIndex : int32_t { kNormalOutput = 0, kFmOutput = 1, kLqllOutput = 2 };

// The processing paths' side of the start alignment, filled by the wiring of
// the processing loop: the frames queued in a path (0 normal, 1 low latency)
// when its lock could be taken without waiting (the path's semaphore is
// posted after), else false.
struct PathHooks {
  bool (*queuedFrames)(InstanceIo& io, int32_t path, int32_t* frames) = nullptr;
  bool (*hasLowLatencyPath)(InstanceIo& io) = nullptr;
};
extern PathHooks pathHooks;

// What binds a group to one device: the common part of input and output targets.
class IoTarget {
 public:
  IoTarget() = default;
  virtual ~IoTarget();
  IoTarget(const IoTarget&) = delete;
  IoTarget& operator=(const IoTarget&) = delete;

  // Binds the target to the device its record selects (the factory), then
  // the per-direction settings.
  virtual void updateDevice(DeviceConfig& config);
  virtual bool isChanged() const { return false; }
  virtual bool channelsChanged() const = 0;
  virtual void attach() = 0;
  virtual void detach() = 0;
  virtual void configureConverter() = 0;
  virtual bool validateChannels() = 0;
  virtual void reset();
  virtual void clearSelection();

  bool isInput() const { return input; }
  // The block worker and the device threads ask without the device mutex
  // while the overseer acknowledges: the published value.
  bool inUse() const { return enabled.live(); }
  bool wanted() const { return enabled.requested; }
  // Copies at most 127 characters, only when the text differs.
  void setErrorText(const char* text);
  void setDeviceText(const char* text);
  // The texts are read by other threads than those that write them (the
  // audio paths, the overseer's log, the views): shared texts.
  static bool textSet(const char* text) { return sharedTextSet(text); }
  static void clearText(char* text) { clearSharedText(text); }
  bool hasError() const { return textSet(errorText); }
  bool hasTexts() const { return textSet(errorText) || textSet(deviceText); }

  InstanceIo* io = nullptr;
  IoGroup* group = nullptr;
  int32_t slot = 0;
  bool input = false;
  std::atomic<bool> ok{false};  // bound, validated and carrying audio
  WatchedValue<bool> enabled;   // applied: in use; requested: enabled
  WatchedValue<int32_t> sampleRate{-1, -1};
  WatchedValue<int32_t> deviceNumber{-1, -1};  // slot in the device table
  // Enabled on a sound card that is not in the library's list (its server
  // or card not up yet, or gone): the card is looked for again by the
  // library's restart, with the back-off of a failed open.
  std::atomic<bool> soundCardMissing{false};
  // The values the factory reads; a difference counts as a change.
  WatchedValue<int32_t> deviceSelection{-1, -1};
  WatchedValue<int32_t> latencyMode{0, 0};
  WatchedValue<int32_t> latencyFrames{0, 0};
  // The block size counts only where the mode fixes it: in the automatic
  // mode (0) the device picks its own and the item shows it, so a new
  // figure there re-makes nothing (the display writing the measured block
  // into the item once made the first preset load stop the output for a
  // moment while the device was re-made).
  bool latencyChanged() const {
    return latencyMode.changed() || (latencyMode.requested != 0 && latencyFrames.changed());
  }
  SCDevice* device = nullptr;
  bool valid = true;
  bool rateMismatch = false;
  bool blockMismatch = false;
  uint8_t formatPending = 0;
  ConverterParams converterParams;
  RateTrackerPtr converter;              // created when the target first binds a device
  std::atomic<int32_t> deviceBlock{0};   // the device's largestBlockSeen
  std::atomic<int32_t> settledBlock{0};  // the same once settled, else 0
  std::atomic<uint8_t> blockSizesChanged{0};
  // The bound device's clock ratio as last seen. The overseer, the device's
  // own thread and the processing thread store it, the rate followers read
  // it: through these two only.
  double deviceClockRatio = 1.0;
  double loadClockRatio() const {
    return std::atomic_ref<double>(const_cast<double&>(deviceClockRatio))
        .load(std::memory_order_relaxed);
  }
  void storeClockRatio(double ratio) {
    std::atomic_ref<double>(deviceClockRatio).store(ratio, std::memory_order_relaxed);
  }
  char deviceText[kTargetTextBytes] = {};
  char errorText[kTargetTextBytes] = {};
  char bufferStatusText[kTargetTextBytes] = {};
  // The text last written to the program's log for this target (the
  // overseer's own: it reports each new one once).
  char reportedText[kTargetTextBytes] = {};
  uint8_t changed = 0;
  // Configuration handshake with the overseer.
  std::atomic<int32_t> phase{kPhaseIdle};
  int64_t lastRequestNs = 0;
  bool bound = false;
  bool selected = false;
  std::atomic<uint8_t> deviceChanged{0};
  uint8_t streamingDevice = 0;
  uint8_t statusChanged = 0;
  uint8_t deviceOpenShown = 0;
  const char* deviceNameText = nullptr;
  int32_t furtherWord = 0;
  void* streamSettings = nullptr;
  DeviceConfig* config = nullptr;  // the record that last addressed the target
};

// Reads up to two device input channels from the device's input ring.
class InputTarget : public IoTarget {
 public:
  InputTarget() { input = true; }
  ~InputTarget() override;

  void updateDevice(DeviceConfig& config) override;
  bool channelsChanged() const override { return left.changed() || right.changed(); }
  void attach() override;
  void detach() override;
  void configureConverter() override;
  bool validateChannels() override;
  void reset() override;
  void clearSelection() override;
  // Read positions -1, counts 0, take the write position at the next advance.
  void resetReadState();

  WatchedValue<int32_t> left{-1, -1};  // applied: claimed device channel
  WatchedValue<int32_t> right{-1, -1};
  float gains[2] = {1.0f, 1.0f};
  // Read state in the device's input ring; the ring's writer updates the
  // copies and the resync flag, the processing loop the read positions.
  std::atomic<int32_t> readPos{-1};
  std::atomic<int32_t> readPos2{-1};
  int32_t startIndex = 0;
  std::atomic<int32_t> ringSize{0};
  std::atomic<int32_t> writeCopy{0};
  std::atomic<int32_t> lastAdvance{0};
  int32_t available = -1;
  int32_t pending1 = 0;
  int32_t pending2 = 0;
  bool consumed1 = false;
  bool consumed2 = false;
  std::atomic<bool> resync{false};
  // Time-based backlog estimate of a target without a running device.
  int64_t estimateStampNs = 0;
  double estimateSeconds = 0.0;
  double estimateReference = 0.0;
  bool estimateRestart = true;
  // Backup-input state of a target configured as backup input.
  std::unique_ptr<InputBackup> backup;
  bool mono = false;         // the record folds the two channels to one
  int32_t framesToTake = 0;  // device frames the current chunk takes
  uint8_t statusBits = 0;    // set by the chunk step
};

// One of the two output buffers of an output target: per device channel a
// sample ring the collect threads fill and the device drains.
struct OutputBuffer {
  OutputBuffer();
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  // Read index 0, write index F, no fill state, readout or flags.
  void clearDelivery();

  int32_t length = 0;         // L, frames
  float seconds = 0.0f;       // T it was built for
  int32_t fillThreshold = 0;  // F, frames
  std::atomic<int32_t> readIndex{0};
  std::atomic<int32_t> writeIndex{0};
  std::atomic<uint8_t> readoutValid{0};
  std::atomic<int32_t> readout{0};
  int32_t fillState = 0;  // -1 ran empty, 0 normal, 1 over its limit
  float* samples[kMaxDeviceChannels] = {};
  int32_t sampleCapacity[kMaxDeviceChannels] = {};
  uint8_t* flags[kMaxDeviceChannels] = {};
  int32_t flagCapacity[kMaxDeviceChannels] = {};
  uint8_t samplesTooSmall[kMaxDeviceChannels] = {};
  uint8_t samplesGivenAway[kMaxDeviceChannels] = {};
  uint8_t flagsTooSmall[kMaxDeviceChannels] = {};
  uint8_t flagsGivenAway[kMaxDeviceChannels] = {};
  uint8_t channelEnabled[kMaxDeviceChannels] = {};
  sem_t semaphore;
  std::atomic<bool> data{false};
  std::atomic<bool> active{false};
};

// Maps device output channels to processing channels and fills its output
// buffers, from which the device's delivery thread takes its blocks.
class OutputTarget : public IoTarget {
 public:
  OutputTarget();
  ~OutputTarget() override;

  void updateDevice(DeviceConfig& config) override;
  bool isChanged() const override { return rebuildPending || bufferSeconds.changed(); }
  bool channelsChanged() const override;
  void attach() override;
  void detach() override;
  void configureConverter() override;
  bool validateChannels() override;
  void reset() override;
  void clearSelection() override;
  void restartFadeIn();

  // Fill of the buffer in use (seconds); false when no channel is selected.
  bool measureFill(float* bufferSeconds, float* fillSeconds);
  // Fill as a level 0..1 with the device's status code.
  void fillReport(float* level, int32_t* code);

  OutputBuffer& current() {
    return buffers[currentBuffer.load(std::memory_order_acquire) == 0 ? 0 : 1];
  }
  int32_t outputGroupIndex() const;

  WatchedValue<int32_t> selections[kMaxDeviceChannels];  // processing channel, -1 none
  float gains[kMaxDeviceChannels];
  WatchedValue<float> bufferSeconds{0.0f, 0.1f};  // negative: clock following off
  bool rebuildPending = false;
  float fadeGain = 0.0f;
  float fadeStep = 0.0f;
  OutputBuffer buffers[2];
  std::atomic<int32_t> currentBuffer{1};
  float* compositeBuffer = nullptr;  // FM output only: the delay line
  // FM output channel delay.
  bool delayEnabled = false;
  int32_t delayChannel = 0;
  int32_t delayFrames = 0;
  bool delayInvert = false;
  int32_t delayPos = 0;
  bool conflict = false;
  std::atomic<bool> servedThisBlock{false};
  // Overflow watch.
  bool overflowWatch = false;
  float watchLow = 0.0f;
  float watchHigh = 2.0f;
  float episodeSeconds = 0.0f;
  bool episodeLow = false;
  bool episodeHigh = false;
  bool lastEpisodeLow = false;
  bool lastEpisodeHigh = false;
  // Rings of the buffer given up at the last switch wait for the device's
  // delivery thread to finish a block (its count when the switch happened).
  bool releasePending = false;
  uint32_t releaseStamp = 0;
};

// The common part of the seven groups.
class IoGroup {
 public:
  IoGroup(InstanceIo* io, int32_t index, bool input);
  virtual ~IoGroup() = default;
  IoGroup(const IoGroup&) = delete;
  IoGroup& operator=(const IoGroup&) = delete;

  // Whether the group takes part in clock following.
  virtual bool followsClock() const = 0;
  virtual const char* name() const = 0;
  // Acknowledges finished phases; true when a target's in-use flag changed
  // or its device changed.
  bool acknowledgePhases();

  InstanceIo* io;
  IoTarget* targets[kTargetsPerGroup] = {};
  int32_t kindIndex;  // input 0..3, output index + 4
  WatchedValue<bool> anyInUse;
  int32_t index;
  bool input;
};

class InputGroup : public IoGroup {
 public:
  InputGroup(InstanceIo* io, int32_t index);
  bool followsClock() const override { return true; }
  const char* name() const override;
  InputTarget* target(int32_t slot) { return &slots[slot]; }

  InputTarget slots[kTargetsPerGroup];
};

class OutputGroup : public IoGroup {
 public:
  OutputGroup(InstanceIo* io, int32_t index);
  bool followsClock() const override { return index == kNormalOutput; }
  const char* name() const override;
  OutputTarget* target(int32_t slot) { return &slots[slot]; }
  // Picks the output whose device clock the instance follows.
  void selectClockReference(ClockSelection& selection);

  OutputTarget slots[kTargetsPerGroup];
};

// The rate and block checks of a target binding to a device; false with the
// target's text set when they fail.
bool checkDeviceCompatibility(SCDevice* device, IoTarget* target);

// An input target's ring fill as a level for the meters and the device status code.
// Visits the seven groups of an instance, inputs first.
template <typename Visit>
void forEachGroup(InstanceIo& io, Visit visit) {
  for (int32_t g = 0; g < kInputGroupCount; ++g) {
    if (io.inputGroup(g) != nullptr) visit(*static_cast<IoGroup*>(io.inputGroup(g)));
  }
  for (int32_t g = 0; g < kOutputGroupCount; ++g) {
    if (io.outputGroup(g) != nullptr) visit(*static_cast<IoGroup*>(io.outputGroup(g)));
  }
}

// Visits every target of the seven groups in group and slot order.
template <typename Visit>
void forEachTarget(InstanceIo& io, Visit visit) {
  forEachGroup(io, [&visit](IoGroup& group) {
    for (IoTarget* target : group.targets) {
      if (target != nullptr) visit(*target);
    }
  });
}

// Builds and frees the seven groups of an instance's I/O record.
void buildIoGroups(InstanceIo& io);
void destroyIoGroups(InstanceIo& io);

// The input target the second input record and the meters address for an
// output-routing value; null for a value outside 0..5.
InputTarget* routedInputTarget(InstanceIo& io, int32_t outputRouting);

bool getOutputTargetBuffer(InstanceIo& io, int32_t outputRouting, int32_t index, float* fill,
                           int32_t* code);
bool takeIoChangedFlag(InstanceIo& io);

// The frames every input target of the instance can deliver now (monotonic
// clock `nowNs` for the time-based estimate of a target without a device).
int32_t availableInputFrames(InstanceIo& io, int64_t nowNs);
// Whether `target` stands for its group on the clock: the group's first
// target while no target of the group delivers, so that its estimate, not
// a device, sets how many frames the group gives.
bool runsOnTheClock(const InputGroup& group, const InputTarget& target);
// A chunk of `frames` taken from a target that runs on the clock: those
// frames are off its estimate, which then counts only the time not yet
// delivered.
void creditClockEstimate(InputTarget& target, int32_t frames);

// Readiness test with the start alignment, and the block read of one device
// output channel: B samples into `out` (zeros when nothing is ready).
bool outputTargetReady(SCDevice* device, OutputTarget* target, int32_t channel);
bool readOutputBlock(SCDevice* device, int32_t channel, float* out, int32_t stride, int32_t frames);

// Classifies a raw fill d of a ring of `length` frames with threshold F:
// the fill in 0..2F; updates the fill state.
int32_t classifyFill(int32_t d, int32_t length, int32_t threshold, int32_t* fillState);

// Restarts a sound card whose output buffer stays outside the watch limits.
void restartAfterOverflow(OutputGroup& group, float elapsedSeconds);

}  // namespace quillon
