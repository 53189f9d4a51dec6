#include "params/services/io_device_layer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "audio_io/device_manager.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/whole_number.h"
#include "params/services/io_stream_bindings.h"
#include "params/tree/param_ids.h"
#include "processing/chain/clip_support_wiring.h"
#include "processing/output/composite_controls.h"
#include "processing/processing_instance.h"
#include "runtime/common_base.h"
#include "runtime/process_flags.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

// Where an item's setting lives in its I/O record.
enum class Field : uint8_t {
  Selection,
  Enabled,
  LimitStereo,
  ChannelCount,  // the input's channel rows: one row folds to mono
  InputChannel0,
  InputChannel1,
  LatencyMode,
  LatencyFrames,
  FullCommand,
  Command,
  InputAddress,
  OutputTarget,
  FfmpegBinary,  // every record's copy
  Volume,
  SecondVolumeSeparate,
  SecondVolume,
  BufferSeconds,
  Codec,
  Bitrate,
  InputRole,
  BackupThreshold,
  BackupMinSilence,
  Gain,
  NetworkPort,
  OverflowWatch,
  WatchLow,
  WatchHigh,
  DelayOn,
  DelayChannel,
  DelayInvert,
  DelayFrames,
  FollowMode,
  // The clock following's settings (ConverterParams): the relative
  // adjustment is the least correction the loop keeps (a_min), the turbo
  // the loop gain's scale right after a reset (when a device opens), the
  // maximum change the correction factor's limit, the quality the tap
  // count and the extra delay (seconds) the fill the loop holds on top of
  // the buffer (the reference value).
  FollowSpeed,
  FollowTurbo,
  FollowMaxChange,
  FollowQuality,
  FollowExtraDelay,
  // AES67/Livewire: the group's second byte (scheme 0), the receiver's
  // jitter allowance (seconds), the sender's frames per packet and the
  // stream's name in its SDP description.
  Aes67GroupByte,
  Aes67LateAllowance,
  Aes67FramesPerPacket,
  Aes67Name,
  Aes67GroupText,  // "x.y" of 239.69.x.y (the pages' IP-style port)
  Aes67Interface,  // the NIC choice: an IPv4 address in host byte order, 0 any
};

struct Binding {
  int32_t id;
  int32_t record;  // -1: every record
  Field field;
};

