#pragma once

#include <cstdint>

#include "audio_io/device.h"
#include "audio_io/rate_follow.h"
#include "audio_io/streaming/stream_settings.h"

namespace quillon {

class CommonBase;

inline constexpr int32_t kDeviceConfigCount = 13;
inline constexpr int32_t kNoChannel = -9999;  // a selector value that selects nothing
inline constexpr int32_t kChoiceTextBytes = 257;
inline constexpr int32_t kFfmpegCommandBytes = 4097;
inline constexpr int32_t kFfmpegTextBytes = 256;

// Device selections of the I/O records that name no sound card.
enum DeviceSelection : int32_t {
  kSelectNone = -1,
  kSelectNoneAlt = -9999,
  kSelectNoDeviceZero = -200000,
  kSelectNetworkInputLast = -200001,   // -300000 .. -200001
  kSelectNetworkOutputLast = -300001,  // -400000 .. -300001
  kSelectStreamingLast = -400001,      // -500000 .. -400001
  kSelectStreamUrl = -600000,
  kSelectPlugin = -700000,
  kSelectFfmpeg = -800000,
};

// One entry of a channel choice list the I/O pages show.
struct ChannelChoice {
  WatchedValue<int32_t> value{kNoChannel, kNoChannel};
  uint8_t flag = 1;
  char key[kChoiceTextBytes] = {};
  char label[kChoiceTextBytes] = {};
};

template <int32_t Capacity>
struct ChannelChoiceList {
  ChannelChoice entries[Capacity];
  int32_t count = 0;
  static constexpr int32_t capacity = Capacity;
};

// Mapping of one set of channels to another with a gain per entry.
template <int32_t Size>
struct ChannelMap {
  int32_t channel[Size];
  float gain[Size];
};

// The settings of one device choice of the I/O pages: which device, which
// channels, and the per-kind settings the factory and the targets read.
struct DeviceConfig {
  // Set on the two input records (indexes 2 and 3).
  uint8_t isInput = 0;
  int32_t recordIndex = 0;  // 0..12, the target index of the factory
  CommonBase* instance = nullptr;

  // Device choice and the stream values the factory compares.
  WatchedValue<int32_t> deviceSelection{kSelectNone, kSelectNone};
  WatchedValue<int32_t> sampleRate{44100, 44100};  // Hz the target asks for
  WatchedValue<int32_t> latencyMode{0, 0};
  WatchedValue<int32_t> latencyFrames{0, 0};
  // Numeric start values of the I/O pages (network port, stream rate in kHz,
  // buffer length in seconds, bitrate in kbit/s, packet time in ms).
  WatchedValue<int32_t> networkPort{5001, 5001};
  WatchedValue<int32_t> streamRateKhz{48, 48};
  WatchedValue<float> bufferSecondsChoice{0.1f, 0.1f};
  WatchedValue<int32_t> streamBitrateKbps{192, 192};
  WatchedValue<int32_t> packetMs{1, 1};

  uint8_t ioEnabled = 0;
  // The record is offered on the I/O pages (the model decides which are).
  uint8_t secondEnable = 0;
  // Shown states of the pages: channels overridden, link list, SCA permitted.
  uint8_t channelOverride = 0;
  uint8_t linkList = 0;
  uint8_t scaPermission = 0;
  uint8_t limitToStereo = 0;
  uint8_t reportedStereoLimit = 0;  // written by the factory
  int32_t offeredChannels = 0;      // written by the factory
  int32_t largestDeviceBlock = 0;   // written by the factory
  int32_t furtherWord = 0;          // copied into the target by the factory

  char clientName[64] = {};
  char deviceName[kFfmpegTextBytes] = {};
  // The stored name of the chosen sound card while the card library's list
  // lacks it (another program held it, or it was not up, when the list was
  // made); empty otherwise. The rescan looks for it by this name.
  char wantedCard[kChoiceTextBytes] = {};

  // Device-channel choices of the selectors, processing-channel choices and
  // the two channel maps.
  ChannelChoiceList<kMaxDeviceChannels> deviceChannels;
  ChannelChoiceList<3> processingChannels;
  ChannelMap<2> processingMap{{0, 1}, {1.0f, 1.0f}};
  // Per device channel the processing channel it carries (-1 none).
  ChannelMap<kMaxDeviceChannels> deviceMap;
  ChannelMap<kMaxDeviceChannels> deviceMap2;
  int32_t deviceChannelCount = -1;     // until a device reports it
  int32_t processingChannelCount = 0;  // when the names were last built
  char sourceText[64] = {};
  // Labels and visibility of the channel selectors, set for the bound device.
  char selectorLabel[kMaxDeviceChannels][32] = {};
  uint8_t selectorHidden[kMaxDeviceChannels] = {};

  // Start values of the record's page items that the device layer itself
  // does not read (the pages keep them with the record): the default rate
  // (Hz) with its flag, then 320, 2 and 192; and the floats 1.0 and 0.1.
  int32_t pageIntegerStarts[5] = {44100, 1, 320, 2, 192};
  float pageFloatStarts[2] = {1.0f, 0.1f};

