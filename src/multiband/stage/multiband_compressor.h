#pragma once

// MultibandCompressor: the object behind every multiband stage. Per block it
// splits each channel into up to nine bands in the frequency domain, runs
// each band through its own gain computer (mode 1, MultibandGain) or
// dynamics engine (other modes), refilters the bands and adds them back into
// the channel. The per-channel band work runs as worker jobs (job base + 1:
// first half, + 2: second half, + 3: both), channel 0 on the calling thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/processing_block.h"
#include "multiband/compressor_stage.h"
#include "multiband/stage/band_coupling.h"
#include "multiband/stage/band_level_path.h"
#include "multiband/stage/multiband_gain.h"
#include "multiband/stage/multiband_settings.h"
#include "multiband/stage/split_bank.h"
#include "runtime/channel_jobs.h"

namespace quillon {

class DynamicsEngine;
struct FilterDesign;
struct ProcessingSettings;
struct MultibandRows;

// The least per-sample scale of a band's clip level (see
// MultibandCompressor::run): a peak at a frame's end comes out at most this
// share of the clip level over it.
inline constexpr float kClipCurveFloor = 1.0f / 16.0f;

// What the band display reads while blocks run (relaxed atomics; the
// display clears `curvesUpdated`). The response curves are the working
// weight arrays themselves, replaced whole only by a derivation.
struct MultibandDisplay {
  std::atomic<uint8_t> curvesUpdated{0};
  std::atomic<int32_t> bandCount{0};
  std::atomic<uint8_t> bandBytes[kMaxBands] = {};
  std::atomic<float> sampleRate{0.0f};
  std::atomic<float> refilterAmount{0.0f};
  std::atomic<float> scale{1.0f};
  std::atomic<int32_t> bins{0};
};

class MultibandCompressor : public ProcessingBlock, public CompressorStage, public ChainJobTarget {
 public:
  // `stageFlags` bit 0 builds a gain computer per band, bit 1 an engine.
  MultibandCompressor(uint8_t combinedJobs, int32_t jobBase, uint8_t lowLatency,
                      uint8_t longEngineChunks, uint8_t shortEngineChunks, int32_t stageFlags = 3);
  ~MultibandCompressor() override;
  MultibandCompressor(const MultibandCompressor&) = delete;
  MultibandCompressor& operator=(const MultibandCompressor&) = delete;
  // Zeroed memory (calloc, so a large object's fresh pages are not written):
  // the band rows and weight tables start at 0 without a clearing pass, and
  // an instance's stages that never run keep them untouched. Declaring it
  // also hides the placement form, so every object starts zeroed.
  static void* operator new(size_t size);
  static void operator delete(void* block);

  void reset() override;
  void setBlockFlag(uint8_t flag) { blockFlag.store(flag, std::memory_order_relaxed); }
  // Frame order, size, masks and half size; size 0 from order 32 on.
  void setSizeLog2(int32_t order);

  // Binds the processing settings record whose rows fill this stage's
  // settings at the start of every block (none: the settings stay as set).
  // The stage also writes its readings back into the record (settings_rows.h).
  void bindSettings(ProcessingSettings* record, const MultibandRows* rows);

  void process(StageCall& call) override;
  void compress(StageCall& call, const CompressorInputs& inputs) override;
  // One block of rows in place. With `external`, the bands are taken from
  // the band signals another multiband left there instead of being split
  // from the channels; `bandsOut` receives what every band added to each
  // channel.
  void run(const FrameGeometry& geometry, ChannelRecord* records, int32_t workerChannels,
           bool workers, float* channels, int32_t channelCount,
           const BandRecord* external = nullptr, BandRecord* bandsOut = nullptr);

  bool needsUpdate(const FrameGeometry& geometry) const;
  void deriveSettings(const FrameGeometry& geometry);
  void bandJob(int32_t channel, uint8_t finishNow);
  void bandJobFinish(int32_t channel);
  void refilterBand(int32_t channel, int32_t band);
  void runJob(int32_t code, int32_t channel) override;