constexpr Binding kBindings[] = {
    {PARAM_ANY_FFMPEG_BINARY, -1, Field::FfmpegBinary},
    // Input 1.
    {NOSAVEPARAM_INPUT1_Device, kIoInput1, Field::Selection},
    {ID_INPUT_TREAT_AS_STEREO, kIoInput1, Field::LimitStereo},
    {ID_INPUTCHANNELS_LISTMANAGER, kIoInput1, Field::ChannelCount},
    {PARAM_AsioInput1_1, kIoInput1, Field::InputChannel0},
    {PARAM_AsioInput1_1 + 1, kIoInput1, Field::InputChannel1},
    {PARAM_INPUT1_Overrule_default_blocksize, kIoInput1, Field::LatencyMode},
    {PARAM_INPUT1_Blocksize_samples, kIoInput1, Field::LatencyFrames},
    {PARAM_Input1_FFMPEG_USE_CMD, kIoInput1, Field::FullCommand},
    {PARAM_INPUT1_FFMPEG_CMD, kIoInput1, Field::Command},
    {PARAM_INPUT1_URL, kIoInput1, Field::InputAddress},
    {PARAM_Input1_LiveWire_Port, kIoInput1, Field::NetworkPort},
    {PARAM_sample_rate_follow_enabled, kIoInput1, Field::FollowMode},
    {PARAM_sample_rate_follow_speed, kIoInput1, Field::FollowSpeed},
    {PARAM_sample_rate_follow_turbo, kIoInput1, Field::FollowTurbo},
    {PARAM_sample_rate_follow_maxchange, kIoInput1, Field::FollowMaxChange},
    {PARAM_sample_rate_follow_resample_quality, kIoInput1, Field::FollowQuality},
    {PARAM_sample_rate_follow_extraoffset, kIoInput1, Field::FollowExtraDelay},
    {PARAM_Input1_LiveWire_SubIP, kIoInput1, Field::Aes67GroupByte},
    {PARAM_Input1_LiveWire_MaxDelay, kIoInput1, Field::Aes67LateAllowance},
    {PARAM_Input1_Dante_Port, kIoInput1, Field::Aes67GroupText},
    {PARAM_Input1_LiveWIre_NIC, kIoInput1, Field::Aes67Interface},
    // Input 2.
    {PARAM_INPUT2_Enabled, kIoInput2, Field::Enabled},
    {ID_INPUT2_TREAT_AS_STEREO, kIoInput2, Field::LimitStereo},
    {ID_INPUT2CHANNELS_LISTMANAGER, kIoInput2, Field::ChannelCount},
    {PARAM_AsioInput2_1, kIoInput2, Field::InputChannel0},
    {PARAM_AsioInput2_1 + 1, kIoInput2, Field::InputChannel1},
    {NOSAVEPARAM_INPUT2_Device, kIoInput2, Field::Selection},
    {PARAM_Input2_FFMPEG_USE_CMD, kIoInput2, Field::FullCommand},
    {PARAM_INPUT2_FFMPEG_CMD, kIoInput2, Field::Command},
    {PARAM_INPUT2_Mode, kIoInput2, Field::InputRole},
    {PARAM_INPUT2_AddToInput1_AsBackup_Level, kIoInput2, Field::BackupThreshold},
    {PARAM_INPUT2_AddToInput1_AsBackup_Time, kIoInput2, Field::BackupMinSilence},
    {PARAM_INPUT2_Overrule_default_blocksize, kIoInput2, Field::LatencyMode},
    {PARAM_INPUT2_Blocksize_samples, kIoInput2, Field::LatencyFrames},
    {PARAM_INPUT2_URL, kIoInput2, Field::InputAddress},
    {PARAM_Input2_LiveWire_Port, kIoInput2, Field::NetworkPort},
    {PARAM_Input2_LiveWire_SubIP, kIoInput2, Field::Aes67GroupByte},
    {PARAM_Input2_LiveWire_MaxDelay, kIoInput2, Field::Aes67LateAllowance},
    {PARAM_Input2_Dante_Port, kIoInput2, Field::Aes67GroupText},
    {PARAM_Input2_LiveWIre_NIC, kIoInput2, Field::Aes67Interface},
    {PARAM_INPUT2_Gain, kIoInput2, Field::Gain},
    {PARAM_input2_sample_rate_follow_enabled, kIoInput2, Field::FollowMode},
    {PARAM_input2_sample_rate_follow_speed, kIoInput2, Field::FollowSpeed},
    {PARAM_input2_sample_rate_follow_resample_quality, kIoInput2, Field::FollowQuality},
    // HD output.
    {ID_NORMALOUTPUT_TREAT_AS_STEREO, kIoHdOutput, Field::LimitStereo},
    {PARAM_NORMALOUTPUT_Enabled, kIoHdOutput, Field::Enabled},
    {NOSAVEPARAM_NORMALOUTPUT_Device, kIoHdOutput, Field::Selection},
    {PARAM_NORMALOUTPUT_Overrule_default_blocksize, kIoHdOutput, Field::LatencyMode},
    {PARAM_NORMALOUTPUT_Blocksize_samples, kIoHdOutput, Field::LatencyFrames},
    {PARAM_NORMALOUTPUT_Volume, kIoHdOutput, Field::Volume},
    {PARAM_NORMALOUTPUT_FFMPEG_USE_CMD, kIoHdOutput, Field::FullCommand},
    {PARAM_NORMALOUTPUT_FFMPEG_CMD, kIoHdOutput, Field::Command},
    {PARAM_NORMALOUTPUT_URL, kIoHdOutput, Field::OutputTarget},
    {PARAM_NORMALOUTPUT_CODEC, kIoHdOutput, Field::Codec},
    {PARAM_NORMALOUTPUT_BITRATE, kIoHdOutput, Field::Bitrate},
    {PARAM_NORMALOUTPUT_BufferSize, kIoHdOutput, Field::BufferSeconds},
    {PARAM_Output1_LiveWire_Port, kIoHdOutput, Field::NetworkPort},
    {PARAM_Output1_LiveWire_SubIP, kIoHdOutput, Field::Aes67GroupByte},
    {PARAM_Output1_AES67_blocksize_samples, kIoHdOutput, Field::Aes67FramesPerPacket},
    {PARAM_Output1_LiveWire_Name, kIoHdOutput, Field::Aes67Name},
    {PARAM_Output1_Dante_Port, kIoHdOutput, Field::Aes67GroupText},
    {PARAM_Output1_LiveWIre_NIC, kIoHdOutput, Field::Aes67Interface},
    {PARAM_NORMALOUTPUT_AutoRestart, kIoHdOutput, Field::OverflowWatch},
    {PARAM_NORMALOUTPUT_AutoRestart_Below, kIoHdOutput, Field::WatchLow},
    {PARAM_NORMALOUTPUT_AutoRestart_Above, kIoHdOutput, Field::WatchHigh},
    {PARAM_sample_rate_follow_enabled2_NORMAL, kIoHdOutput, Field::FollowMode},
    {PARAM_sample_rate_follow_speed_NORMAL, kIoHdOutput, Field::FollowSpeed},
    {PARAM_sample_rate_follow_turbo_NORMAL, kIoHdOutput, Field::FollowTurbo},
    {PARAM_sample_rate_follow_maxchange_NORMAL, kIoHdOutput, Field::FollowMaxChange},
    {PARAM_sample_rate_follow_resample_quality_NORMAL, kIoHdOutput, Field::FollowQuality},
    {PARAM_sample_rate_follow_extraoffset_NORMAL, kIoHdOutput, Field::FollowExtraDelay},
    // FM output.
    {ID_FMOUTPUT_TREAT_AS_STEREO, kIoFmOutput, Field::LimitStereo},
    {PARAM_DSO_Enabled, kIoFmOutput, Field::Enabled},
    {NOSAVEPARAM_DSO_Device, kIoFmOutput, Field::Selection},
    {PARAM_DSO_Overrule_default_blocksize, kIoFmOutput, Field::LatencyMode},
    {PARAM_DSO_Blocksize_samples, kIoFmOutput, Field::LatencyFrames},
    {PARAM_DSO_Volume, kIoFmOutput, Field::Volume},
    {PARAM_DSO_Volume2_Separate, kIoFmOutput, Field::SecondVolumeSeparate},
    {PARAM_DSO_Volume2, kIoFmOutput, Field::SecondVolume},
    {PARAM_DSO_BufferSize, kIoFmOutput, Field::BufferSeconds},
    {PARAM_FMOutput1_LiveWire_Port, kIoFmOutput, Field::NetworkPort},
    {PARAM_FMOutput1_LiveWire_SubIP, kIoFmOutput, Field::Aes67GroupByte},
    {PARAM_FMOutput1_AES67_blocksize_samples, kIoFmOutput, Field::Aes67FramesPerPacket},
    {PARAM_FMOutput1_LiveWire_Name, kIoFmOutput, Field::Aes67Name},
    {PARAM_FMOutput1_Dante_Port, kIoFmOutput, Field::Aes67GroupText},
    {PARAM_FMOutput1_LiveWIre_NIC, kIoFmOutput, Field::Aes67Interface},
    {PARAM_fm_mpx12_sync_on, kIoFmOutput, Field::DelayOn},
    {PARAM_fm_mpx12_sync_channel, kIoFmOutput, Field::DelayChannel},
    {PARAM_fm_mpx12_invert, kIoFmOutput, Field::DelayInvert},
    {PARAM_fm_mpx12_sync_delay, kIoFmOutput, Field::DelayFrames},
    {PARAM_FMOUTPUT_AutoRestart, kIoFmOutput, Field::OverflowWatch},
    {PARAM_FMOUTPUT_AutoRestart_Below, kIoFmOutput, Field::WatchLow},
    {PARAM_FMOUTPUT_AutoRestart_Above, kIoFmOutput, Field::WatchHigh},
    // Low-latency (monitoring) output.
    {PARAM_LQLL_Enabled, kIoLqllOutput, Field::Enabled},
    {ID_LQLLOUTPUT_TREAT_AS_STEREO, kIoLqllOutput, Field::LimitStereo},
    {NOSAVEPARAM_LQLLOUTPUT_Device, kIoLqllOutput, Field::Selection},
    {PARAM_LQLL_Volume, kIoLqllOutput, Field::Volume},
    {PARAM_LQLL_BufferSize, kIoLqllOutput, Field::BufferSeconds},
    {PARAM_OUTPUT_LQLL_Overrule_default_blocksize, kIoLqllOutput, Field::LatencyMode},
    {PARAM_OUTPUT_LQLL_Blocksize_samples, kIoLqllOutput, Field::LatencyFrames},
};

