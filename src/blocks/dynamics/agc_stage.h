#pragma once

#include <atomic>
#include <cstdint>

#include "blocks/common/block_common.h"
#include "dsp/chain_stage.h"

namespace quillon {

class FftBlock;
class HighsRcFilter;
class HistoryBlock;
struct FftWorkspace;
struct FrameGeometry;

// What the AGC writes into one compressor state before a run, in the words
// of its settings; writeStateControls maps them onto the compressor's
// fields in one place.
struct AgcStateControls {
  float maxVolume = 32768.0f;
  float attack = 0.0f;
  float decay = 0.0f;
  float removePeaks = 1.0f;
  float window = 0.0f;
  bool writeGate = false;  // band 1 and the bass-lock detector only
  float gatingLevel = 0.0f;
  bool writeCompanion = false;
  float gatingCompanion = 1.0f;
  bool writeJumpValues = true;  // band 3 takes the flag only
  float jumpThreshold = 0.0f;
  float jumpWidth = 0.0f;
  float channelSeparation = 1.0f;
  float upPush = 0.0f;
  uint8_t peaksInMono = 0;
  uint8_t bs412Prepare = 0;
  // The release and matrix fields every state of the stage gets.
  uint8_t improvedRelease = 0;
  int32_t blockSize = 16384;
  uint8_t matrix = 0;
  float stereoReduction = 1.0f;
  float channelMix = 0.0f;
  uint8_t channelMax = 0;
};

// The slow automatic gain control (stage AG) in one, two or three bands:
// each band's gain is computed and applied by one compressor run on its
// own state; band 2 (and band 3) follow band 1 through the linked level
// rows, and the bass can be locked to band 2. The band outputs are joined
// by complementary FFT splits, so equal band gains give the gained input.
class AgcStage : public ChainStage, public SettingsBinding {
 public:
  AgcStage();
  ~AgcStage() override;
  AgcStage(const AgcStage&) = delete;
  AgcStage& operator=(const AgcStage&) = delete;

  // The chain's call: n interleaved pairs from `in` (the drive and matrix
  // already applied) into `out`; `in` is not changed.
  void process(StageCall& call) override;
  // The separate bass and highs AGC before the AGC ("New style bass/highs
  // AGC"): from the n pairs of `in` into `out`, the bass and the highs
  // raised by extra gains that follow how much more an infinite-ratio AGC
  // driven by that part alone would give than one driven by the whole band.
  virtual void processGain(StageCall& call);

  // From any thread: the gain the instance presets the AGC with; applied at
  // the start of the next frame (the compressors' gain presets and the
  // separate mode's four output gains).
  void presetGain(float value);
  void setFftOrder(int32_t order);

  static void writeStateControls(HistoryBlock& s, const AgcStateControls& c);

  // Set by the chain before each call: the BS.412 flag lets "Prepare for
  // BS412" through to the compressors; the pre-amplifier gain scales the
  // gate when "Gating based on volume before Pre Amp" is on.
  uint8_t bs412Flag = 0;
  float preAmpGain = 1.0f;

  // The larger of the band runs' output pairs of the last frame.
  float outputPair[2] = {0.0f, 0.0f};
  // For the meters and the value passes (relaxed): the band gains of the
  // last frame and whether the stage ran one band.
  std::atomic<float> bandGains[3][2] = {{1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}};
  std::atomic<uint8_t> agcWidebandStatus{0};
  // The stage's own gain per channel of the last frame that ran (the larger
  // of its bands' gains), for the wideband meter; 0 until then (relaxed).
  std::atomic<float> widebandGains[2] = {};
  float outputGains[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // of the separate mode
  // The separate mode's largest bass and highs gains of the last frame:
  // bass left, right, left, right, then highs the same way (relaxed).
  std::atomic<float> separateMeters[8] = {};

  enum StateIndex : int32_t {
    kBand1,
    kBassLock,
    kBand2,
    kBand3,
    kSeparateFull,
    kSeparateBass,
    kSeparateHighs,
    kStates
  };
  HistoryBlock* state(int32_t k) { return states_[k]; }

 private:
  void applyPendingPreset();
  void runSeparate(StageCall& call);
  void updateHighsTables(int32_t v, float base);
  void showGains(int32_t band, const HistoryBlock& s);
  void run(StageCall& call);

  enum Split : int32_t { kDetect12, kOutput12, kDetect23, kOutput23, kSplits };
  FftBlock* splits_[kSplits];
  HighsRcFilter* weighting_;
  int32_t flatChoice_ = 2;  // the weighting block's emphasis choice: flat
  HistoryBlock* states_[kStates];
  int32_t order_ = 11;
  std::atomic<float> pendingPreset_;
  // The separate mode's highs attenuation tables (half and full slope) by
  // bin, with the values they were made for.
  static constexpr int32_t kHighsTable = 4096;
  float highsHalf_[kHighsTable];
  float highsFull_[kHighsTable];
  int32_t highsKey_ = -1;
  float highsCache_[2] = {-1.0f, -1.0f};
};

}  // namespace quillon
