#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace quillon {

// Objects of later layers that the instance only points at.
struct ProcessingSettings;
class InstanceSession;
struct InstanceRuntime;
struct DisplayContext;
struct MeterStore;
struct LongTermLevelWindow;
struct RdsControl;
struct UecpSettings;
class RdsSync;
struct TesselOutput;
struct FrameWork;
struct CollectThread;
struct FrameGeometry;
struct BlockControls;
struct FftWorkspace;
struct Tilt;
struct BlockFftFilter;
struct InstanceIo;
struct IoConfiguration;
struct DehummerProfiles;

// One multicast RTP output as its SDP file describes it; written by the
// device overseer as it opens and closes the output (setSdp), read by
// formatSdp on a web request's or a dialog's thread.
struct SdpOutput {
  bool configured = false;
  uint8_t source[4] = {};  // the sender's IPv4 address
  uint8_t group[3] = {};   // 239.group[0].group[1].group[2]
  char name[64] = {};      // session name
  int32_t rate = 48000;
  int32_t channels = 2;
};

enum : int32_t { kSdpFm = 0, kSdpMonitoring = 1, kSdpHd = 4 };

// The BS.412 level target of the settings and the drive and multiband
// threshold derived from it before each block.
struct Bs412DriveInputs {
  bool r128Mode = false;
  float r128Target = 0.0f;              // "B128Tar", dB
  float bs412Target = 0.0f;             // "B412Tar", dB
  float r128Amp = 1.0f;                 // "R128Amp"
  float bs412Amp = 1.0f;                // "B412Amp"
  float correction = 1.0f;              // the record's one-shot correction factor
  bool targetAdjust = false;            // the record's target-adjust flag
  float multibandPeakThreshold = 1.0f;  // "B41212CT"
};
struct Bs412Drive {
  float drive;
  float multibandThreshold;
  bool correctionUsed;  // the caller sets the correction back to 1
};
Bs412Drive deriveBs412Drive(const Bs412DriveInputs& in);

// The AGC start-up gain: vol1 x 0.01 / max(1, level x 32768 x startLevel),
// clamped to 0..0.01.
float stageCoefficient(float dualbandVol1, float level, float agcStartupInputLevel);

class CommonBase;

// The settings layer's work behind CommonBase::loadSettingsFile and
// flushPendingSave; empty entries do nothing.
struct SettingsFileHooks {
  bool (*load)(CommonBase&, const char* path, bool resetFirst, bool applyOverride) = nullptr;
  void (*flush)(CommonBase&, bool skipExcluded) = nullptr;
};
extern SettingsFileHooks settingsFileHooks;

// The per-instance processing state that every layer reads. The part that
// needs the DSP toolkit and the chain is ProcessingInstance, derived from it.
class CommonBase {
 public:
  // `home` and `dataPath` override HOME and the default data base path when
  // not null. A missing HOME is reported on standard error.
  CommonBase(const char* home = nullptr, const char* dataPath = nullptr);
  virtual ~CommonBase();

  CommonBase(const CommonBase&) = delete;
  CommonBase& operator=(const CommonBase&) = delete;

  // The higher-level action mutex that serialises user actions with the
  // model update (1 s). On time-out "Did not wait for higher level action
  // mutex" goes to standard error and the result is false: the caller then
  // holds nothing and must not unlock.
  bool lockAction();
  void unlockAction();

  // The first step of a view's model update (live displays of the view).
  virtual void refreshViewDisplays(int view);

  // Loads a settings file (then the GUI override file when asked) through
  // the settings layer's hook. Without it nothing is loaded: false.
  virtual bool loadSettingsFile(const char* path, bool resetFirst, bool applyOverride);
  // Writes pending settings changes now (through the settings layer's hook).
  virtual void flushPendingSave(bool skipExcluded);
  // Set when the instance's settings file could not be loaded at start-up.
  uint8_t settingsLoadFailed = 0;

  // Recomputes the AGC start-up gain and hands it to the AGC stages.
  void refreshStageCoefficient(bool lowLatencyOnly);
  // Hands the gain to the AGC stage of the normal path (unless
  // lowLatencyOnly) and of the low-latency path when it exists.
  virtual void presetAgcGain(float gain, bool lowLatencyOnly);

  // The SDP text of one multicast output (kSdpFm, kSdpMonitoring, kSdpHd),
  // cut to `size` bytes. False (and an empty text) when the output is not
  // configured.
  bool formatSdp(int32_t kind, char* buffer, size_t size) const;
  // Describes an output (null: it is not configured any more).
  void setSdp(int32_t kind, const SdpOutput* output);

  // Sets the data base path (default: HOME followed by "/." and the
  // program's file name) and the folders made from it.
  void initDataPaths();

  // The latency of a path in samples: its block latency plus the
  // pre-ringing killer's 2880 samples when the delossifier and its killer
  // are on and the frame order exceeds 11.
  static int32_t computePathLatency(int32_t blockLatency, bool delossifierOn, bool killerOn,
                                    int32_t frameOrder);

  // Paths.
  std::string homeFolder;  // empty when HOME is missing
  std::string dataBasePath;
  std::string presetFolder;  // dataBasePath + ".presets/"
  std::string uploadFolder;  // dataBasePath + ".upload/"
  std::string settingsPath;  // dataBasePath + ".rc"