const Binding* deviceBindingOf(int32_t id) {
  for (const Binding& b : kBindings) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

bool isTextField(Field f) {
  return f == Field::Command || f == Field::InputAddress || f == Field::OutputTarget ||
         f == Field::FfmpegBinary || f == Field::Aes67Name || f == Field::Aes67GroupText;
}

// The text field of a record, with its size.
char* deviceTextField(DeviceConfig& r, Field f, size_t& size) {
  switch (f) {
    case Field::Command:
      size = sizeof r.command;
      return r.command;
    case Field::InputAddress:
      size = sizeof r.inputAddress;
      return r.inputAddress;
    case Field::OutputTarget:
      size = sizeof r.outputTarget;
      return r.outputTarget;
    case Field::FfmpegBinary:
      size = sizeof r.ffmpegPath;
      return r.ffmpegPath;
    case Field::Aes67Name:
      size = sizeof r.aes67Name;
      return r.aes67Name;
    case Field::Aes67GroupText:
      size = sizeof r.aes67GroupText;
      return r.aes67GroupText;
    default:
      size = 0;
      return nullptr;
  }
}

uint8_t byteOf(double v) { return v != 0 ? 1 : 0; }

// A channel choice outside the device's channels selects none.
int32_t channelChoice(double v) {
  int32_t c = whole(v);
  return c >= 0 && c < kMaxDeviceChannels ? c : -1;
}

// The four output records whose gains follow a volume item, by record.
int32_t volumeSlot(int32_t record) {
  switch (record) {
    case kIoFmOutput:
      return 0;
    case kIoLqllOutput:
      return 1;
    case kIoHdOutput:
      return 2;
    default:
      return 3;
  }
}

// The target a meter's device slot names: slots 0..12 are the records'
// indexes (0 FM output, 1 low-latency output, 2 input, 3 second input,
// 4 HD output, 5..12 the streams).
constexpr int32_t kStatusSlots = kDeviceConfigCount;

// A device's status text: the "title changed" byte and a title of up to 256
// characters with its end.
constexpr int32_t kDeviceTitleBytes = 258;

// The device manager's device mutex, for the pages' reads of targets and
// devices (the overseer binds targets and deletes idle devices under it; the
// pages do without the figures rather than wait long) and for the items'
// writes into the records, which the configuration step reads under it.
// A record is written only under it, so the step never reads one half
// written: without it in time the write is not made and the item's value
// is handed over again by the next pass (the items' values and texts are
// kept as not taken, the channel tables as pending, and the rate, pairing
// and copied follow settings are set again by every pass). The waits stay
// short: the passes hold their own lock meanwhile, which the configuration
// step may want under this one.
constexpr int32_t kRecordWriteMs = 100;

class DeviceLock {
 public:
  // Waits up to ms.
  explicit DeviceLock(SCDeviceManager& m, int32_t ms = 100)
      : mutex(&m.deviceMutex), held(mutex_lock_ms(mutex, ms)) {}
  ~DeviceLock() {
    if (held) pthread_mutex_unlock(mutex);
  }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

  pthread_mutex_t* mutex;
  bool held;
};

}  // namespace