  // Clears the band histories; asked from the GUI or a web thread, served
  // by the stage at the start of its next block, so that nothing clears an
  // array a kernel is writing.
  void requestStateReset() { stateResetPending_.store(1, std::memory_order_release); }
  void resetMultibandStates();
  // Whether the last block ran keyed (its band kernels took the key signal
  // as their release factors), and channel c's key of that block.
  bool keyedMode() const { return keyedMode_ != 0; }
  const float* lastKey(int32_t c) const { return keyLast_[c]; }
  // That key as the bands whose engines run one point per 2^shift samples
  // took it (shift 1 .. 4; made for the shifts of the last block's bands).
  const float* lastKeyAtRate(int32_t shift, int32_t c) const {
    return keyPoints_[c] + keyPointsAt(shift);
  }

  MultibandSettings& settings() { return settings_; }
  DynamicsBandSettings& bandSettings(int32_t band) { return bandSettings_[band]; }
  DynamicsSettings& engineSettings(int32_t band) { return engineSettings_[band]; }
  CompressorSettings& gainSettings(int32_t band) { return gainSettings_[band]; }
  MultibandGain* bandGain(int32_t band) const { return bandGain_[band]; }
  // The working group weights and extents (a reading for tests and displays).
  float couplingWeight(int32_t row, int32_t band) const { return couplingWeights_[row][band]; }
  int32_t groupFirst(int32_t band) const { return groupFirst_[band]; }
  int32_t groupLast(int32_t band) const { return groupLast_[band]; }
  uint8_t groupMode() const { return groupMode_; }
  uint8_t pairEnabled(int32_t band) const { return pairEnabled_[band]; }
  // The engine bands' kernels run after every band's detector, the lowest
  // band's detector coupled to the next one's first.
  uint8_t lowSplit() const { return lowSplit_; }
  DynamicsEngine* bandEngine(int32_t band) const { return bandEngine_[band]; }
  uint8_t kindA() const { return kindA_; }
  // Bands whose engine works on mid and side of a two-channel block, and
  // whether the whole block is held as mid and side during the call.
  uint8_t matrixBand(int32_t band) const { return matrixBand_[band]; }
  uint8_t wholeBlockMidSide() const { return msEncoded_; }

  // One pair pass over engine bands of one channel: brings the curves of
  // `second` (and `third`, when it takes part) to the full rate unless
  // `rampFlag` is set, then lowers `first`'s current curve against them.
  // Returns 1 when the third band's curve was brought to the full rate.
  uint8_t bandPairStage(uint8_t kindA, int32_t pairCode, int32_t channel, float c, float d, float e,
                        int32_t first, int32_t second, int32_t third, uint8_t rampFlag,
                        int32_t length, int32_t hop, float* scratch, uint8_t* mergeState,
                        uint8_t topPass);
  // Group combination, pair passes and post-band stage of the engine bands'
  // curves of one block as the kernels left them, at the engines' reduced
  // control rate when every band shares it (the driver runs it after the
  // worker phases).
  void engineBandFinishing(int32_t channelCount);
  // An engine band's current gain curve of one channel: the combined or
  // balanced curve when the finishing replaced it, else the engine's own.
  float* currentCurve(int32_t band, int32_t channel);
  // The group weight the last pair pass over the band used (a reading).
  float pairGroupFactor(int32_t band, int32_t channel) const {
    return pairGroupFactor_[band][channel];
  }
  int32_t jobBase() const { return jobBase_; }
  // The band level path's state and meters (a reading for tests and
  // displays), and each band's threshold ratio it reads.
  const LevelPathState& levelPath() const { return levelPath_; }
  float levelRatio(int32_t band) const { return levelRatio_[band]; }

