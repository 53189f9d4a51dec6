#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "params/tree/tree_context.h"

namespace quillon {

class PEnum;
struct PassContext;
struct RdsExtendedGroupLists;
struct TransmitterTestSettings;

// A reading of the PTP listener: the clock in nanoseconds since 1970 (or
// since start while it has no calendar time), its lock state (2 = locked)
// and the magnitudes and directions of the last adjusted and raw offsets.
struct PtpClockReading {
  int64_t nanoseconds = 0;
  int32_t lockState = 0;
  uint64_t adjustedNs = 0;
  bool adjustedPositive = false;
  uint64_t rawNs = 0;
  bool rawPositive = false;
};

// What the value passes reach outside the model: the process-wide flags,
// the translation loader, the PTP listener, the MPX-over-IP output, the
// repair and microphone blocks' own state and the RDS encoder.
// The defaults are neutral, so a model without these objects (and the
// tests) runs the passes unchanged.
class ValueServices {
 public:
  virtual ~ValueServices() = default;

  // The instance's uptime text, kept current by its owner.
  virtual const char* uptimeText() { return ""; }
  // Asks for the translation of `language` to be loaded once the pass has
  // finished (loading takes the pass lock the pass is holding).
  virtual void requestTranslation(const char* language) { (void)language; }
  // The process-wide NEON switch of the DSP code (on at start).
  virtual bool neonEnabled() { return neon; }
  virtual void setNeonEnabled(bool on) { neon = on; }

  // The CPU page's follow-ups: a chosen preset, and a preference or core
  // count that changed (`changed` as the CPU page passes it).
  virtual void applyCpuPreset() {}
  virtual void applyCpuPreference(bool changed) { (void)changed; }

  virtual PtpClockReading ptpClock() { return {}; }

  // Values the GUI holds rather than the settings record: the skin's
  // colours and block intensity, the native and web text sizes and
  // spacing, the frame rate. guiValue is false while the GUI has none (the
  // item is then left alone); setGuiValue hands an item's value over, with
  // `changed` set when its owner must redraw.
  virtual bool guiValue(int32_t id, double& value) {
    (void)id;
    (void)value;
    return false;
  }
  virtual void setGuiValue(int32_t id, double value, bool changed) {
    (void)id;
    (void)value;
    (void)changed;
  }

  // The schedule entry the scheduler runs now, or -1 while it runs none.
  virtual int32_t activeScheduleEntry() { return -1; }
  // Compiles the schedule's lines again (they changed).
  virtual void parsePresetSchedule() {}

  // The MPX-over-IP output; none by default.
  virtual bool hasMpxOutput() { return false; }
  virtual void randomizeStreamIds() {}
  // Hands a changed stream-protection key (32 characters) to the output.
  virtual void setProtectionKey(const char* key) { (void)key; }
  // Average and total bit rates in bit/s; false while there is too little data.
  virtual bool bitRates(float& average, float& total) {
    average = total = -1.0f;
    return false;
  }

  // The learning dehummers (the same object the registration reaches).
  virtual Dehummers& dehummers() { return noDehummers(); }
  // Whether virtual microphone v (0, 1) runs: its switch while it is usable.
  virtual void setVirtualMicrophoneActive(int32_t v, bool on) {
    (void)v;
    (void)on;
  }
  // The shift of the input phase fix: 0 none, 1 full inversion.
  virtual float phaseInversionShift() { return 0.0f; }
  // The quick-adjust inputs of both multiband compressors (aggressiveness
  // factor, density, then density and band mix of bass, mids, presence
  // and highs) and the bass blocks' copies of the two bass sliders.
  virtual void setQuickAdjust(const float values[10], float korb, float bassBoost) {
    (void)values;
    (void)korb;
    (void)bassBoost;
  }

  // The FM output's calibration (its switch, the correction at each
  // frequency), the calibration test that runs and the test tone, for the
  // FM path's generators.
  virtual void setTransmitterTest(bool calibrate, const TransmitterTestSettings& s) {
    (void)calibrate;
    (void)s;
  }