IoDeviceLayer::IoDeviceLayer(CommonBase& owner, SCDeviceManager* manager)
    : owner(owner), manager(manager) {}

// The first time the records are seen, the targets this program offers are
// marked so (the second enable byte): the inputs, the HD and FM outputs,
// the low-latency output where the edition has it, and the eight streams
// when the stream server library loaded at start-up.
IoConfiguration* IoDeviceLayer::records() {
  IoConfiguration* c = owner.ioConfiguration;
  if (c == nullptr || c == offered) return c;
  offered = c;
  for (int32_t k = 0; k < kDeviceConfigCount; ++k) {
    DeviceConfig& r = c->records[k];
    bool offer = k <= kIoHdOutput ? k != kIoLqllOutput || lowLatencyEnabled != 0
                                  : streamingLibrariesLoaded != 0;
    r.secondEnable = offer ? 1 : 0;
    // The record's place, in case whoever made the records left it out.
    r.recordIndex = k;
    r.isInput = k == kIoInput1 || k == kIoInput2 ? 1 : 0;
    if (r.instance == nullptr) r.instance = &owner;
  }
  return c;
}

SCDeviceManager& IoDeviceLayer::devices() const {
  return manager != nullptr ? *manager : deviceManagerInstance();
}

// The target a record last addressed: which one depends on the output
// routing for the second input, so it is found by its record.
IoTarget* IoDeviceLayer::targetOf(int32_t record) {
  IoConfiguration* c = records();
  InstanceIo* io = owner.instanceIo;
  if (c == nullptr || io == nullptr || record < 0 || record >= kDeviceConfigCount) return nullptr;
  IoTarget* found = nullptr;
  const DeviceConfig* wanted = &c->records[record];
  forEachTarget(*io, [&](IoTarget& t) {
    if (found == nullptr && t.config == wanted) found = &t;
  });
  return found;
}

namespace {

// An output's channel choice item: its record and device channel.
bool outputChannelOf(int32_t id, int32_t* record, int32_t* channel) {
  for (int32_t r : {kIoHdOutput, kIoFmOutput, kIoLqllOutput}) {
    const ChannelItems items = channelItems(r);
    int32_t c = -1;
    if (id >= items.first && id < items.first + 2) c = id - items.first;
    if (id >= items.third && id < items.third + items.count - 2) c = id - items.third + 2;
    if (c < 0) continue;
    *record = r;
    *channel = c;
    return true;
  }
  return false;
}

}  // namespace