  // Input: gains and backup-input role.
  float commonGain = 1.0f;
  float leftGain = 1.0f;
  float rightGain = 1.0f;
  int32_t inputRole = 0;         // 2 or 5: backup input (5: role flag set)
  float backupThreshold = 0.0f;  // full scale 1.0
  float backupFadeIn = 2.0f;
  float backupFadeOut = 0.25f;
  float backupMinSilence = 65.0f;
  uint8_t mono = 0;  // the two input channels are folded to one

  // Output: buffer length (seconds) and the overflow watch.
  float bufferSecondsBase = 0.1f;
  float bufferSecondsOverride = 0.0f;
  uint8_t bufferOverride = 0;
  float effectiveBufferSeconds = 0.1f;
  uint8_t bufferLengthChanged = 0;
  // FM output: the FM path delivers the composite (one channel) rather than
  // the processed stereo programme; set with the record's rate.
  uint8_t fmComposite = 0;
  // FM output: one channel delayed (and inverted) against the other.
  uint8_t delayEnabled = 0;
  int32_t delayChannel = 0;
  int32_t delayFrames = 0;
  uint8_t delayInvert = 0;
  uint8_t overflowWatch = 0;
  float watchLow = 0.0f;  // multiples of the fill threshold, 0..2
  float watchHigh = 2.0f;

  // FFmpeg.
  uint8_t useFullCommand = 0;
  uint8_t linked = 0;
  int32_t codecIndex = 0;
  int32_t bitrateKbps = 192;
  int32_t linkedLatency = 0;
  char ffmpegPath[kFfmpegTextBytes] = {};
  char inputAddress[kFfmpegTextBytes] = {};
  char outputTarget[kFfmpegTextBytes] = {};
  char command[kFfmpegCommandBytes] = {};
  char statusText[258] = {};  // the FFmpeg device's last status line

  // AES67/Livewire (the stream number is `networkPort`): interface address
  // (host byte order, 0 = any), address scheme 0..3, second group byte,
  // "x.y" group text, frames per packet (sender) and late allowance in
  // seconds (receiver).
  uint32_t aes67Interface = 0;
  int32_t aes67Scheme = 1;
  int32_t aes67GroupByte = 192;
  char aes67GroupText[8] = {};
  int32_t aes67FramesPerPacket = 48;
  double aes67LateAllowance = 0.01;
  char aes67Name[64] = {};  // the sender's session name in its SDP text (empty: the default)

  // Streaming outputs (records 5..12): server, login and encoding.
  StreamSettings stream;

  // The rate-follow settings the record's target takes.
  ConverterParams converterParams;

  // Commits the record's pending edits (buffer length, watched values).
  void commitEdits();
};

// An instance's I/O settings: one record per device choice of the I/O pages.
struct IoConfiguration {
  DeviceConfig records[kDeviceConfigCount];
  // What every stream of the instance shares: description, certificates, ID tags.
  StreamSharedSettings streamShared;
};

// Fills one record with the values a new instance starts from.
void setDefaultIoConfig(DeviceConfig& record);

// The target kind and index a record addresses.
int32_t ioTargetKind(int32_t targetIndex);
int32_t ioTargetSubIndex(int32_t targetIndex);

struct InstanceIo;

// The processing object's side of the configuration pass, filled by the wiring.
struct IoConfigurationHooks {
  // Sets the processing object's I/O-changed flag.
  void (*markIoChanged)(InstanceIo& io) = nullptr;
  // Copies the processing object's values the main input record takes over.
  void (*takeMainInput)(InstanceIo& io, DeviceConfig& record) = nullptr;
  // Creates the low-latency collect thread and primes its path when missing.
  void (*startLowLatencyPath)(InstanceIo& io) = nullptr;
};
extern IoConfigurationHooks ioConfigurationHooks;
// Fills the hooks with the processing object's side (processing_side.cpp):
// the I/O-changed flag and the main input's level correction. The
// low-latency path is made with the instance whenever the program offers
// its output and primed at start-up (primeLowLatencyPath), so the third
// hook has nothing left to do and stays empty.
void installIoConfigurationHooks();

struct InstanceRuntime;
// Pushes silent frames through the low-latency path before any audio
// arrives, so that its output starts with its buffers filled: 256 per
// processing thread of the path (none without threads), one frame at a
// time at the instance's rate, the path's geometry derived at the first.
// Runs at start-up before the sound-card loop feeds the path. Answers the
// frames pushed.
int32_t primeLowLatencyPath(InstanceRuntime& runtime);

// One configuration pass of an instance: acknowledges finished device work,
// pushes the records into the targets when nothing is pending, hands changed
// targets to the overseer and validates settled ones.
void applyIoConfiguration(InstanceIo& io, bool latencyChanged);

}  // namespace quillon
