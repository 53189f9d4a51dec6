#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "params/lists/channel_choices.h"
#include "params/model/ids.h"
#include "params/passes/pass_reads.h"
#include "params/services/rds_services.h"
#include "params/tree/tree_context.h"
#include "params/tree/value_services.h"

namespace quillon {

class CommonBase;
struct TesselOutput;
class Model;

// What the device of one I/O target reports to the settings pages.
struct DeviceReport {
  bool running = false;        // the target's second state flag
  int32_t channels = 0;        // channels the device offers
  bool stereoOption = false;   // the device can be limited to stereo
  bool followCapable = false;  // its converter can follow the clock
  bool nowPlaying = false;     // an FFmpeg input knows what it plays
  int32_t blockMultiplier = 0;
  int32_t blockSize = 0;  // for the buffer display
  int32_t bufferCount = 0;
  int32_t thirdCount = -1;      // the output's latency count; -1 none
  int32_t sampleRate = -1;      // -1 unknown
  int64_t actualBlockSize = 0;  // 0 not measured
};

// A device that reports an error: its name, its slot in the device table
// and its error text.
struct DeviceError {
  char name[64] = {};
  int32_t number = 0;
  char error[128] = {};
};

// Flags of the I/O configuration the state pass reads.
enum class IoFlag : uint8_t { ChannelOverride, LinkList, ScaPermission };

// The device side of one instance, as its settings model reaches it.
// Neutral by default: no device runs, nothing is reported, settings are
// taken and dropped. The program's implementation binds the device layer;
// tests use a fake.
class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  // The stereo repair's phase-inversion correction (0 .. 1) of the normal
  // path, for the stereo settings page.
  virtual double phaseInversionCorrection() { return 0; }
  // An I/O setting the device layer holds itself (a value it changed or
  // the record's start value), by the id of the item that edits it; false
  // for one it leaves to the model.
  virtual bool heldValue(int32_t id, double& value) {
    (void)id;
    (void)value;
    return false;
  }
  virtual const char* heldText(int32_t id) {
    (void)id;
    return nullptr;
  }
  // A changed I/O setting, by the id of the item that edits it; false
  // while the device layer cannot take it yet (its records do not exist, or
  // the configuration step holds them), so it is handed over again with the
  // next pass.
  virtual bool applyValue(int32_t id, double value) {
    (void)id;
    (void)value;
    return true;
  }
  virtual bool applyText(int32_t id, const char* text) {
    (void)id;
    (void)text;
    return true;
  }
  // An output's 64 channel choices (I/O target 0, 1 or 4); false while the
  // device layer cannot take them yet, so they are handed over again.
  virtual bool applyChannelOverrides(int32_t target, const int32_t* table) {
    (void)target;
    (void)table;
    return true;
  }
  // Input 2's follow settings that copy others: its speed as turbo, input
  // 1's extra offset.
  virtual void applyInput2SyncCopies(double turbo, double extraOffset) {
    (void)turbo;
    (void)extraOffset;
  }
  // The rate (Hz) the inputs run at, which the processing path and so every
  // output runs at too: the forced rate of the settings, or the rate a
  // plug-in host or a network input imposes. Not above 0: unknown, kept.
  // While `fmComposite` is set the FM output takes the composite's rate.
  virtual void applyInputRate(int32_t hz, bool fmComposite = false) {
    (void)hz;
    (void)fmComposite;
  }
  virtual void setFfmpegPairing(bool paired) { (void)paired; }
  virtual void setDiversityAdvance(float seconds) { (void)seconds; }
  virtual DeviceReport report(int32_t target) {
    (void)target;
    return {};
  }
  // The now-playing text of input 1 or 2 into `out`; false without one.
  virtual bool nowPlaying(int32_t input, char* out, size_t size) {
    (void)input;
    (void)out;
    (void)size;
    return false;
  }
  // Whether a device of a sound-card host-API type is in use.
  virtual bool hostApiInUse(int32_t type) {
    (void)type;
    return false;
  }
  virtual bool flag(IoFlag which) {
    (void)which;
    return false;
  }
  // The rate the plug-in host clocks input 1 with; 0 without a host.
  virtual int32_t pluginHostRate() { return 0; }
  // The three status texts of a meter's device slot (0..12) in their
  // order of precedence; false when the slot has no device record.
  virtual bool statusTexts(int32_t slot, const char* texts[3]) {
    (void)slot;
    (void)texts;
    return false;
  }
  // The status record of the converter of I/O target 2, 3 or 4 (32-bit
  // words, the mode byte at offset 52); false while it has none.
  static constexpr size_t kResamplerRecordSize = 56;
  virtual bool resamplerStatus(int32_t target, uint8_t* record) {
    (void)target;
    (void)record;
    return false;
  }
  // Asks the device supervision to restart every sound card.
  virtual void restartSoundCards() {}
  // The devices that report an error now, into `out` (at most `capacity`);
  // their count.
  virtual int32_t deviceErrors(DeviceError* out, int32_t capacity) {
    (void)out;
    (void)capacity;
    return 0;
  }
  // The processing instance the devices belong to; null when there is none.
  virtual CommonBase* processingInstance() { return nullptr; }
};