bool IoDeviceLayer::heldValue(int32_t id, double& value) {
  // An output's channel choices start from the record's stored selection
  // of that channel (left to processing channel 0, right to 1), so a first
  // start without settings keeps the stereo image.
  if (int32_t record = 0, channel = 0; outputChannelOf(id, &record, &channel)) {
    IoConfiguration* c = records();
    if (c == nullptr) return false;
    value = c->records[record].deviceMap.channel[channel];
    return true;
  }
  const Binding* b = deviceBindingOf(id);
  IoConfiguration* c = records();
  if (c != nullptr && b == nullptr) return streamHeldValue(*c, id, value);
  if (b == nullptr || c == nullptr || isTextField(b->field) || b->record < 0) return false;
  DeviceConfig& r = c->records[b->record];
  switch (b->field) {
    case Field::Selection:
      value = r.deviceSelection.requested;
      return true;
    case Field::Enabled:
      value = r.ioEnabled;
      return true;
    case Field::LimitStereo:
      value = r.limitToStereo;
      return true;
    case Field::ChannelCount:
      value = r.mono ? 1 : 2;
      return true;
    case Field::InputChannel0:
    case Field::InputChannel1:
      value = r.deviceMap.channel[b->field == Field::InputChannel0 ? 0 : 1];
      return true;
    case Field::LatencyMode:
      value = r.latencyMode.requested;
      return true;
    case Field::LatencyFrames:
      value = r.latencyFrames.requested;
      return true;
    case Field::FullCommand:
      value = r.useFullCommand;
      return true;
    case Field::Codec:
      value = r.codecIndex;
      return true;
    case Field::Bitrate:
      value = r.bitrateKbps;
      return true;
    case Field::BufferSeconds:
      value = r.bufferSecondsBase;
      return true;
    case Field::NetworkPort:
      value = r.networkPort.requested;
      return true;
    case Field::Volume:
      value = volume[volumeSlot(b->record)];
      return true;
    case Field::SecondVolumeSeparate:
      value = separateSecond ? 1 : 0;
      return true;
    case Field::SecondVolume:
      value = secondVolume;
      return true;
    case Field::InputRole:
      value = r.inputRole;
      return true;
    case Field::BackupThreshold:
      value = r.backupThreshold;
      return true;
    case Field::BackupMinSilence:
      value = r.backupMinSilence;
      return true;
    case Field::Gain:
      value = r.commonGain;
      return true;
    case Field::OverflowWatch:
      value = r.overflowWatch;
      return true;
    case Field::WatchLow:
      value = r.watchLow;
      return true;
    case Field::WatchHigh:
      value = r.watchHigh;
      return true;
    case Field::DelayOn:
      value = r.delayEnabled;
      return true;
    case Field::DelayChannel:
      value = r.delayChannel;
      return true;
    case Field::DelayInvert:
      value = r.delayInvert;
      return true;
    case Field::DelayFrames:
      value = r.delayFrames;
      return true;
    case Field::FollowMode:
      value = r.converterParams.mode;
      return true;
    case Field::FollowSpeed:
      value = r.converterParams.minimumGain;
      return true;
    case Field::FollowTurbo:
      value = r.converterParams.gainScale;
      return true;
    case Field::FollowMaxChange:
      value = r.converterParams.factorLimit;
      return true;
    case Field::FollowQuality:
      value = r.converterParams.tapCount;
      return true;
    case Field::FollowExtraDelay:
      value = r.converterParams.referenceValue;
      return true;
    case Field::Aes67GroupByte:
      value = r.aes67GroupByte;
      return true;
    case Field::Aes67LateAllowance:
      value = r.aes67LateAllowance;
      return true;
    case Field::Aes67FramesPerPacket:
      value = r.aes67FramesPerPacket;
      return true;
    case Field::Aes67Interface:
      value = static_cast<int32_t>(r.aes67Interface);
      return true;
    default:
      return false;
  }
}

const char* IoDeviceLayer::heldText(int32_t id) {
  const Binding* b = deviceBindingOf(id);
  IoConfiguration* c = records();
  if (c != nullptr && b == nullptr) return streamHeldText(*c, id);
  if (b == nullptr || c == nullptr || !isTextField(b->field)) return nullptr;
  size_t size = 0;
  return deviceTextField(c->records[b->record < 0 ? kIoInput1 : b->record], b->field, size);
}

void IoDeviceLayer::applyVolumes(DeviceConfig& r, int32_t index) {
  const float main = volume[volumeSlot(index)];
  for (int32_t k = 0; k < kMaxDeviceChannels; ++k) r.deviceMap.gain[k] = main;
  if (index == kIoFmOutput && separateSecond) r.deviceMap.gain[1] = secondVolume;
}