  MultibandDisplay display;
  // Band clip meters: the smallest clip-gain indication per band and
  // channel since the display last set the reset byte (1.0: no clipping).
  std::atomic<float> clipMeter[kMaxBands][2];
  std::atomic<uint8_t> clipMeterReset[kMaxBands][2] = {};
  // Band gain meters: per band and channel the smallest gain the band's
  // dynamics gave in a block since the display last set the restart byte
  // (1.0: none). Each block measures it on the band signal around every
  // step that applies a gain, the band's static output factor left out,
  // so that it holds whichever kernel, finishing or engine path ran. A
  // block that ran sets `bandGainFresh`; the display clears it.
  std::atomic<float> bandGainMeter[kMaxBands][2];
  std::atomic<uint8_t> bandGainRestart[kMaxBands][2] = {};
  std::atomic<uint8_t> bandGainFresh{0};
  // Band medians (relaxed): per band and channel the median of the band's
  // gain histogram as the last block left it (the engine's through its
  // cached median, the gain computer's counted afresh), -1 for a band
  // without one. The block that counts into a histogram reads it, so the
  // plain counters are never read from another thread.
  std::atomic<float> bandMedian[kMaxBands][2];
  // Band sudden-drop meters (relaxed): per band and channel the deepest
  // drop the band engine's sudden drop protection found in a block since
  // the display last set the restart byte (0 none, 1 a full drop); -1 for
  // a band whose engine does not run (gain-computer mode, or past the band
  // count). Each block takes its engine's depth and restarts the engine's
  // own reading, as the block driver reads every engine's meters.
  std::atomic<float> bandDropMeter[kMaxBands][2];
  std::atomic<uint8_t> bandDropRestart[kMaxBands][2] = {};
  float refilterAmount = -1.0f;
  // Set by the chain before each call.
  float chainValue = 0.0f;
  float chainWord = 0.0f;
  int32_t chainLimit = 0;
  uint8_t chainByte = 0;
  uint8_t ndFlag = 0;
  // One band after the configured ones, set by the chain where a stage
  // computes it; it is metered, not assembled.
  uint8_t extraBand = 0;

  alignas(64) float splitWeights[kMaxBands][kWeightBins];
  alignas(64) float refilterWeights[kMaxBands][kWeightBins];
  alignas(64) float sumCorrection[kWeightBins];

 private:
  bool claimBlock();
  void setUpBands(const FrameGeometry& geometry);
  // Job codes past the base: the channel link of the engine bands' curves
  // (share 0 the first half of each curve's points, share 1 the rest), and
  // one channel's band clippers, band sum and fold mend.
  static constexpr int32_t kJobLinkPoints = 4;
  static constexpr int32_t kJobChannelSum = 5;
  // The job on both channels: the workers' shares when this block uses
  // them, else one after the other here.
  void postShares(int32_t code);
  // The extra band's meters and the engine bands' output gains, every
  // channel on the calling thread.
  void applyBandOutputGains(int32_t channelCount);
  void sumChannelBands(int32_t channel);
  void linkBandPoints(int32_t share);
  // The extra band's gain meters and histogram for one channel.
  void meterExtraBand(int32_t channel, int32_t channelCount);
  // Clips band b's output frame x of one channel; returns the clip-gain
  // indication for the band's meter.
  float clipBandOutput(int32_t band, int32_t channel, float* x, const float* levelCurve);
  void clipAndMeter(int32_t band, int32_t channel, float* x);
  // One gain step of band b, channel c: the band's energy before the step
  // (bandEnergy) against x after it, over the band's static factor.
  void noteBandGain(int32_t band, int32_t channel, float before, const float* x, float staticGain);
  // Whether the band's kernel applies its gains itself (else a later step does).
  bool kernelAppliesGain(int32_t band) const {
    return kernelFlag(band) == 0 && !gainSettings_[band].expanderMode;
  }
  void publishBandGains();
  // The sudden-drop meters of the first `bands` bands (engine mode only).
  void publishBandDrops(int32_t bands);
  // The group mode, the pair flags and the low passes' factors of a block.
  void decidePairs();
  // The group weight rows and each band's group extent, recomputed when
  // an input changed.
  void updateGroupWeights();
  // Gain-computer bands: group combination, pair passes, smoothing and
  // application of the gains the kernels left.
  void gainComputerBandOutput(int32_t channelCount);
  int32_t kernelFlag(int32_t band) const { return groupMode_ ? 1 : pairEnabled_[band]; }
  // The engine bands' kernels over the whole block, side by side where
  // their members allow, then each band's smoothing and refilter.
  void runEngineBands(int32_t channel, const int32_t* bands, int32_t count);
  // Linked engine bands: the kernels chunk by chunk with release scales
  // from the bands' state levels.
  void linkedBandFinish(int32_t channel);
  // The engine bands smooth their second gain output for the level path.
  bool secondGainOutput() const { return settings_.finishBypass && settings_.engineByteB; }
  // Engine bands after the worker phases: the post-band stage of the plain
  // kinds, then the finishing chosen by the group and pair flags, then the
  // curves the output assembly applies.
  void engineBandOutput(int32_t channelCount);
  void holdAdaptiveTails(int32_t channels);
  // Half the length of each of the adaptive tails' two smoothing boxes.
  static int32_t tailSmoothingHalfWidth(float rate);
  float* pairCurve(int32_t band, int32_t channel);
  // With the finishing bypassed: the bands balanced against each other
  // into their external curves.
  void bandLevelPath(int32_t channelCount);
  // Every band's current curve is its engine's own again, as its kernels
  // left it (control points at a reduced rate).
  void restartCurves();
  // A pair pass's call with the stage's values filled in.
  PairCurveCall stagePairCall() const;
  // Expands a curve of the band's engine once (the flag says it is done).
  void toFullRate(int32_t band, float* curve, uint8_t& full);
  void finishBlock();
  // Mid and side into the matrix bands' buffers, or of the whole block.
  void encodeMidSide(float* channels);
  // The serial path's channel coupling: the side detector takes its share
  // of the mid one, then every channel's band kernels run.
  void coupleChannelsAndRunKernels();
  // The matrix bands' gains on mid and side, then back to left and right.
  void decodeMatrixBands();
  void decodeWholeBlock(float* channels);
  // The adaptive bands' drop protection follows the band furthest down.
  void linkDropFloor();
  void wholeChannelCorrection(float* channels, int32_t channelCount);
  void channelSpectrum(int32_t channel, float* spectrum);
  // Band b of one channel from the external band signals.
  void takeExternalBand(int32_t band, int32_t channel, float* out) const;
  void fromSpectrum(int32_t channel, float* spectrum, float* out);
  // The band gain computers and engines (left to prepare() when deferred).
  void allocateBuffers() override;

