#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "params/model/view_flags.h"
#include "params/passes/model_sink.h"

namespace quillon {

class Model;
class Parameter;
struct ProcessingSettings;

// The value of X's own field of the settings record (0 when X has none),
// widened as pass A reads it.
double settingsFieldValue(const ProcessingSettings& settings, int32_t id);

// Instance-wide flags the rules of the passes read.
// The first two are refreshed from the settings record at the start of each
// pass; the processing version comes with the loaded settings.
struct PassFlags {
  bool showDeprecated = false;    // DEP
  bool legacyProcessing = false;  // with gate(N)
  int32_t processingVersion = 0;  // with gate(N)
  bool hear = false;              // HEAR
  // Set while a settings file or preset loads: pass D then runs only when
  // forced. The loading thread sets it without the pass lock, while a pass
  // of the window or the web server reads it.
  StateFlag settingsLoading = false;
};

// Instance state that the rules of the general sections read with
// state(NAME): bytes and figures kept by the device layer, the processing
// side, the RDS encoder and the log-in check. `index` is the family member
// of the rule (a view, an output row), 0 elsewhere.
enum class PassState : uint8_t {
  // Audio I/O records: the status flag, "active" (enabled and running),
  // the device selection, the channel count, the stereo option, whether
  // its resampler can follow, and the now-playing flag of the inputs.
  Input1Status,
  Input1Selection,
  Input1Channels,
  Input1Stereo,
  Input1Follow,
  Input1NowPlaying,
  Input2Status,
  Input2Active,
  Input2Selection,
  Input2Stereo,
  Input2Follow,
  Input2NowPlaying,
  HdStatus,
  HdActive,
  HdSelection,
  HdChannels,
  HdStereo,
  HdFollow,
  FmStatus,
  FmActive,
  FmSelection,
  FmChannels,
  FmStereo,
  LqllStatus,
  LqllActive,
  LqllSelection,
  LqllChannels,
  LqllStereo,
  ChannelOverride,
  LinkList,
  // Host APIs in use: MME, DirectSound, WASAPI, kernel streaming.
  MmeInUse,
  DsInUse,
  WasapiInUse,
  KsInUse,
  RateByHost,
  RateByAes67,
  RateForcedDiffers,
  ShownRate,
  // The FM path builds the composite (so the FM output runs at its rate);
  // set before ShownRate.
  FmComposite,
  // The rate the processing path runs at (what an unforced rate is).
  RunningRate,
  HighTiltAvailable,
  CalibrationAvailable,
  StreamingLibrary,
  KeyProtectionAvailable,
  RistAvailable,
  NewPasswordSet,
  NewHashSet,
  MpxOutput,
  // Signal and menu sections.
  FmAmAvailable,
  HighRate,
  FmOutputActive,
  AmOutputActive,
  FastMeter,
  ScaPermission,
  // The microphone dehummer (read from the dehummers: filter data held,
  // filter data matching, training).
  MicFilterData1,
  MicFilterData2,
  MicTraining,
  // CPU page.
  LowLatencyThreads,
  // Log-in: the error marks of a view's user name and password.
  UserNameError,
  PasswordError,
  // RDS encoder.
  RdsRtEnabled,
  RdsClockTimeEnabled,
  RdsSendingTa,
  RdsConnected,
  RdsAfMethod,
  RdsStateWord,
  // Set: a slow-labelling code by variant, the programme item number (-1
  // off).
  RdsSlowLabelling,
  RdsPin,
  // Stream discovery: the sources by index (0 LiveWire, 1 Ravenna, 2 Dante)
  // and whether it runs; setting DiscoveryRunning starts or stops it.
  DiscoverySource,
  DiscoveryRunning,
  Count
};

// What the passes read from outside the model.
class PassServices {
 public:
  virtual ~PassServices() = default;
  // Set by the normal-latency processing frame on each block while a
  // separately processed output path runs.
  virtual bool separatePathRunning() { return false; }
  // Set by the normal-latency frame while the high-pass filter's automatic
  // mode runs it without phase linearity.
  virtual bool highpassAutoNonLinear() { return false; }
  // Set while the AGC runs a wideband part.
  virtual bool agcWidebandActive() { return false; }
  // The learning dehummers (the same object the registration reaches).
  virtual Dehummers& dehummers() { return noDehummers(); }
  // A figure the normal-latency frame keeps for the Deepcore high-pass;
  // 0 until the frame has set it.
  virtual float frameHighpassFigure() { return 0.0f; }
  // The instance state of state(NAME); 0 when there is none.
  virtual double state(PassState which, int32_t index) {
    (void)which;
    (void)index;
    return 0;
  }
  // Hands a value the rules derive to its owner (the state names marked
  // "set"; the log-in error marks are cleared with 0).
  virtual void setState(PassState which, int32_t index, double value) {
    (void)which;
    (void)index;
    (void)value;
  }
  // A multiband compressor's live automatic band coupling: whether its
  // matrix is valid, and its value at row and column 0..8. (A newly
  // computed matrix arrives through the settings record instead.)
  virtual bool couplingValid(int32_t compressor) {
    (void)compressor;
    return false;
  }
  virtual double couplingValue(int32_t compressor, int32_t row, int32_t column) {
    (void)compressor;
    (void)row;
    (void)column;
    return 0;
  }
  // The distance the stereo reverb's room calculation works at; 0 unknown.
  virtual double reverbWorkingDistance() { return 0; }
  // The shift the stereo phase fix applies, 0..1 of half a turn.
  virtual float phaseInversionShift() { return 0.0f; }
  // Recomputes both quick-adjust blocks and their Deepcore and bass boost
  // copies from the quick-adjust fields; `bothMultibands` when both
  // multiband compressors are on.
  virtual void applyQuickAdjust(bool bothMultibands) { (void)bothMultibands; }
  // Whether the loudness measurement runs on the FM RF output.
  virtual void setLoudnessMeasurement(bool onRfOutput) { (void)onRfOutput; }
};

// The read kinds of the pass rules. An id that is not registered reads 0.
// The rules' at(KEY, [..], OTHERWISE) over a list of numbers: the entry KEY
// counts to from 0, `otherwise` when KEY is none of the list's indices.
template <size_t N>
double listAt(double key, const double (&list)[N], double otherwise) {
  for (size_t k = 0; k < N; ++k) {
    if (key == static_cast<double>(k)) return list[k];
  }
  return otherwise;
}

// The generated rule expressions read through the TreeReader interface,
// whose `enabled` is here the item's enabled flag.
class PassReads : public TreeReader {
 public:
  // `edition` answers the edition and instance tokens of the rules.
  PassReads(Model& model, const PassFlags& flags, PassServices& services,
            const TreeFlags& edition = TreeFlags{})
      : TreeReader(edition),
        model(model),
        flags(flags),
        services{services, outside},
        held{{}, outside},
        sink(model, edition) {}