  // Links.
  InstanceSession* session = nullptr;
  InstanceRuntime* runtime = nullptr;
  ProcessingSettings* settings = nullptr;
  DisplayContext* display = nullptr;
  MeterStore* meters = nullptr;
  LongTermLevelWindow* longTermLevel = nullptr;
  RdsControl* rds = nullptr;
  UecpSettings* uecp = nullptr;  // the RDS remote inputs' settings and counters
  RdsSync* rdsSync = nullptr;
  TesselOutput* tessel = nullptr;
  // The main dehummers' learned profiles as the settings files keep them
  // (held by the settings side's dehummer service; null without one).
  DehummerProfiles* dehummerProfiles = nullptr;
  FrameWork* normalPath = nullptr;
  FrameWork* lowLatencyPath = nullptr;
  CollectThread* normalCollect = nullptr;
  CollectThread* lowLatencyCollect = nullptr;
  FrameGeometry* frameGeometry = nullptr;  // G0
  FrameGeometry* blockGeometry = nullptr;  // G1
  FrameGeometry* lowLatencyGeometry = nullptr;
  BlockControls* normalBlockControls = nullptr;
  FftWorkspace* displayFftWork[2] = {};
  Tilt* tilts[2] = {};
  BlockFftFilter* scaLowpass[2] = {};
  InstanceIo* instanceIo = nullptr;
  IoConfiguration* ioConfiguration = nullptr;

  // Settings and derived values of the per-block driver.
  std::atomic<uint8_t> settingsChanged{1};
  std::atomic<uint8_t> rederiveRequest{1};
  uint8_t stallCheck = 0;
  float stallThreshold = 1.0f;
  float muteTrigger = 0.0f;
  int32_t muteLength = 2;
  int32_t processingThreads = 1;
  int32_t lowLatencyThreads = 1;
  float returnGain = 1.0f;
  uint8_t returnGainBypass = 0;
  uint8_t levelFactorBypass = 0;
  uint8_t inputTiltOn = 0;
  uint8_t outputTiltOn = 0;
  uint8_t inputTilt2On = 0;
  int32_t warmupFrames = 0;
  int32_t warmupLimit = 0;
  int32_t order = 12;
  int32_t blockChannels = 2;
  int32_t ioFactor = 1;
  int32_t sampleRate = 48000;
  int32_t blockAdvance = 0;  // frames per block, from the settings derivation
  int32_t blockCount = 0;    // blocks in flight, from the settings derivation
  std::atomic<int32_t> inputFrames{0};

  // Read by the sound-card loop.
  float processingLatency = 0.0f;
  int32_t latencyReadoutOutput = -1;  // -1..3
  uint8_t synchronisedIo = 0;
  int32_t blockPhase = 0;  // normal path
  uint8_t backupClear = 0;
  uint8_t backupEngaged = 0;
  int32_t outputRouting = 0;  // 0..5
  int32_t overseerAffinity[3] = {1022, 0, 0};
  int32_t processingThreadAffinity[3] = {1022, 0, 0};

  // The collect loop's output controls.
  struct CollectControls {
    uint8_t switches[7] = {};
    int32_t mode = 0;
    uint8_t extraSwitch = 0;
    uint8_t trimSection = 0;
    uint8_t trimEnable = 0;
    float trim1 = 1.0f;
    uint8_t trim1On = 0;
    float trim2 = 1.0f;
    uint8_t compositeGainOn = 0;
    float compositeGains[3] = {1.0f, 1.0f, 1.0f};
    float injectionPercent[2] = {};
  } collect;
  uint8_t loudnessMeterOn = 0;
  uint8_t bs412Measuring = 0;
  float extraLatencyDisplay = 0.0f;

  // FM analyser settings.
  uint8_t fmAnalyserOn = 0;
  uint8_t fmAnalyserDemodulateOn = 0;
  int32_t fmAnalyserSelectInput = 0;
  uint8_t fmAnalyserMonitorQuadrature = 0;
  float fmAnalyserPilotOffset = 0.0f;
  uint8_t fmAnalyser2On = 0;
  int32_t fmAnalyser2SelectInput = 2;
  float fmAnalyser2PilotOffset = 0.0f;
  int32_t fmAnalyserListenTo = 0;
  int32_t fmAnalyzerMode = 0;

  // Low-latency path settings.
  int32_t lowLatencyOrder = 7;
  int32_t lowLatencyOverlapMode = 0;
  float lowLatencyVolume = 1.0f;
  uint8_t lowLatencyUnityVolume = 1;
  uint8_t lowLatencyProvisionalTail = 0;
  int32_t lowLatencyOutputCode = 1;  // 1: the low-latency output is not in use
  uint8_t lowLatencyReenabled = 0;
  float lowLatencyDither[4096] = {};
  int32_t lowLatencyDitherIndex = 0;

  // The AGC start-up gain inputs.
  uint8_t stageCoefficientOn = 0;
  float dualbandVol1 = 0.0f;
  float agcStartupInputLevel = 0.0f;
  float inputLevel = 0.0f;

  // Multicast outputs by kind (0 FM, 1 monitoring, 4 HD), under sdpLock.
  SdpOutput sdpOutputs[5];
  mutable std::mutex sdpLock;

  // CPU-affinity setting records (mode, unused, explicit mask).
  int32_t serverAffinity[3] = {1022, 0, 0};
  int32_t normalCollectAffinity[3] = {1022, 0, 0};
  int32_t lowLatencyCollectAffinity[3] = {1022, 0, 0};
  int32_t schedulerAffinity[3] = {1022, 0, 0};

  // Start-up state.
  uint8_t servicesStarted = 0;
  uint8_t started = 0;

 private:
  pthread_mutex_t actionMutex_;
};

}  // namespace quillon