  const uint8_t combinedJobs_;
  const int32_t jobBase_;
  const uint8_t lowLatency_;
  const uint8_t longEngineChunks_;
  const uint8_t shortEngineChunks_;
  const int32_t stageFlags_;

  MultibandSettings settings_;
  DynamicsSettings engineSettings_[kMaxBands];
  DynamicsBandSettings bandSettings_[kMaxBands];
  CompressorSettings gainSettings_[kMaxBands];
  std::unique_ptr<FilterDesign> equalisers_[kMaxBands];
  MultibandGain* bandGain_[kMaxBands] = {};
  DynamicsEngine* bandEngine_[kMaxBands] = {};
  // Bound by the settings side while blocks run.
  std::atomic<ProcessingSettings*> record_{nullptr};
  std::atomic<const MultibandRows*> rows_{nullptr};

  // Per block.
  const FrameGeometry* geometry_ = nullptr;
  ScratchPool* pool_ = nullptr;
  float* channels_ = nullptr;
  // The chain's worker records while this block shares its work out.
  ChannelRecord* shareRecords_ = nullptr;
  bool foldMending_ = false;
  const BandRecord* external_ = nullptr;
  BandRecord* bandsOut_ = nullptr;
  float* blockScratch_ = nullptr;
  int32_t channelCount_ = 0;
  int32_t mode_ = 1;
  int32_t bandsInUse_ = 0;
  uint8_t bandActive_[kMaxBands] = {};
  uint8_t bandReady_[kMaxBands] = {};      // set-up succeeded this block
  float bandGainStep_[kMaxBands][2] = {};  // this block's measured band gains
  uint8_t gatedBandSeen_ = 0;
  uint8_t refilterWhole_ = 0;
  uint8_t refilterGainPathOnly_ = 0;
  uint8_t clearCoupling_ = 1;
  uint8_t orderReported_ = 0;
  // Keyed mode: the envelope and the overlap tail per channel (kept between
  // blocks, cleared by the reset), this block's key (a scratch buffer, two
  // channels kBandRow apart), and a copy of it for the tests and displays.
  void updateKeySignal(const FrameGeometry& g, const float* channels);
  uint8_t keyedMode_ = 0;
  float keyEnvelope_[2] = {};
  alignas(64) float keyOverlap_[2][kBandRow] = {};
  alignas(64) float keyLast_[2][kBandRow] = {};
  // The key at the reduced rates of the band engines that run one point per
  // 2^s samples (s = 1 .. 4), each the mean of its samples' keys as the
  // engines decimate their windows: rate s at keyPointsAt(s), N >> s points.
  alignas(64) float keyPoints_[2][kBandRow] = {};
  static constexpr int32_t kKeyShifts = 5;
  int32_t keyPointsAt(int32_t s) const {
    int32_t at = 0;
    for (int32_t k = 1; k < s; ++k) at += blockSize >> k;
    return at;
  }
  float* keyScratch_ = nullptr;
  // Channel c's key as band b's kernels take it: one factor per point of
  // the band engine's rate.
  const float* keyFor(int32_t b, int32_t c) const;
  std::atomic<uint8_t> stateResetPending_{0};