  // Whether the composite output runs at the high sample rate.
  virtual bool highRateOutput() { return false; }
  // Which transmitter output the processing side runs (FM, or AM without
  // FM), and whether the session offers a new-version notice.
  virtual bool fmOutputActive() { return false; }
  virtual bool amOutputActive() { return false; }
  virtual bool newVersionNotice() { return false; }
  // The preset name the session offers for the top bar's preset button;
  // null leaves the button's text as it is.
  virtual const char* currentPresetName() { return nullptr; }
  // The RDS encoder: the RDS2 logo to send (type 255: none) and the status
  // it reports, the quadrature option as stored (effective, requested),
  // whether a traffic announcement is on air, and the count of groups of
  // type t (0..15) and version 0 (A) or 1 (B).
  virtual void setRds2Status(int32_t logoType, const char* file) {
    (void)logoType;
    (void)file;
  }
  virtual const char* rds2StatusText() { return ""; }
  virtual bool rdsCodecLink() { return false; }
  virtual void setRdsCodecLink(bool effective, bool requested) {
    (void)effective;
    (void)requested;
  }
  virtual bool rdsSendingTrafficAnnouncement() { return false; }
  virtual int64_t rdsGroupCount(int32_t type, int32_t version) {
    (void)type;
    (void)version;
    return 0;
  }
  // Whether the instance has an RDS encoder; without one the passes leave
  // the RDS settings and remote inputs' items as they are.
  virtual bool hasRdsEncoder() { return false; }
  // The encoder's stored settings, by the id of the item that edits each
  // one: switches, choices and codes as numbers, the rest as texts. A
  // setter hands a changed setting to the stored copy and the live encoder.
  virtual double rdsSetting(int32_t id) {
    (void)id;
    return 0;
  }
  virtual void setRdsSetting(int32_t id, double value) {
    (void)id;
    (void)value;
  }
  virtual const char* rdsSettingText(int32_t id) {
    (void)id;
    return "";
  }
  virtual void setRdsSettingText(int32_t id, const char* text) {
    (void)id;
    (void)text;
  }
  // What the encoder sends now: the PI code, and the PS text, RadioText and
  // latest clock time (null while there is none).
  enum class RdsOnAir : uint8_t { Ps, RadioText, ClockTime };
  virtual int64_t rdsStatusWord() { return 0; }
  virtual const char* rdsOnAir(RdsOnAir which) {
    (void)which;
    return nullptr;
  }
  // One cell of an AF method B grid (list 0 same programme, 1 regional
  // variants; channel 0..204).
  virtual bool rdsAfBSelected(int32_t list, int32_t channel) {
    (void)list;
    (void)channel;
    return false;
  }
  virtual void setRdsAfBSelected(int32_t list, int32_t channel, bool selected) {
    (void)list;
    (void)channel;
    (void)selected;
  }
  // Written into the live encoder only (the stored copies are the items'
  // settings above): the character set (0 UTF-8, 1 Windows-1252, 2 raw)
  // the encoder reads the texts of text channel `channel` in, its group
  // sequence (count 0: none), its 32 extended group sequences, and the AF
  // codes (1..204) of EON service `service`.
  virtual void setRdsCharacterSet(int32_t channel, int32_t option) {
    (void)channel;
    (void)option;
  }
  virtual void setRdsGroupSequence(const int32_t* groups, int32_t count) {
    (void)groups;
    (void)count;
  }
  virtual void setRdsExtendedGroupSequence(const RdsExtendedGroupLists& lists) { (void)lists; }
  virtual void setRdsEonAfList(int32_t service, const uint8_t* codes, int32_t count) {
    (void)service;
    (void)codes;
    (void)count;
  }
  // The settings of the remote-control inputs, by the id of their item
  // (the packet counters among them).
  virtual double uecpSetting(int32_t id) {
    (void)id;
    return 0;
  }
  virtual void setUecpSetting(int32_t id, double value) {
    (void)id;
    (void)value;
  }

  // The device layer: the channel choices of a linked device row rebuilt,
  // a restart of stream discovery on a network interface (IPv4 address in
  // network order), and the figures of an audio device (by the id of its
  // buffer display) with the now-playing text of an input (1 or 2).
  virtual void updateChannelChoices(int32_t row) { (void)row; }
  virtual void restartDiscovery(uint32_t address) { (void)address; }
  struct DeviceFigures {
    int32_t blockSize = 0;
    int32_t bufferCount = 0;
    int32_t thirdCount = -1;
    int32_t sampleRate = -1;
    int64_t actualBlockSize = 0;  // 0: not measured
  };
  // A network stream that discovery knows, by its index (an input's
  // selection + 299999): its name and whether it is still announced; false
  // for a stream discovery has not found.
  virtual bool discoveredStream(int32_t index, const char*& name, bool& present) {
    (void)index;
    (void)name;
    (void)present;
    return false;
  }
  virtual DeviceFigures deviceFigures(int32_t bufferInfoId) {
    (void)bufferInfoId;
    return {};
  }
  virtual const char* nowPlaying(int32_t input) {
    (void)input;
    return "";
  }