bool IoDeviceLayer::applyValue(int32_t id, double value) {
  const Binding* b = deviceBindingOf(id);
  if (b == nullptr) {
    // A stream's item, or one kept by the services that the devices need not.
    IoConfiguration* c = records();
    if (c == nullptr) return false;
    DeviceLock lock(devices(), kRecordWriteMs);
    if (!lock.held) return false;
    streamApplyValue(*c, id, value);
    return true;
  }
  IoConfiguration* c = records();
  if (c == nullptr) return false;
  DeviceLock lock(devices(), kRecordWriteMs);
  if (!lock.held) return false;
  DeviceConfig& r = c->records[b->record];
  const auto f = static_cast<float>(value);
  switch (b->field) {
    case Field::Selection:
      r.deviceSelection.requested = whole(value);
      break;
    case Field::Enabled:
      r.ioEnabled = byteOf(value);
      break;
    case Field::LimitStereo:
      r.limitToStereo = byteOf(value);
      break;
    case Field::ChannelCount:
      r.mono = whole(value) == 1 ? 1 : 0;
      break;
    case Field::InputChannel0:
    case Field::InputChannel1:
      r.deviceMap.channel[b->field == Field::InputChannel0 ? 0 : 1] = channelChoice(value);
      break;
    case Field::LatencyMode:
      r.latencyMode.requested = whole(value);
      break;
    case Field::LatencyFrames:
      r.latencyFrames.requested = whole(value);
      break;
    case Field::FullCommand:
      r.useFullCommand = byteOf(value);
      break;
    case Field::Volume:
      volume[volumeSlot(b->record)] = f;
      applyVolumes(r, b->record);
      break;
    case Field::SecondVolumeSeparate:
      separateSecond = value != 0;
      applyVolumes(r, b->record);
      break;
    case Field::SecondVolume:
      secondVolume = f;
      applyVolumes(r, b->record);
      break;
    case Field::BufferSeconds:
      r.bufferSecondsBase = f;
      break;
    case Field::Codec:
      r.codecIndex = whole(value);
      break;
    case Field::Bitrate:
      r.bitrateKbps = whole(value);
      break;
    case Field::InputRole:
      // The second input's use picks its target (the routing) and, as
      // backup (2), its role.
      r.inputRole = whole(value);
      owner.outputRouting = whole(value);
      break;
    case Field::BackupThreshold:
      r.backupThreshold = f;
      break;
    case Field::BackupMinSilence:
      r.backupMinSilence = f;
      break;
    case Field::Gain:
      r.commonGain = f;
      break;
    case Field::NetworkPort:
      r.networkPort.requested = whole(value);
      break;
    case Field::OverflowWatch:
      r.overflowWatch = byteOf(value);
      break;
    case Field::WatchLow:
      r.watchLow = f;
      break;
    case Field::WatchHigh:
      r.watchHigh = f;
      break;
    case Field::DelayOn:
      r.delayEnabled = byteOf(value);
      break;
    case Field::DelayChannel:
      r.delayChannel = whole(value);
      break;
    case Field::DelayInvert:
      r.delayInvert = byteOf(value);
      break;
    case Field::DelayFrames:
      r.delayFrames = whole(value);
      break;
    case Field::FollowMode:
      // 0 automatic, 1 always, 2 never: the converter's own modes.
      r.converterParams.mode = whole(value);
      break;
    // The items' own ranges bound these; a change of the extra delay
    // restarts the tracker (its reference value changed).
    case Field::FollowSpeed:
      r.converterParams.minimumGain = std::clamp(f, 0.0f, 1.0f);
      break;
    case Field::FollowTurbo:
      r.converterParams.gainScale = std::clamp(f, 0.0f, 1.0f);
      break;
    case Field::FollowMaxChange:
      r.converterParams.factorLimit = std::clamp(f, 0.0f, 1.0f);
      break;
    case Field::FollowQuality:
      r.converterParams.tapCount = std::clamp(whole(value), 4, 32);
      break;
    case Field::FollowExtraDelay:
      r.converterParams.referenceValue = std::clamp(f, -1.0f, 1.0f);
      break;
    case Field::Aes67GroupByte:
      r.aes67GroupByte = std::clamp(whole(value), 0, 255);
      break;
    case Field::Aes67LateAllowance:
      r.aes67LateAllowance = std::clamp(value, 0.001, 1.0);
      break;
    case Field::Aes67FramesPerPacket:
      // Below one frame the sender's open refuses it; above 480 the
      // factory clamps it.
      r.aes67FramesPerPacket = whole(value);
      break;
    case Field::Aes67Interface:
      r.aes67Interface = static_cast<uint32_t>(whole(value));
      break;
    default:
      break;
  }
  return true;
}