  // Change detection of the derivation.
  float seenBandFrequency_[kMaxBands];
  float seenSteepLeft_[kMaxBands];
  float seenSteepRight_[kMaxBands];
  float seenBandCap_[kMaxBands];
  uint8_t bandActiveSeen_[kMaxBands] = {};
  int32_t seenBandCount_ = -1;
  int32_t seenFftSize_ = -1;
  int32_t seenOverlap_ = -1;
  float seenScale_ = -1.0f;
  float seenSampleRate_ = -1.0f;
  uint8_t seenSlopeRelative_ = 1;
  uint8_t seenExtendSkirts_ = 0;
  int32_t seenAllBandsActive_ = 0;
  uint8_t forceDerive_ = 1;
  int32_t deriveDepth_ = 0;
  std::recursive_mutex settingsLock_;
  int32_t bandCentreBin_[kMaxBands] = {};

  alignas(64) float bandBuffers_[kMaxBands][2][kBandRow];
  alignas(64) float fftScratch_[2][2 * kBandRow];
  // The band split's fold (band_edge_fold.cpp): each channel's input frame,
  // the part of the last frame's response past its end still to come (or,
  // in the adaptive AGC multiband, the last frame's gains for the part it
  // could not read), and the working rows of the twice-as-long transforms.
  bool foldApplies() const;
  bool foldRefiltered() const;
  void designFoldResponses(int32_t count);
  void keepFoldInput(const float* channels);
  void prepareFold(int32_t c);
  bool exactSpectrum(int32_t c);
  void frameSpectra(int32_t c);
  bool windowedFold() const { return shortEngineChunks_ && kindA_; }
  bool unfoldDetection(int32_t b, int32_t c);
  void responseOverWindow(int32_t c, const float* response, bool clean, float* row, float* to);
  // Whether this block mends the fold (else the carried parts are
  // dropped), and the mend of one channel.
  bool foldMendRuns();
  void mendChannelFold(int32_t c);
  void foldChannel(int32_t c, float* out);
  int32_t foldMend(int32_t c, float* mend);
  // Whether the response holds no subnormal (fold_rows::gainSum).
  bool gainsResponse(const float* gain, float* r2) const;
  void mendFrameBefore(int32_t c, float* mend);
  void mendWindowed(int32_t c, const float* r2, bool clean, const float* gain, float* mend);
  // Per channel: the input frame, its spectrum on twice the frame, that of
  // the next frame's first samples as this frame has them, the part of the
  // last frame's response past its end, a working row and the band frame
  // the detector reads; per band: the split's and the applied weights'
  // responses on twice the frame and the detection's carried part.
  alignas(64) float foldInput_[2][kBandRow];
  alignas(64) float foldSpan_[2][2 * kBandRow];
  alignas(64) float foldAhead_[2][2 * kBandRow];
  alignas(64) float foldCarry_[2][kBandRow];
  alignas(64) float foldTemp_[2][2 * kBandRow];
  alignas(64) float foldLine_[2][2 * kBandRow];
  alignas(64) float foldDetect_[2][kBandRow];
  alignas(64) float foldWork_[2][4 * kBandRow];
  alignas(64) float foldSplitResponse_[kMaxBands][2 * kBandRow];
  alignas(64) float foldAppliedResponse_[kMaxBands][2 * kBandRow];
  alignas(64) float foldHistory_[2][kBandRow];
  alignas(64) float foldPower_[2][kWeightBins];
  alignas(64) float foldExact_[2][2 * kBandRow];
  float bandOutEnergy_[kMaxBands][2] = {};
  uint8_t foldCarried_[2] = {};
  float foldBeforeGain_[2][kMaxBands] = {};
  uint8_t foldBeforeMended_[2] = {};
  uint8_t foldHistoryFrames_[2] = {};
  uint8_t foldExactReady_[2] = {};
  uint8_t foldExactKnown_[2] = {};
  uint8_t foldSpanReady_[2] = {};
  uint8_t foldLongSplit_[kMaxBands] = {};
  uint8_t foldLongApplied_[kMaxBands] = {};
  // Whether every value of the band's responses is a factor NEON takes
  // with the plain bits (fold_rows::gainRowFactors).
  uint8_t foldFactorsSplit_[kMaxBands] = {};
  uint8_t foldFactorsApplied_[kMaxBands] = {};
  uint8_t foldPrepared_[2] = {};
  uint8_t foldKept_ = 0;
  uint8_t foldDesigned_ = 0;
  int32_t foldSize_ = 0;
  alignas(64) float stagedSplit_[kMaxBands][kWeightBins];
  alignas(64) float stagedRefilter_[kMaxBands][kWeightBins];
  alignas(64) float stagedSum_[kWeightBins];
  float bandCurve_[kDesignPoints];
  alignas(64) float clipResidual_[2][kBandRow];
  // Per-sample scale of the clip level: the frame's output window, held at
  // kClipCurveFloor and above (see run).
  alignas(64) float clipCurve_[kBandRow];
  const float* levelCurve_ = nullptr;
  // The band clipper's findings on the curve and on each band's weights
  // (split alone, with the refilter's), kept with them.
  bool clipCurvePlain_ = false;
  bool clipWeightsPlain_[kMaxBands][2] = {};
  // Each band's split weights as the weighting into the band needs to know
  // them, taken when they are designed.
  WeightingRange splitRange_[kMaxBands] = {};