// The neutral device layer, for a model without devices.
DeviceLayer& noDeviceLayer();

// One instance's device side as the settings model sees it: it answers the
// device members of the registration's services, the passes' instance
// state and the value passes' services, keeps the I/O settings the model
// hands over (so pass A takes back what pass B gave), and forwards each
// change to the device layer. The record, the linked devices and the
// host-API buffers of the whole process go to the device layer's own
// tables. The RDS members answer from the instance's RdsControl and
// UecpSettings (`rdsAnswers`), the MPX-over-IP members from the instance's
// TesselOutput (`tessel`); discovery and PTP keep their neutral answers.
//
// The passes run under the model's pass mutex and the registration before
// any other thread sees the model, so the held settings need no lock.
class DeviceServices : public TreeServices, public PassServices, public ValueServices {
 public:
  explicit DeviceServices(DeviceLayer& layer = noDeviceLayer(), Model* model = nullptr);

  void setModel(Model* m) { model = m; }

  // Whether the local window was made inside a parent window: never here
  // (a free-standing window, or none yet).
  bool hasParentWindow() override;
  // How long the instance has run: "%d day%s, %d:%02d:%02d", counted on
  // the monotonic clock from the services' making (with the model).
  const char* uptimeText() override;
  // The model loads the language's translation after the pass.
  void requestTranslation(const char* language) override;

  // Registration.
  double ioValue(int32_t id) override;
  // A held text, or null while neither the device layer nor the model
  // handed one over (the registration then keeps the table's text, pass A
  // the item's).
  const char* ioText(int32_t id) override;
  double soundLayerValue(int32_t id) override;
  // The processing values the device layer holds (the clock following's
  // settings) start from its records, as ioValue; the others as the
  // registration's default.
  double processingValue(int32_t id) override;
  bool ioInputActive(int32_t input) override;
  bool ioInputOffered(int32_t input) override;
  bool hdOutputActive() override;
  int32_t hdBlockMultiplier() override;
  bool fmOutputActive() override;
  int32_t fmBlockMultiplier() override;
  int32_t ioBlockMultiplier(int32_t input) override;
  IoBuffers ioBuffers(int32_t device) override;
  int32_t hostForcedSampleRate() override;
  int32_t aes67ForcedSampleRate() override;

  // Shared by the registration and the value passes.
  void setFfmpegPairing(bool paired) override;
  void setInput2SyncCopies(double turbo, double extraOffset) override;

  // The passes' instance state.
  double state(PassState which, int32_t index) override;
  void setState(PassState which, int32_t index, double value) override;
  // A switch of the model as the passes read it: on only while enabled.
  bool switchOn(int32_t id) const;
  // Whether a text item holds something (an entered password or hash).
  bool textEntered(int32_t id) const;
  // Set by the end of the first value pass (the high-tilt items wait for
  // it).
  bool valuesCopied() override { return valuesCopiedOnce; }

  // The value passes.
  void updateChannelChoices(int32_t row) override;
  DeviceFigures deviceFigures(int32_t bufferInfoId) override;
  const char* nowPlaying(int32_t input) override;
  bool ioValue(int32_t id, double& value) override;
  void setIoValue(int32_t id, double value) override;
  void setIoText(int32_t id, const char* text) override;
  void setChannelOverrides(int32_t target, const int32_t* table) override;
  bool channelOverrides(int32_t target, int32_t* table) override;
  void setDiversityAdvance(float seconds) override;
  void setTransmitterTest(bool calibrate, const TransmitterTestSettings& s) override;
  int32_t pluginHostRate() override;
  int32_t ffmpegFileRate(const std::string& ffmpegPath, const std::string& address) override;
  double phaseInversionCorrection() override { return layer.phaseInversionCorrection(); }
  // The weekly preset schedule of the model's session.
  int32_t activeScheduleEntry() override;
  void parsePresetSchedule() override;

  // The window's own values (skin colours, sizes): a fresh settings file
  // starts from the window's defaults; what the value passes hand over is
  // held and read back. The frame rate and the main window's place, size
  // and maximised state live in the processing object's display context,
  // which the window reads: they start from it and go to it.
  double guiValue(int32_t id) override;
  bool guiValue(int32_t id, double& value) override;
  void setGuiValue(int32_t id, double value, bool changed) override;
  double framerate() override;