bool IoDeviceLayer::applyText(int32_t id, const char* text) {
  const Binding* b = deviceBindingOf(id);
  if (b == nullptr) {
    IoConfiguration* c = records();
    if (c == nullptr) return false;
    DeviceLock lock(devices(), kRecordWriteMs);
    if (!lock.held) return false;
    streamApplyText(*c, id, text);
    return true;
  }
  if (b->field == Field::Selection) {
    // The name a device choice keeps for a card its list lacks.
    IoConfiguration* c = records();
    if (c == nullptr) return false;
    DeviceLock lock(devices(), kRecordWriteMs);
    if (!lock.held) return false;
    DeviceConfig& r = c->records[b->record];
    std::snprintf(r.wantedCard, sizeof r.wantedCard, "%s", text);
    return true;
  }
  if (!isTextField(b->field)) return true;
  IoConfiguration* c = records();
  if (c == nullptr) return false;
  DeviceLock lock(devices(), kRecordWriteMs);
  if (!lock.held) return false;
  for (int32_t k = 0; k < kDeviceConfigCount; ++k) {
    if (b->record >= 0 && k != b->record) continue;
    size_t size = 0;
    char* field = deviceTextField(c->records[k], b->field, size);
    std::snprintf(field, size, "%s", text);
  }
  return true;
}

bool IoDeviceLayer::applyChannelOverrides(int32_t target, const int32_t* table) {
  IoConfiguration* c = records();
  if (c == nullptr || target < 0 || target >= kDeviceConfigCount) return true;
  DeviceLock lock(devices(), kRecordWriteMs);
  if (!lock.held) return false;
  DeviceConfig& r = c->records[target];
  for (int32_t k = 0; k < kMaxDeviceChannels; ++k) {
    // A processing channel per device channel, -1 none; the targets check
    // it against the instance's channels.
    r.deviceMap.channel[k] = table[k] >= 0 && table[k] < kMaxDeviceChannels ? table[k] : -1;
  }
  return true;
}

// Every record asks its device for the path's rate: an input opened at
// another rate would set the path to that rate, and an output that does not
// follow the clock would play the path's samples at the wrong speed. The FM
// output carries the FM path's output, which is the composite at four times
// the processing rate while the composite is built (one channel), else the
// processed stereo programme at the input rate. Rates outside the choices'
// range are taken as unknown.
void IoDeviceLayer::applyInputRate(int32_t hz, bool fmComposite) {
  constexpr int32_t kLowestRate = 8000;
  constexpr int32_t kHighestRate = 384000;
  IoConfiguration* c = records();
  if (c == nullptr || hz < kLowestRate || hz > kHighestRate) return;
  const int32_t fmRate = fmOutputRate(hz, fmComposite);
  DeviceLock lock(devices(), kRecordWriteMs);
  if (!lock.held) return;
  for (int32_t i = 0; i < kDeviceConfigCount; ++i)
    c->records[i].sampleRate.requested = i == kIoFmOutput ? fmRate : hz;
  c->records[kIoFmOutput].fmComposite = fmComposite ? 1 : 0;
}

// The second input has no turbo and no extra delay of its own: it takes its
// speed as turbo and the main input's extra delay.
void IoDeviceLayer::applyInput2SyncCopies(double turbo, double extraOffset) {
  IoConfiguration* c = records();
  if (c == nullptr) return;
  DeviceLock lock(devices(), kRecordWriteMs);
  if (!lock.held) return;
  ConverterParams& p = c->records[kIoInput2].converterParams;
  p.gainScale = std::clamp(static_cast<float>(turbo), 0.0f, 1.0f);
  p.referenceValue = std::clamp(static_cast<float>(extraOffset), -1.0f, 1.0f);
}

void IoDeviceLayer::setFfmpegPairing(bool paired) {
  IoConfiguration* c = records();
  if (c == nullptr) return;
  DeviceLock lock(devices(), kRecordWriteMs);
  if (!lock.held) return;
  c->records[kIoHdOutput].linked = paired ? 1 : 0;
}

void IoDeviceLayer::setDiversityAdvance(float seconds) {
  InstanceIo* io = owner.instanceIo;
  if (io == nullptr) return;
  io->fmDelaySeconds.store(seconds, std::memory_order_relaxed);
}

DeviceReport IoDeviceLayer::report(int32_t target) {
  DeviceReport r;
  IoConfiguration* c = records();
  if (c == nullptr || target < 0 || target >= kDeviceConfigCount) return r;
  const DeviceConfig& record = c->records[target];
  r.running = record.secondEnable != 0;
  // The configuration step writes the record's figures and binds targets
  // and devices under the device mutex (DeviceLock); without it the page
  // shows nothing new this time.
  DeviceLock lock(devices());
  if (!lock.held) return r;
  r.channels = record.offeredChannels;
  r.stereoOption = record.reportedStereoLimit != 0;
  IoTarget* t = targetOf(target);
  if (t == nullptr) return r;
  r.followCapable = t->device != nullptr && t->group != nullptr && t->group->followsClock();
  if (t->isInput()) {
    char title[kDeviceTitleBytes];
    r.nowPlaying = deviceTitle(target, title, sizeof title);
  }
  r.blockSize = t->deviceBlock.load(std::memory_order_relaxed);
  r.actualBlockSize = t->settledBlock.load(std::memory_order_relaxed);
  if (t->device != nullptr) r.sampleRate = t->device->currentSampleRate();
  if (!t->isInput() && r.blockSize > 0) {
    // The output's buffer as a count of device blocks, rounded up.
    auto* out = static_cast<OutputTarget*>(t);
    const int32_t threshold = out->current().fillThreshold;
    r.bufferCount = (threshold + r.blockSize - 1) / r.blockSize;
  }
  return r;
}

