#pragma once
#include <cstdint>

#include "params/tree/id_names.h"
#include "params/tree/tree_row.h"
#include "settings/new_record_value.h"

namespace quillon {

// Registration-time reads of items registered earlier. An id that is not
// registered (yet) reads 0, so a condition over it is off.
class TreeReader {
 public:
  explicit TreeReader(const TreeFlags& flags) : f(flags) {}
  virtual ~TreeReader() = default;
  virtual double value(int32_t id) = 0;
  virtual double enabled(int32_t id) = 0;
  // The check flag a log-in check sets on a user-name or password entry.
  virtual double checkFlag(int32_t id) {
    (void)id;
    return 0;
  }
  // The text of a text item; "" when not registered.
  virtual const char* text(int32_t id) {
    (void)id;
    return "";
  }
  // Whether view n is logged in.
  virtual double loggedIn(int32_t view) {
    (void)view;
    return 0;
  }
  // Whether a float item's value lies strictly between its special ends
  // (an end without a text counts as passed); false for any other item.
  virtual bool inRange(int32_t id) {
    (void)id;
    return false;
  }
  // The value while the item is enabled, else 0.
  double effective(int32_t id) { return enabled(id) != 0 ? value(id) : 0; }

  const TreeFlags f;
};

// Whether any edit copy of the user-account page (of `accounts` accounts)
// differs from what is in force: the log-in page's tree hooks and the state
// passes ask it.
bool unsavedAccountChanges(TreeReader& r, int32_t accounts);

constexpr int32_t kTreeMaxLoops = 3;
// The linked display's attack and release ids travel as one number,
// attack + kTreeLinkIdStep x release (exact in a double).
constexpr int64_t kTreeLinkIdStep = 1048576;
constexpr int32_t kTreeKeyLength = 8;
constexpr int32_t kTreeTextLength = 100;
constexpr int32_t kTreeNameLength = 512;

// One item as the table asks for it, with its texts printed for its family
// member: what the model needs to construct, add and set it up.
struct TreeItem {
  const TreeRow* row;
  int32_t id;
  int32_t index;                // registration index
  int32_t loop[kTreeMaxLoops];  // values of the enclosing loops
  int32_t section;              // row of the section table, -1 the start pair
  char key[kTreeKeyLength + 1];
  char entry[2][kTreeTextLength + 1];
  char name[kTreeNameLength];
  // The initial value: from the table, a hook or the settings record.
  double initial;
  const char* initialText;  // texts; owned by whoever set it, read at once
  uint8_t hasInitial;
};

// What the interpreter hands its items to: the model, or a recorder in tests.
class TreeSink : public TreeReader {
 public:
  using TreeReader::TreeReader;
  // Construct the item's object, finish it and add it at item.index.
  virtual void addItem(const TreeItem& item) = 0;
  // One post-registration operation on a registered item (usually the one
  // just added); `text` is the label of a special end (low, high), else null.
  virtual void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref,
                         const char* text) = 0;
  // Takes the change mark of view 11 of a registered item, clearing it.
  virtual bool takeViewChanged(int32_t id) = 0;
  // Replaces the text of a registered text item.
  virtual void setText(int32_t id, const char* text) = 0;
  virtual void setWholeFileCount(int32_t count) = 0;
  virtual void loadTranslation() = 0;
  // Hands a buffer-information item its device's figures: block size,
  // buffer count, a third count (the processing latency in samples; -1
  // none) and the sample rate (-1 unknown).
  virtual void setBufferInfo(int32_t id, int32_t block, int32_t buffers, int32_t third,
                             int32_t rate) {
    (void)id;
    (void)block;
    (void)buffers;
    (void)third;
    (void)rate;
  }
};

// What a learning dehummer holds: its training flag, whether filter data
// exists and was made with the current settings, and whether it learns
// continuously.
struct DehummerState {
  bool training = false;
  bool filterHeld = false;
  bool filterMatches = false;
  bool continuousLearning = false;
};

// Filter data exists, matches the current settings, and no training runs.
inline bool dehummerReady(const DehummerState& d) {
  return d.filterHeld && d.filterMatches && !d.training;
}

// The processing side's two learning dehummers (the main one and the
// microphone processor's), one object behind the registration and every
// pass. Neutral by default: no filter data, never training.
class Dehummers {
 public:
  virtual ~Dehummers() = default;
  virtual DehummerState state(bool microphone) {
    (void)microphone;
    return {};
  }
  // Writes the one training flag behind both training switches.
  virtual void setTraining(bool microphone, bool on) {
    (void)microphone;
    (void)on;
  }
  // Drops the training data collected so far (the filter in force stays).
  virtual void clearTraining(bool microphone) { (void)microphone; }
};