  double value(int32_t id) override {
    note(id);
    return sink.value(id);
  }
  double enabled(int32_t id) override { return en(id) ? 1 : 0; }
  const char* text(int32_t id) override {
    note(id);
    return sink.text(id);
  }
  double loggedIn(int32_t view) override;
  bool hasText(int32_t id) { return text(id)[0] != '\0'; }  // a text item holds text
  bool inRange(int32_t id) override { return rng(id); }

  double v(int32_t id) { return value(id); }  // live value
  double field(int32_t id) const {            // the settings field
    outside = true;
    return settings != nullptr ? settingsFieldValue(*settings, id) : 0.0;
  }
  bool en(int32_t id) const;                      // enabled flag
  double e(int32_t id) { return effective(id); }  // value while enabled
  bool rng(int32_t id) const;                     // float value in range
  bool act(int32_t id) const { return en(id) && rng(id); }
  bool chg(int32_t id) const;        // takes the view-11 change mark
  bool shown(int32_t id) const;      // active in some view
  bool atDefault(int32_t id) const;  // value equals its default (variant 0)
  bool dep() const { return flags.showDeprecated; }
  bool gate(int32_t version) const {
    return !flags.legacyProcessing || flags.processingVersion > version;
  }
  bool hear() const { return flags.hear; }
  // The transmitter limit the compact band-pass display shows.
  bool transmitterLimit() const;
  bool highpassAutoNonLinear() const { return services.highpassAutoNonLinear(); }
  bool agcWidebandActive() const { return services.agcWidebandActive(); }
  // The display step Auto EQ published in the record for band 0..8's
  // output level; 1 outside the bands or before a record is bound.
  float autoEqOutputStep(int32_t band) const;
  // The display factor the Bass EQ published in the record for band 0..8's
  // output mix; 1 outside the bands or before a record is bound.
  float bassEqBandMix(int32_t band) const;
  // The instance state of state(NAME); the microphone dehummer's names read
  // the dehummers.
  double state(PassState which, int32_t index);
  // The main dehummer's filter data exists, and it can filter with it:
  // the data matches and it is not training.
  bool dehummerFilterHeld() const { return services.dehummers().state(false).filterHeld; }
  bool dehummerFilterReady() const { return dehummerReady(services.dehummers().state(false)); }
  // The registration's view of the model, for the hooks the registration
  // shares.
  TreeSink& treeSink() { return sink; }

  // Set by every read of something the model's change mark does not
  // follow (the settings record, the services, the log-ins, the latches,
  // stored variants); pass C clears it before each item to learn which
  // items it must walk even while the model stands still.
  mutable bool outside = false;
  // Every id a rule read, by id: a change no rule read cannot change the
  // result of a walk.
  mutable std::vector<uint8_t> readIds;
  void note(int32_t id) const {
    if (id < 0) return;
    if (static_cast<size_t>(id) >= readIds.size()) readIds.resize(static_cast<size_t>(id) + 1);
    readIds[static_cast<size_t>(id)] = 1;
  }
  bool wasRead(int32_t id) const {
    return id >= 0 && static_cast<size_t>(id) < readIds.size() &&
           readIds[static_cast<size_t>(id)] != 0;
  }

  // The services as the rules reach them: every call is such a read.
  struct OutsideServices {
    PassServices& to;
    bool& outside;
    PassServices& use() const {
      outside = true;
      return to;
    }
    bool separatePathRunning() const { return use().separatePathRunning(); }
    bool highpassAutoNonLinear() const { return use().highpassAutoNonLinear(); }
    bool agcWidebandActive() const { return use().agcWidebandActive(); }
    Dehummers& dehummers() const { return use().dehummers(); }
    float frameHighpassFigure() const { return use().frameHighpassFigure(); }
    double state(PassState which, int32_t index) const { return use().state(which, index); }
  };
  // Values a hook or a value rule's hold latches for the rules after it in
  // the same pass (a chunk's reads at its start), read as held(NAME) in the
  // rules. Each has a slot of its own, named in the table's held.tsv
  // (generated as kHeldNAME in params/tree/held_slots.h); the generator
  // rejects more names than slots.
  struct HeldSlots {
    double slot[16];
    bool& outside;
    double& operator[](size_t k) {
      outside = true;
      return slot[k];
    }
  };

  Model& model;
  const PassFlags& flags;
  OutsideServices services;
  const ProcessingSettings* settings = nullptr;
  HeldSlots held;

 private:
  ModelTreeSink sink;
};

}  // namespace quillon