  // Band groups and pairs (per block, but the cache and the pair states).
  uint8_t groupMode_ = 0;
  uint8_t couplingPublish_ = 0;  // rows computed or reset, not yet published
  uint8_t pairEnabled_[kMaxBands + 1] = {};
  uint8_t lowSplit_ = 0;
  float pairC1_ = 0.0f, pairC2_ = -1.0f, pairC3_ = 0.0f, pairK1_ = 32.0f, pairK2_ = 32.0f;
  struct GroupCache {
    float groupLink = -1.0f;
    int32_t bands = -1;
    float rowEdgeHigh = -1.0f;
    float rowEdgeLow = -1.0f;
    int8_t bandLinked[kMaxBands];
    int8_t normaliseRow[kMaxBands];
    float rows[kMaxBands][kMaxBands];
  } groupCache_;
  float couplingWeights_[kMaxBands][kMaxBands] = {};
  int32_t groupFirst_[kMaxBands] = {};
  int32_t groupLast_[kMaxBands] = {};
  alignas(64) float groupSum_[kBandRow];

  // Engine band finishing (per block, but the pair states, which carry the
  // smoothing from block to block and survive resets).
  uint8_t kindA_ = 0;
  uint8_t matrixBand_[kMaxBands] = {};
  uint8_t serialBands_ = 0;
  uint8_t msEncoded_ = 0;
  uint8_t curveExternal_[kMaxBands][2] = {};
  uint8_t currentFull_[kMaxBands][2] = {};  // the current curve holds one gain per sample
  uint8_t altFull_[kMaxBands][2] = {};
  float pairState_[kMaxBands][2] = {};
  float pairStateThird_[2] = {};
  float pairGroupFactor_[kMaxBands][2] = {};
  alignas(64) float pairScratch_[kBandRow];
  alignas(64) float externalGain_[kMaxBands][2 * kBandRow];
  // The adaptive kinds' gain smoothing before the held tail: each band's
  // and channel's gains of the frame before, over the two boxes' span
  // before the advance (carried at the half width + 1, 0 when not).
  static constexpr int32_t kTailCarryMax = 1024;
  static constexpr int32_t kTailRow = kBandRow + 2 * kTailCarryMax;
  int16_t tailCarried_[kMaxBands][2] = {};
  int32_t tailCarriedAdvance_ = 0;
  alignas(64) float tailCarry_[kMaxBands][2][kTailCarryMax];
  alignas(64) float tailScratch_[2 * kTailRow];
  // Band level path: kept from block to block, cleared with the histories.
  LevelPathState levelPath_;
  float levelRatio_[kMaxBands] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
};

}  // namespace quillon