bool IoDeviceLayer::hostApiInUse(int32_t type) {
  DeviceLock lock(devices());
  return lock.held && devices().isDeviceInUse(type);
}

// The pages' states the device layer sets on whichever record they concern.
bool IoDeviceLayer::flag(IoFlag which) {
  IoConfiguration* c = records();
  if (c == nullptr) return false;
  for (const DeviceConfig& r : c->records) {
    uint8_t set = which == IoFlag::ChannelOverride ? r.channelOverride
                  : which == IoFlag::LinkList      ? r.linkList
                                                   : r.scaPermission;
    if (set != 0) return true;
  }
  return false;
}

// A device's status text is a "title changed" byte, then the title.
bool IoDeviceLayer::deviceTitle(int32_t record, char* out, size_t size) {
  if (size == 0) return false;
  DeviceLock lock(devices());
  IoTarget* t = lock.held ? targetOf(record) : nullptr;
  if (t == nullptr || t->device == nullptr) return false;
  char status[kDeviceTitleBytes + 1] = {};
  if (!t->device->statusText(status, kDeviceTitleBytes)) return false;
  status[kDeviceTitleBytes] = '\0';
  std::snprintf(out, size, "%s", status + 1);
  return out[0] != '\0';
}

bool IoDeviceLayer::nowPlaying(int32_t input, char* out, size_t size) {
  return deviceTitle(input == 1 ? kIoInput1 : kIoInput2, out, size);
}

// The rate of the plug-in host input 1 is bound to; 0 without one.
int32_t IoDeviceLayer::pluginHostRate() {
  DeviceLock lock(devices());
  IoTarget* t = lock.held ? targetOf(kIoInput1) : nullptr;
  if (t == nullptr || t->device == nullptr || t->device->kind != kPluginDevice) return 0;
  return std::max(t->device->currentSampleRate(), 0);
}

bool IoDeviceLayer::statusTexts(int32_t slot, const char* texts[3]) {
  if (slot < 0 || slot >= kStatusSlots) return false;
  DeviceLock lock(devices());
  IoTarget* t = lock.held ? targetOf(slot) : nullptr;
  if (t == nullptr) return false;
  texts[0] = t->deviceText;
  texts[1] = t->errorText;
  texts[2] = t->bufferStatusText;
  return true;
}

bool IoDeviceLayer::resamplerStatus(int32_t target, uint8_t* record) {
  static_assert(offsetof(ConverterParams, tracking) == 52,
                "the read-out takes the tracking byte at offset 52");
  static_assert(sizeof(ConverterParams) >= kResamplerRecordSize);
  DeviceLock lock(devices());
  IoTarget* t = lock.held ? targetOf(target) : nullptr;
  if (t == nullptr) return false;
  std::memcpy(record, &t->converterParams, kResamplerRecordSize);
  return true;
}

// Read under the device mutex: the overseer deletes an idle device under
// it. Without the mutex nothing is reported this time.
int32_t IoDeviceLayer::deviceErrors(DeviceError* out, int32_t capacity) {
  SCDeviceManager& m = devices();
  DeviceLock lock(m);
  if (!lock.held) return 0;
  int32_t count = 0;
  for (int32_t i = 0; i < kDeviceSlots && count < capacity; ++i) {
    const SCDevice* d = m.device(i);
    if (d == nullptr || !d->hasErrorText()) continue;
    DeviceError& e = out[count++];
    std::snprintf(e.name, sizeof e.name, "%s", d->name());
    e.number = i;
    loadSharedText(d->errorText, kDeviceTextBytes, e.error, sizeof e.error);
  }
  return count;
}

void IoDeviceLayer::restartSoundCards() {
  SCDeviceManager& m = devices();
  m.restartRequested.store(true, std::memory_order_release);
  sem_post(&m.overseerWake);
}

double IoDeviceLayer::phaseInversionCorrection() {
  auto* instance = dynamic_cast<ProcessingInstance*>(&owner);
  return instance ? phaseInversionCorrectionOf(instance->normalPath) : 0.0;
}

}  // namespace quillon