  // The RDS encoder and its remote inputs (registration and value passes).
  void setRds2Status(int32_t logoType, const char* file) override;
  const char* rds2StatusText() override;
  bool rdsSendingTrafficAnnouncement() override;
  int64_t rdsGroupCount(int32_t type, int32_t version) override;
  double rdsStoredValue(int32_t id) override;
  const char* rdsStoredText(int32_t id) override;
  double rdsCurrentValue(int32_t id) override;
  const char* rdsCurrentText(int32_t id) override;
  void setSlowLabellingCode(int32_t variant, int32_t code) override;
  void setAfBSelected(int32_t list, int32_t channel, bool selected) override;
  double uecpSetting(int32_t id) override;
  bool uecpConnected(int32_t input) override;
  double uecpPackets(int32_t input) override;
  bool hasRdsEncoder() override;
  double rdsSetting(int32_t id) override;
  void setRdsSetting(int32_t id, double value) override;
  const char* rdsSettingText(int32_t id) override;
  void setRdsSettingText(int32_t id, const char* text) override;
  int64_t rdsStatusWord() override;
  const char* rdsOnAir(RdsOnAir which) override;
  bool rdsAfBSelected(int32_t list, int32_t channel) override;
  void setRdsAfBSelected(int32_t list, int32_t channel, bool selected) override;
  void setUecpSetting(int32_t id, double value) override;
  RdsServiceAnswers rdsAnswers;

  // The MPX-over-IP encoder's answers (null: the neutral ones).
  void randomizeTesselStreamIds() override;
  bool tesselBitRates(float* average, float* total) override;
  // The same encoder as the value passes reach it: the destination rows
  // count only with an output; a key the output does not hold yet (the
  // registration may have handed it over already) and the statistics page's
  // rates. The encoder switch's stream-id draw stays neutral here: the
  // output draws new ids itself each time it starts, and a draw from the
  // settings thread would write the packet builder's fields while the
  // encoder thread may still be building packets.
  bool hasMpxOutput() override { return tessel != nullptr; }
  void setProtectionKey(const char* key) override;
  bool bitRates(float& average, float& total) override { return tesselBitRates(&average, &total); }
  GpsStatus gpsStatus() override;
  int64_t tesselRateLimiterOffset() override;
  // The "Play now on decoders" button.
  void playLocalizationFileNow();
  const char* tesselProtectionKey() override;
  void setNewProtectionKey(const char* key) override;
  TesselOutput* tessel = nullptr;
  char shownKey[65] = {};
  char shownGpsTime[48] = {}, shownGpsOffset[32] = {}, shownGpsSamples[32] = {};

  // The status text of a meter's device slot: the first non-empty of the
  // slot's three texts, at most 127 bytes; false when the slot has no
  // device record (slot 13 names none).
  bool deviceStatus(int32_t slot, char* text, size_t size);

  // Answered from the running dynamics blocks.
  bool agcWidebandActive() override;
  double reverbWorkingDistance() override;
  double noiseGateBandFrequency(int32_t band) override;
  double micNoiseGateBandFrequency(int32_t band) override;
  // The PTP listener and stream discovery (device_services_aoip.cpp).
  PtpReading ptpTime() override;
  PtpClockReading ptpClock() override;
  void restartDiscovery(uint32_t address) override;
  void setDiscoverySources(bool livewire, bool ravenna, bool dante) override;
  void startDiscoveryThread() override;
  void stopDiscoveryThread() override;
  bool discoveredStream(int32_t index, const char*& name, bool& present) override;
  // The restart button of the sound cards.
  void restartSoundCards() { layer.restartSoundCards(); }
  // The processing side's learning dehummers (the neutral ones until set;
  // not owned).
  void setDehummers(Dehummers* d) { dehummers_ = d; }
  Dehummers& dehummers() override { return dehummers_ ? *dehummers_ : noDehummers(); }
  // Brings each converter read-out of the model up to date.
  void refreshResamplerStatus();

  DeviceLayer& layer;

 private:
  Dehummers* dehummers_ = nullptr;
  bool running(int32_t target) { return layer.report(target).running; }
  bool enabledAndRunning(int32_t enableId, int32_t target);
  double stateOf(PassState which);

  Model* model;
  // The settings handed over, each with whether the device layer took it.
  template <typename T>
  struct Held {
    T value;
    bool taken;
  };
  std::map<int32_t, Held<double>> values;
  std::map<int32_t, Held<std::string>> texts;
  std::map<int32_t, double> guiValues;
  // The file (FFmpeg program and address) last asked for its rate, and
  // the answer: FFmpeg is run once a file, not at every pass.
  std::string probedFile;
  int32_t probedFileRate = 0;
  std::map<int32_t, std::vector<int32_t>> overrides;
  std::set<int32_t> overridesPending;  // tables the layer has not taken yet
  // What the value pass works out about the input's clock.
  double shownRate = 0;
  bool fmComposite = false;
  // The log-in error marks of each view: unknown user name, wrong password.
  uint8_t loginMarks[2][kViewCount] = {};
  bool rateByHost = false;
  bool rateByAes67 = false;
  // The discovery sources the pages last chose (0 Livewire, 1 SAP, 2 mDNS).
  bool discoverySources[3] = {};
  bool rateForcedDiffers = false;
  bool valuesCopiedOnce = false;
  char nowPlayingText[2][256] = {};
  std::string rds2Status;
  int64_t startNs = 0;
  char uptime[64] = {};
};

}  // namespace quillon