  // The settings the passes hand to the device layer and the processing
  // object rather than the settings record: the I/O records (devices,
  // channels, block sizes, stream texts, network audio), the sound-card
  // layer's process-wide settings and the inputs' follow and tilt
  // settings, by the id of the item that edits each. ioValue answers false
  // and ioText null while the owner holds none; pass A then leaves the
  // item as it is.
  virtual bool ioValue(int32_t id, double& value) {
    (void)id;
    (void)value;
    return false;
  }
  virtual void setIoValue(int32_t id, double value) {
    (void)id;
    (void)value;
  }
  virtual const char* ioText(int32_t id) {
    (void)id;
    return nullptr;
  }
  virtual void setIoText(int32_t id, const char* text) {
    (void)id;
    (void)text;
  }
  // The channel override table of an audio output (I/O target 0 the FM
  // output, 1 the low-latency output, 4 the HD output): its 64 channel
  // choices, handed over and taken back whole. channelOverrides answers
  // false while the device layer holds none; pass A then leaves the
  // channels as they are.
  static constexpr int32_t kOutputChannels = 64;
  virtual void setChannelOverrides(int32_t target, const int32_t* table) {
    (void)target;
    (void)table;
  }
  virtual bool channelOverrides(int32_t target, int32_t* table) {
    (void)target;
    (void)table;
    return false;
  }
  // Input 2 has no turbo or extra offset of its own: it follows with its
  // speed as turbo and with input 1's extra offset.
  virtual void setInput2SyncCopies(double turbo, double extraOffset) {
    (void)turbo;
    (void)extraOffset;
  }
  // Whether the FFmpeg HD output takes the FFmpeg input's stream.
  virtual void setFfmpegPairing(bool paired) { (void)paired; }
  // The part of the FM output's diversity delay below zero, which the
  // device layer applies by reading its input earlier; every call counts
  // as a change.
  virtual void setDiversityAdvance(float seconds) { (void)seconds; }
  // The rate a plug-in host clocks input 1 with.
  virtual int32_t pluginHostRate() { return 0; }
  // The own rate of the local file input 1 reads through the FFmpeg
  // program `ffmpegPath`; 0 when it is no file or has no rate FFmpeg tells.
  virtual int32_t ffmpegFileRate(const std::string& ffmpegPath, const std::string& address) {
    (void)ffmpegPath;
    (void)address;
    return 0;
  }
  // The processing side's feature word (bit 0 and bit 5 agree while the
  // AAC warning applies).
  virtual uint32_t featureWord() { return 0; }

 private:
  bool neon = true;
};

// The context's services, or neutral ones when it has none.
ValueServices& valueServices(PassContext& ctx);

// The two texts of the clock entries of the HD and FM outputs.
enum class ClockTextKind : uint8_t { Hd, Fm };
// Writes the clock text of `reading` into `out` (at least 64 bytes).
void formatClockText(const PtpClockReading& reading, ClockTextKind kind, char* out, size_t size);

// The decoder latency hint of the MPX-over-IP error correction, for a
// redundancy packet delay; written into `out` (at least 96 bytes).
void formatFecHint(float delay, char* out, size_t size);

// Whether the FM calibration test switch `id` (a volume, phase or stereo
// test) is on while the test (kind, index) runs: the volume test of band b
// is (1, b); the phase tests of bands 1..10 are (2, b), of band 11 kind 3,
// of bands 13, 14, 16 and 17 (4, 10), (4, 9), (5, 9) and (5, 10); bands
// 12, 15, 18 and 19 have none; the stereo tests are (-1, -1..-3).
bool calibrationSwitchOn(int32_t id, int32_t kind, int32_t index);

// The bit-rate text of the MPX-over-IP statistics for a rate in bit/s
// (rounded to whole kbit/s); written into `out` (at least 31 bytes).
void formatBitRate(float rate, char* out, size_t size);

// The position of the choice's live value in its option list, or -1.
int32_t selectedOptionIndex(PEnum& e);

// The reverb's room description for its kind (0 room, 1 plate) and its
// sizes in meters; written into `out` (at least 64 bytes).
void formatRoomText(int32_t kind, float x, float y, float z, char* out, size_t size);

}  // namespace quillon