// The neutral dehummers, for services that have none.
inline Dehummers& noDehummers() {
  static Dehummers none;
  return none;
}

// The devices whose buffers the I/O pages show.
enum TreeIoDevice : int32_t {
  TREE_IO_input,
  TREE_IO_input2,
  TREE_IO_hdOutput,
  TREE_IO_fmOutput,
  TREE_IO_monitoring,
};

// The display factors a dynamics stage computes for a band and that no
// item owns: the shape compensation factors of both directions and the
// density and output display factors.
enum TreeFactorKind : int32_t {
  TREE_FACTOR_attackCompensation,
  TREE_FACTOR_releaseCompensation,
  TREE_FACTOR_density,
  TREE_FACTOR_output,
};

// The stages that hold them, named after their items' id prefixes.
enum TreeFactorBlock : int32_t {
  TREE_FACTOR_BLOCK_Multiband3,
  TREE_FACTOR_BLOCK_Multiband4,
  TREE_FACTOR_BLOCK_NCME_BASS,
};

// What the hand-written hooks read from the rest of the system. Every
// answer has a neutral default, so a model without a window, a preset store
// or an encoder still registers the whole tree.
class TreeServices {
 public:
  virtual ~TreeServices() = default;
  virtual bool hasParentWindow() { return false; }
  virtual const char* searchText(int32_t view) {
    (void)view;
    return "";
  }
  virtual int32_t lastVisitedPage() { return 0; }
  // Name and hash of the active preset of an area: 0 configuration,
  // 1 repair, 2 processing, 3 transmitter, 4 microphone processor.
  virtual const char* activePresetName(int32_t area) {
    (void)area;
    return "";
  }
  virtual int32_t activePresetHash(int32_t area) {
    (void)area;
    return 0;
  }
  virtual const char* uptimeText() { return ""; }
  // The name of the preset the instance's preset store holds as current.
  virtual const char* currentPresetName() { return ""; }
  // Which outputs the scopes of the top bar follow: the AM output in use,
  // and the flag the chain's limiter sets while its output mode is 2.
  virtual bool amOutputActive() { return false; }
  virtual bool normalPathChainFlag() { return false; }
  // Writes a value into the field of the settings record that item `id`
  // is bound to.
  virtual void copyToSettings(int32_t id, double value) {
    (void)id;
    (void)value;
  }
  // Whether the session shows a notice when a newer version is out.
  virtual bool newVersionNotice() { return false; }
  // Per view: the typed user name, the typed password digest and the name
  // of the account the view is logged in with.
  virtual const char* typedUserName(int32_t view) {
    (void)view;
    return "";
  }
  virtual const char* typedPasswordDigest(int32_t view) {
    (void)view;
    return "";
  }
  virtual const char* loggedInName(int32_t view) {
    (void)view;
    return "";
  }
  // The number of user accounts: 10 with YRK, else 1.
  virtual int32_t userAccountCount() { return 1; }
  // The process-wide switch of the vector code paths, on at start-up.
  virtual bool vectorCodeEnabled() { return true; }
  // A value the GUI holds rather than the settings record: skin colours,
  // native and web sizes.
  virtual double guiValue(int32_t id) {
    (void)id;
    return 0;
  }
  // The display frame rate the processing object holds.
  virtual double framerate() { return 0; }
  // Applies the thread distribution of the CPU preference to the affinity
  // settings and the settings record.
  virtual void applyCpuPreference() {}
  // The learning dehummers (the same object the passes reach).
  virtual Dehummers& dehummers() { return noDehummers(); }
  // Noise gate band b (1..7): centre frequency in Hz, and the write of the
  // band's absolute gate level into the settings record.
  virtual double noiseGateBandFrequency(int32_t band) {
    (void)band;
    return 0;
  }
  virtual void updateNoiseGateBandLevel(int32_t band) { (void)band; }
  // The same two for the microphone processor's own noise gate.
  virtual double micNoiseGateBandFrequency(int32_t band) {
    (void)band;
    return 0;
  }
  virtual void updateMicNoiseGateBandLevel(int32_t band) { (void)band; }
  // The phase-inversion correction of the stereo phase block, 0..1.
  virtual double phaseInversionCorrection() { return 0; }
  // A display factor of band `band` of a dynamics stage; 1 shows the value
  // as it is.
  virtual double displayFactor(int32_t block, int32_t band, int32_t kind) {
    (void)block;
    (void)band;
    (void)kind;
    return 1;
  }
  // Multiband compressor 1 or 2: the sudden drop speedup factor of a band,
  // a field of the settings record that no item owns, and the clearing of
  // the flag that asks for the coupling matrix to be refreshed.
  virtual void setDropSpeedFactor(int32_t compressor, int32_t band, double factor) {
    (void)compressor;
    (void)band;
    (void)factor;
  }
  virtual void clearCouplingRefresh(int32_t compressor) { (void)compressor; }
  // The gate weight k (0..6) of the vidavezo vevav, and the write of its
  // derived gate level k into the processing settings record.
  virtual double vevavGateWeight(int32_t k) {
    (void)k;
    return 0;
  }
  virtual void setVevavGateLevel(int32_t k, double level) {
    (void)k;
    (void)level;
  }
  // The working distance of the stereo reverb's room calculation, in
  // metres; 0 while there is no reverb stage.
  virtual double reverbWorkingDistance() { return 0; }
  // Writes the quick-adjust values into the settings record.
  virtual void copyQuickAdjustToSettings() {}
  // Lets the ITU measurement follow the show-CPU-heavy-elements flag.
  virtual void ituFollowsHeavyElements() {}
  // The RDS encoder: the RDS2 logo to send (type 255: none) and its file,
  // the status text, and the option byte of the codec link.
  virtual void setRds2Status(int32_t logoType, const char* file) {
    (void)logoType;
    (void)file;
  }
  virtual const char* rds2StatusText() { return ""; }
  virtual int32_t rdsCodecLink() { return 0; }
  // Whether the high-rate output runs; a VRN edition asks the FM output.
  virtual bool highRateOutput() { return false; }
  // What the live RDS encoder holds for a setting (value or text), and what
  // it sends now (current PI, PS, RadioText, clock time).
  virtual double rdsStoredValue(int32_t id) {
    (void)id;
    return 0;
  }
  virtual const char* rdsStoredText(int32_t id) {
    (void)id;
    return "";
  }
  virtual double rdsCurrentValue(int32_t id) {
    (void)id;
    return 0;
  }
  virtual const char* rdsCurrentText(int32_t id) {
    (void)id;
    return "";
  }
  virtual bool rdsSendingTrafficAnnouncement() { return false; }
  // Hands the encoder a slow labelling code (variant 0 ECC, 3 language,
  // 7 EWS; -1 sends none) and an AF method B selection (list 0 same
  // programme, 1 regional variants).
  virtual void setSlowLabellingCode(int32_t variant, int32_t code) {
    (void)variant;
    (void)code;
  }
  virtual void setAfBSelected(int32_t list, int32_t channel, bool selected) {
    (void)list;
    (void)channel;
    (void)selected;
  }
  // The remote control inputs: a setting of input k, its connection and
  // packet counter; and the count of RDS groups of type t, version 0 A / 1 B.
  virtual double uecpSetting(int32_t id) {
    (void)id;
    return 0;
  }
  virtual bool uecpConnected(int32_t input) {
    (void)input;
    return false;
  }
  virtual double uecpPackets(int32_t input) {
    (void)input;
    return 0;
  }
  virtual int64_t rdsGroupCount(int32_t type, int32_t version) {
    (void)type;
    (void)version;
    return 0;
  }
  // The instance's I/O state record (device selections, channels, block
  // sizes, stream texts, AES67 values), by the id of the item that shows
  // it; the process-wide settings of the sound-card layer (linked devices,
  // safety buffers); and the processing object's own settings (input
  // synchronisation, tilt).
  virtual double ioValue(int32_t id) {
    (void)id;
    return 0;
  }
  virtual const char* ioText(int32_t id) {
    (void)id;
    return "";
  }
  virtual double soundLayerValue(int32_t id) {
    (void)id;
    return 0;
  }
  // The value the item's field of the processing record holds: without an
  // instance, that of a new record.
  virtual double processingValue(int32_t id) { return newRecordValue(paramIdNameNoNone(id)); }
  // Input n (0 main, 1 second): whether it is in use (the second input:
  // both its state flags), whether it is offered (its second state flag),
  // and its block multiplier.
  virtual bool ioInputActive(int32_t input) {
    (void)input;
    return false;
  }
  virtual bool ioInputOffered(int32_t input) {
    (void)input;
    return false;
  }
  // Whether the HD output is in use (enabled and its second state flag);
  // its block multiplier; and the flag that pairs the FFmpeg input with the
  // FFmpeg HD output.
  virtual bool hdOutputActive() { return false; }
  virtual int32_t hdBlockMultiplier() { return 0; }
  virtual void setFfmpegPairing(bool paired) { (void)paired; }
  // The same for the FM output, and whether the settings have been copied
  // to the processing once (the high-tilt items wait for it).
  virtual bool fmOutputActive() { return false; }
  virtual int32_t fmBlockMultiplier() { return 0; }
  virtual bool valuesCopied() { return false; }
  // The FM calibration test the processing runs: mode and band.
  struct CalibrationTest {
    int32_t mode = 0;
    int32_t band = 0;
  };
  virtual CalibrationTest fmCalibrationTest() { return {}; }
  // The PTP time (ns) and the tracking both outputs share: state 2 when the
  // clock is locked, and the last changes of the applied and the raw offset
  // (ns) with their signs.
  struct PtpReading {
    int64_t time = 0;
    int32_t state = 0;
    int64_t appliedChange = 0;
    bool appliedPositive = false;
    int64_t rawChange = 0;
    bool rawPositive = false;
  };
  virtual PtpReading ptpTime() { return {}; }
  virtual int32_t ioBlockMultiplier(int32_t input) {
    (void)input;
    return 0;
  }
  // The I/O block size, buffer count and sample rate of a device
  // (TreeIoDevice); the processing object's latency count and latency
  // multiplier.
  struct IoBuffers {
    int32_t block = 0;
    int32_t buffers = 0;
    int32_t rate = 0;
  };
  virtual IoBuffers ioBuffers(int32_t device) {
    (void)device;
    return {};
  }
  virtual int32_t latencyCount() { return 0; }
  virtual int32_t latencyMultiplier() { return 0; }
  // The second input has no items for its turbo and extra delay: they are
  // set from its relative adjustment and the main input's extra delay.
  virtual void setInput2SyncCopies(double turbo, double extraDelay) {
    (void)turbo;
    (void)extraDelay;
  }
  // A sample rate forced by the plug-in host or by LiveWire+ AES67; 0 none.
  virtual int32_t hostForcedSampleRate() { return 0; }
  virtual int32_t aes67ForcedSampleRate() { return 0; }
  // AES67 discovery: restart on a network interface (IPv4 address in
  // network byte order), the sources to discover, and the receive thread.
  virtual void restartDiscovery(uint32_t address) { (void)address; }
  virtual void setDiscoverySources(bool livewire, bool ravenna, bool dante) {
    (void)livewire;
    (void)ravenna;
    (void)dante;
  }
  virtual void startDiscoveryThread() {}
  virtual void stopDiscoveryThread() {}
  // The Tessel output: new random stream identifiers; its protection key
  // text (a secret: never logged) and the hand-over of a new one, taken
  // into use at the next packet.
  virtual void randomizeTesselStreamIds() {}
  // The measured average and total bit rates (bit/s); false while there is
  // not enough data. The offset the rate limiter's shown value carries.
  virtual bool tesselBitRates(float* average, float* total) {
    (void)average;
    (void)total;
    return false;
  }
  virtual int64_t tesselRateLimiterOffset() { return 0; }
  // What the GPS time reader of the Tessel encoder holds: lock and NMEA
  // data flags, the last NMEA data, the offset left to compensate and the
  // average samples between NMEA sentences.
  struct GpsStatus {
    bool locked = false;
    bool nmeaData = false;
    const char* nmeaText = "";
    const char* offsetText = "";
    const char* samplesText = "";
  };
  virtual GpsStatus gpsStatus() { return {}; }
  virtual const char* tesselProtectionKey() { return ""; }
  virtual void setNewProtectionKey(const char* key) { (void)key; }
  // Whether this model has started the discovery thread.
  bool discoveryStarted = false;
  // The Tessel encoder state this model saw at its last registration.
  bool tesselEncoderSeen = false;
};

// The state of one registration run, shared by all builders.
struct TreeContext {
  TreeSink& sink;
  TreeServices& services;
  int32_t index = 0;     // the running registration index
  int32_t section = -1;  // -1: the start pair "FAKE DUMMY"
  int32_t loop[kTreeMaxLoops] = {};
  int32_t depth = 0;
};

// item is null for a hook row of its own.
using TreeHookFunction = void (*)(TreeContext& ctx, TreeItem* item);

}  // namespace quillon
