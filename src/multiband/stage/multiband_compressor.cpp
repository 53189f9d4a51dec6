#include "multiband/stage/multiband_compressor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/block_controls.h"
#include "dsp/fft.h"
#include "dsp/filter_design.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "dynamics/binned_median.h"
#include "dynamics/engine.h"
#include "dynamics/ramps.h"
#include "multiband/stage/band_clipper.h"
#include "multiband/stage/band_coupling.h"
#include "multiband/stage/band_link.h"
#include "multiband/stage/keyed_envelope.h"
#include "multiband/stage/settings_rows.h"
#include "runtime/messages.h"

namespace quillon {

static_assert(BandRecord::kRow == kBandRow && BandRecord::kBands == kMaxBands,
              "the band record holds band buffers as the stage keeps them");

namespace {

// Mean square under which a band frame counts as silent (processing scale,
// full scale 32,768: about -130 dB).
constexpr float kQuietBandEnergy = 1.0e-4f;

constexpr float kDefaultFrequencies[kMaxBands] = {80.0f,   200.0f,  500.0f,   1200.0f, 3000.0f,
                                                  6000.0f, 9000.0f, 12000.0f, 15000.0f};

}  // namespace

void neutralEngineSettings(DynamicsSettings& s, DynamicsBandSettings* band) {
  s = DynamicsSettings{};
  s.ratioMax = 4.0f;
  s.densityScale = 1.0f;
  s.maxAttackSpeed = s.maxReleaseSpeed = 50.0f;
  s.attackShape = s.releaseShape = 1.0f;
  s.lowpassHz = 24000.0f;
  s.channelLinking = 32.0f;
  s.matrixSideBoost = s.matrixSideThreshold = s.matrixRelativeThreshold = 1.0f;
  s.matrixMonoMix = 0.125f;
  s.peakMode = 1.0f;
  s.speechReduction = 1.0f;
  s.windowHalfLife = 100.0f;
  s.windowRiseSpeed = s.windowFallSpeed = 1.0f;
  s.gateSpeed = 1.0f;
  s.adaptiveTransitionTime = 2.0f;
  s.adaptivePeakLimitOffset = s.adaptiveLimiterOffset = 2000.0f;
  s.adaptiveDenseBoost = 1.0f;
  s.limitSpeedMs = 1.0f;
  s.band = band;
}

void* MultibandCompressor::operator new(size_t size) {
  return alignedZeroedAllocOrDie(size, "MultibandCompressor");
}

void MultibandCompressor::operator delete(void* block) { alignedFree(block); }

MultibandCompressor::MultibandCompressor(uint8_t combinedJobs, int32_t jobBase, uint8_t lowLatency,
                                         uint8_t longEngineChunks, uint8_t shortEngineChunks,
                                         int32_t stageFlags)
    : combinedJobs_(combinedJobs),
      jobBase_(jobBase),
      lowLatency_(lowLatency),
      longEngineChunks_(longEngineChunks),
      shortEngineChunks_(shortEngineChunks),
      stageFlags_(stageFlags) {
  setSizeLog2(12);
  sampleRate = -1.0f;
  for (int32_t b = 0; b < kMaxBands; ++b) {
    equalisers_[b] = std::make_unique<FilterDesign>();
    neutralBandSettings(bandSettings_[b]);
    bandSettings_[b].sidechainEq = equalisers_[b].get();
    neutralEngineSettings(engineSettings_[b], &bandSettings_[b]);
    gainSettings_[b].bandSettings = &bandSettings_[b];
    settings_.engineSettings[b] = &engineSettings_[b];
    settings_.gainSettings[b] = &gainSettings_[b];
    settings_.bandFrequency[b] = kDefaultFrequencies[b];
    settings_.steepLeft[b] = settings_.steepRight[b] = 24.0f;
    settings_.bandCap[b] = 1.0f;
    settings_.couplingRows[b][b] = 1.0f;
    seenBandFrequency_[b] = seenSteepLeft_[b] = seenSteepRight_[b] = -1.0f;
    seenBandCap_[b] = -1.0f;
  }
  // splitWeights, refilterWeights, bandBuffers_, sumCorrection and
  // clipResidual_ are 0 from operator new.
  if (!deferBuffers()) allocateBuffers();
  reset();
}

void MultibandCompressor::allocateBuffers() {
  const int32_t history = longEngineChunks_ ? 4096 : (shortEngineChunks_ ? 128 : 64);
  for (int32_t b = 0; b < kMaxBands; ++b) {
    if (stageFlags_ & 1) {
      bandGain_[b] = new MultibandGain(&gainSettings_[b], lowLatency_);
      bandGain_[b]->ownerIndex = b;
    }
    if (stageFlags_ & 2)
      bandEngine_[b] = createDynamicsEngine(&engineSettings_[b], lowLatency_, history);
  }
}

MultibandCompressor::~MultibandCompressor() {
  for (int32_t b = 0; b < kMaxBands; ++b) {
    delete bandGain_[b];
    if (bandEngine_[b]) destroyDynamicsEngine(bandEngine_[b]);
  }
}

void MultibandCompressor::reset() {
  ProcessingBlock::reset();
  for (auto& band : clipMeter)
    for (std::atomic<float>& m : band) m.store(1.0f, std::memory_order_relaxed);
  for (auto& band : bandGainMeter)
    for (std::atomic<float>& m : band) m.store(1.0f, std::memory_order_relaxed);
  for (auto& band : bandMedian)
    for (std::atomic<float>& m : band) m.store(-1.0f, std::memory_order_relaxed);
  for (auto& band : bandDropMeter)
    for (std::atomic<float>& m : band) m.store(-1.0f, std::memory_order_relaxed);
  groupCache_.groupLink = groupCache_.rowEdgeHigh = groupCache_.rowEdgeLow = -1.0f;
  groupCache_.bands = -1;
  std::fill_n(groupCache_.bandLinked, kMaxBands, int8_t{-1});
  std::fill_n(groupCache_.normaliseRow, kMaxBands, int8_t{-1});
  for (auto& row : groupCache_.rows) std::fill_n(row, kMaxBands, -1.0f);
  std::fill_n(matrixBand_, kMaxBands, uint8_t{0});
  serialBands_ = msEncoded_ = 0;
  std::fill_n(foldCarried_, 2, uint8_t{0});
  std::fill_n(foldBeforeMended_, 2, uint8_t{0});
  std::fill_n(foldHistoryFrames_, 2, uint8_t{0});
  for (auto& band : tailCarried_) std::fill_n(band, 2, int16_t{0});
  useWorkers = true;
  ndFlag = 0;
  chainValue = 0.0f;
  levelPath_.reset();
}

void MultibandCompressor::setSizeLog2(int32_t order) {
  sizeLog2 = order;
  blockSize = order >= 32 ? 0 : int32_t{1} << order;
  blockMask = blockSize - 1;
  halfSize = blockSize >> 1;
  halfMask = halfSize - 1;
}

void MultibandCompressor::bindSettings(ProcessingSettings* record, const MultibandRows* rows) {
  rows_.store(rows, std::memory_order_relaxed);
  record_.store(record, std::memory_order_release);
}

void MultibandCompressor::updateKeySignal(const FrameGeometry& g, const float* channels) {
  float rates[kMaxBands];
  int32_t counted = 0;
  uint32_t shifts = 0;
  for (int32_t b = 0; b < bandsInUse_; ++b) {
    DynamicsEngine* e = bandEngine_[b];
    if (!bandActive_[b] || !e) continue;
    // The engine's settings derivation worked its key rate out.
    rates[counted++] = e->keyRate;
    if (e->rateShift > 0 && e->rateShift < kKeyShifts) shifts |= 1u << e->rateShift;
  }
  const MultibandSettings& s = settings_;
  const float c = keyedEnvelopeFactor(rates, counted, s.keyExponent);
  const KeyWindows w{g.windows->Wc ? g.windows->Wc : g.windows->second,
                     g.windows->Wi ? g.windows->Wi : g.windows->tailTable};
  for (int32_t ch = 0; ch < channelCount_; ++ch) {
    float* key = keyScratch_ + ch * kBandRow;
    keyedEnvelope(channels + ch * kBandRow, blockSize, g.overlap, w, c, s.keyLow,
                  s.keyHigh - s.keyLow, keyEnvelope_[ch], keyOverlap_[ch], key);
    std::memcpy(keyLast_[ch], key, sizeof(float) * static_cast<size_t>(blockSize));
    for (int32_t r = 1; r < kKeyShifts; ++r) {
      if (!(shifts & (1u << r))) continue;
      float* points = keyPoints_[ch] + keyPointsAt(r);
      const int32_t step = int32_t{1} << r;
      const float inverse = 1.0f / static_cast<float>(step);
      for (int32_t j = 0; j < blockSize >> r; ++j) {
        float sum = 0.0f;
        for (int32_t k = 0; k < step; ++k) sum += key[j * step + k];
        points[j] = sum * inverse;
      }
    }
  }
}

const float* MultibandCompressor::keyFor(int32_t b, int32_t c) const {
  if (!keyScratch_) return nullptr;
  const int32_t shift = bandEngine_[b] ? bandEngine_[b]->rateShift : 0;
  if (shift > 0 && shift < kKeyShifts) return keyPoints_[c] + keyPointsAt(shift);
  return keyScratch_ + c * kBandRow;
}

void MultibandCompressor::resetMultibandStates() {
  for (int32_t c = 0; c < 2; ++c) {
    keyEnvelope_[c] = 0.0f;
    std::fill_n(keyOverlap_[c], kBandRow, 0.0f);
  }
  for (int32_t b = 0; b < kMaxBands; ++b) {
    if (mode_ == 1) {
      if (bandGain_[b]) bandGain_[b]->clearHistory();
    } else if (bandEngine_[b]) {
      bandEngine_[b]->clearHistory();
    }
  }
  // The adaptive tails' smoothing starts again with the engines.
  for (auto& band : tailCarried_) std::fill_n(band, 2, int16_t{0});
}

bool MultibandCompressor::needsUpdate(const FrameGeometry& g) const {
  const MultibandSettings& s = settings_;
  if (forceDerive_) return true;
  if (blockSize != seenFftSize_ || g.overlap != seenOverlap_ || s.bandCount != seenBandCount_)
    return true;
  if (s.scale != seenScale_ || sampleRate != seenSampleRate_) return true;
  if (s.refilterAmount != refilterAmount || s.refilterGainPathOnly != refilterGainPathOnly_ ||
      s.refilterWhole != refilterWhole_)
    return true;
  for (int32_t b = 0; b < kMaxBands; ++b)
    if (s.bandCap[b] != seenBandCap_[b]) return true;
  if (s.extendSkirts != seenExtendSkirts_ || s.slopeRelative != seenSlopeRelative_) return true;
  for (int32_t b = 0; b < kMaxBands; ++b)
    if (s.steepLeft[b] != seenSteepLeft_[b] || s.steepRight[b] != seenSteepRight_[b] ||
        s.bandFrequency[b] != seenBandFrequency_[b])
      return true;
  if (!std::equal(bandActive_, bandActive_ + kMaxBands, bandActiveSeen_)) return true;
  return s.allBandsActive != seenAllBandsActive_;
}

void MultibandCompressor::deriveSettings(const FrameGeometry& g) {
  if (!needsUpdate(g)) return;
  // The lock only serialises derivations. One that cannot have it at once
  // is left to the next block: never written unguarded, and the audio
  // thread never sleeps on it.
  std::unique_lock<std::recursive_mutex> lock(settingsLock_, std::try_to_lock);
  if (!lock.owns_lock()) {
    forceDerive_ = 1;
    return;
  }
  if (!needsUpdate(g)) return;
  ++deriveDepth_;
  forceDerive_ = 0;
  const MultibandSettings& s = settings_;
  const int32_t count = std::clamp(s.bandCount, 0, kMaxBands);
  if (s.bandCount != seenBandCount_ && longEngineChunks_ && s.mode != 1 && count > 0)
    for (int32_t b = 0; b < count; ++b)
      if (bandEngine_[b]) bandEngine_[b]->reset();
  seenFftSize_ = blockSize;
  seenOverlap_ = g.overlap;
  seenBandCount_ = s.bandCount;
  seenScale_ = s.scale;
  seenSampleRate_ = sampleRate;
  refilterAmount = s.refilterAmount;
  refilterGainPathOnly_ = s.refilterGainPathOnly;
  refilterWhole_ = s.refilterWhole;
  seenExtendSkirts_ = s.extendSkirts;
  seenSlopeRelative_ = s.slopeRelative;
  seenAllBandsActive_ = s.allBandsActive;
  for (int32_t b = 0; b < kMaxBands; ++b) {
    seenBandFrequency_[b] = s.bandFrequency[b];
    seenSteepLeft_[b] = s.steepLeft[b];
    seenSteepRight_[b] = s.steepRight[b];
    seenBandCap_[b] = s.bandCap[b];
    bandActiveSeen_[b] = bandActive_[b];
    bandCentreBin_[b] = designPointOf(s.bandFrequency[b], sampleRate);
  }
  for (int32_t j = 0; j < count; ++j) {
    if (!bandEngine_[j]) continue;
    const float e = std::max(s.steepLeft[j], s.steepRight[j]) / std::max(s.bandFrequency[j], 1.0f) *
                    (2.0f / 3.0f);
    bandEngine_[j]->setGainExponent(&g, std::clamp(e, 0.0f, 1.0f));
  }
  if (count > 0) {
    SplitDesign d{count,           blockSize,       s.scale,        s.refilterAmount,
                  s.refilterWhole, s.slopeRelative, s.extendSkirts, bandCentreBin_,
                  s.steepLeft,     s.steepRight,    s.bandCap};
    designSplitBank(d, stagedSplit_, stagedRefilter_, stagedSum_, bandCurve_);
    const int32_t bins = halfSize + 1;
    // The band display (window and web) draws these curves while a
    // redesign rewrites them: each weight is stored whole, and the
    // curvesUpdated mark below has the picture drawn again from the new set.
    for (int32_t j = 0; j < count; ++j) {
      for (int32_t i = 0; i < bins; ++i) {
        std::atomic_ref<float>(splitWeights[j][i])
            .store(stagedSplit_[j][i], std::memory_order_relaxed);
        std::atomic_ref<float>(refilterWeights[j][i])
            .store(stagedRefilter_[j][i], std::memory_order_relaxed);
      }
    }
    std::copy_n(stagedSum_, bins, sumCorrection);
    for (int32_t j = 0; j < kMaxBands; ++j)
      splitRange_[j] = j < count ? weightsRange(halfSize, splitWeights[j]) : WeightingRange{};
    for (int32_t j = 0; j < kMaxBands; ++j)
      for (int32_t r = 0; r < 2; ++r)
        clipWeightsPlain_[j][r] =
            j < count &&
            bandClipWeightsPlain(splitWeights[j], r ? refilterWeights[j] : nullptr, sizeLog2);
    designFoldResponses(count);
  }
  display.curvesUpdated.store(1, std::memory_order_relaxed);
  if (deriveDepth_ > 1) seenFftSize_ = -1;
  --deriveDepth_;
}

void MultibandCompressor::process(StageCall& call) { compress(call, CompressorInputs{}); }

void MultibandCompressor::compress(StageCall& call, const CompressorInputs& inputs) {
  chainValue = inputs.sideChainLowHz;
  chainWord = inputs.voiceActivity;
  chainLimit = inputs.levelWord;
  chainByte = inputs.levelFlag;
  if (call.pairs || !call.geometry || call.n != call.geometry->size || !ready()) {
    ChainStage::process(call);
    return;
  }
  if (call.out != call.in) ChainStage::process(call);  // the stage works in place
  const bool workers = call.controls ? call.controls->useWorkers != 0 : false;
  run(*call.geometry, call.records, call.workerChannels, workers, call.out, call.channels,
      inputs.combineFrom, inputs.combineInto);
}

void MultibandCompressor::run(const FrameGeometry& g, ChannelRecord* records,
                              int32_t workerChannels, bool workers, float* channels,
                              int32_t channelCount, const BandRecord* external,
                              BandRecord* bandsOut) {
  external_ = nullptr;
  bandsOut_ = nullptr;
  if (bandsOut) bandsOut->bands = 0;
  for (auto& band : bandGainStep_) band[0] = band[1] = 1.0f;
  if (stateResetPending_.exchange(0, std::memory_order_acquire)) resetMultibandStates();
  // The band gain computers and engines read the frame's windows; a frame
  // without them, or of an order the arrays do not hold, passes through.
  if (g.order < 5 || g.order > 12 || g.size != (1 << g.order) || channelCount < 1 || !g.windows) {
    if (!orderReported_) {
      orderReported_ = 1;
      reportAssertion("multiband stage: frame order 5..12 with windows");
    }
    return;
  }
  // The worker wakes while the block is set up, to be up for the band
  // jobs; it watches for the posts until the block ends.
  ChannelRecord* woken =
      workers && records && std::min(channelCount, workerChannels) >= 2 ? records : nullptr;
  if (woken) expectFollowUps(woken, 2, true, true);
  struct WorkerRelease {
    ChannelRecord* records;
    ~WorkerRelease() {
      if (records) expectFollowUps(records, 2, false);
    }
  } release{woken};
  ProcessingSettings* record = record_.load(std::memory_order_acquire);
  const MultibandRows* rows = rows_.load(std::memory_order_relaxed);
  if (record && rows) loadMultibandRows(*rows, *record, *this);
  MultibandSettings& s = settings_;
  geometry_ = &g;
  pool_ = g.pool;
  channels_ = channels;
  channelCount_ = std::min(channelCount, 2);
  sampleRate = g.sampleRate;
  if (g.order != sizeLog2) setSizeLog2(g.order);
  // The band clipper's level follows the output window, by which a band
  // frame's own signal is weighted; near the frame's ends, where the
  // window is small, a band split of the windowed frame carries mostly
  // what wraps round from the other end, which its neighbour band cancels.
  // Clipped at the window's own small level, that part no longer cancels
  // and every frame's ends change alike: a steady tone at a band edge got
  // sidebands at the frame rate. Held at the floor, a frame's end passes
  // it; a real peak there still comes out at most the floor's share of the
  // clip level over it, the covering frame clipping the rest.
  const float* window = g.windows->Wo ? g.windows->Wo : g.windows->first;
  for (int32_t i = 0; i < std::min(g.size, kBandRow); ++i)
    clipCurve_[i] = std::max(window[i], kClipCurveFloor);
  levelCurve_ = clipCurve_;
  clipCurvePlain_ = bandClipCurvePlain(clipCurve_, std::min(g.size, kBandRow));
  // Band signals of another frame, or with fewer channels, are not this
  // block's: the stage then splits its own.
  if (external && external->bands > 0 && external->length == blockSize &&
      external->channels >= channelCount_)
    external_ = external;
  bandsOut_ = bandsOut;
  mode_ = s.mode;
  bandsInUse_ = std::min(std::clamp(s.bandCount, 0, kMaxBands) + (extraBand ? 1 : 0), kMaxBands);
  const uint8_t flag = blockFlag.load(std::memory_order_relaxed);
  gatedBandSeen_ = 0;
  for (int32_t b = 0; b < bandsInUse_; ++b)
    if (flag && s.bandByteB[b]) gatedBandSeen_ = 1;
  for (int32_t b = 0; b < kMaxBands; ++b) {
    bandActive_[b] = b > 0 ? 1 : (s.keepBandZero ? 0 : 1);
    s.freqWeightA[b] = b < bandsInUse_ ? frequencyWeight(s.bandFrequency[b], s.weightA) : 1.0f;
    s.freqWeightB[b] = b < bandsInUse_ ? frequencyWeight(s.bandFrequency[b], s.weightB) : 1.0f;
  }
  if (s.dropLastBand && bandsInUse_ > 0) bandActive_[bandsInUse_ - 1] = 0;
  if (s.allBandsActive)
    for (uint8_t& a : bandActive_) a = 1;
  decidePairs();
  deriveSettings(g);
  display.bandCount.store(bandsInUse_, std::memory_order_relaxed);
  for (int32_t b = 0; b < kMaxBands; ++b)
    display.bandBytes[b].store(s.bandByteB[b], std::memory_order_relaxed);
  display.sampleRate.store(sampleRate, std::memory_order_relaxed);
  display.refilterAmount.store(refilterAmount, std::memory_order_relaxed);
  display.scale.store(s.scale, std::memory_order_relaxed);
  display.bins.store(halfSize + 1, std::memory_order_relaxed);

  // A block whose scratch cannot be had passes untouched, every claimed
  // buffer returned.
  blockScratch_ = pool_ ? claim_ss(pool_) : nullptr;
  if (!blockScratch_) return;
  std::fill_n(bandReady_, kMaxBands, uint8_t{0});
  bool ready = true;
  setUpBands(g);
  for (int32_t b = 0; b < bandsInUse_; ++b)
    if (bandActive_[b] && !bandReady_[b]) ready = false;
  // Keyed mode: never while the chain asks for the level flag; the key
  // needs a short overlap (its tail is the frame's last t samples).
  keyedMode_ =
      !chainByte && mode_ == 2 && (s.keyLow >= 1.0f || s.keyHigh >= 1.0f) && !g.longOverlap ? 1 : 0;
  if (ready && keyedMode_) {
    keyScratch_ = claim_ss(pool_);
    ready = keyScratch_ != nullptr;
  }
  if (!ready) {
    finishBlock();
    release_ss(pool_, &blockScratch_);
    return;
  }
  if (keyedMode_) updateKeySignal(g, channels);
  keepFoldInput(channels);
  encodeMidSide(channels);
  linkDropFloor();
  const bool twoPhase = mode_ == 1 && !combinedJobs_;
  const int32_t n = std::min(channelCount_, workerChannels > 0 ? workerChannels : 1);
  // Matrix bands and a mid/side block couple their channels: they run one
  // channel after the other, on the calling thread, with or without
  // workers, so that both give the same bits.
  const bool coupled = serialBands_ || msEncoded_;
  const bool threaded = workers && records && n >= 2 && !coupled;
  shareRecords_ = threaded ? records : nullptr;
  if (coupled) {
    for (int32_t c = 0; c < channelCount_; ++c) bandJob(c, 0);
    coupleChannelsAndRunKernels();
  } else {
    postShares(jobBase_ + (twoPhase ? 1 : 3));
  }
  if (twoPhase) {
    for (int32_t b = 0; b < bandsInUse_; ++b)
      if (bandActive_[b] && bandGain_[b]) bandGain_[b]->linkChannelLevels();
    postShares(jobBase_ + 2);
  }
  // The band kernels have read the key: it goes back before the other
  // buffers.
  if (keyScratch_) release_ss(pool_, &keyScratch_);

  if (mode_ == 1 && combinedJobs_) {
    for (int32_t b = 0; b < bandsInUse_; ++b) {
      MultibandGain* gc = bandGain_[b];
      if (!gc) continue;
      gc->holdAndLinkGains();
      if ((ndFlag && gatedBandSeen_ && !s.bandByteB[b]) || groupMode_) continue;
      for (int32_t c = 0; c < channelCount_; ++c) {
        float* x = bandBuffers_[b][c];
        const float before = bandEnergy(x, blockSize);
        for (int32_t i = 0; i < blockSize; ++i) x[i] *= gc->gainCurve[c][i];
        noteBandGain(b, c, before, x, 1.0f);
      }
    }
  }
  if (groupMode_) {
    updateGroupWeights();
    clearCoupling_ = 1;
  } else if (clearCoupling_) {
    for (int32_t r = 0; r < kMaxBands; ++r)
      for (int32_t k = 0; k < kMaxBands; ++k) s.couplingRows[r][k] = r == k ? 1.0f : 0.0f;
    s.groupChanged = 1;
    s.couplingReset = 1;
    clearCoupling_ = 0;
    couplingPublish_ = 1;
  }
  if (mode_ == 1 && channelCount_ > 0 && (groupMode_ || pairEnabled_[kMaxBands] || s.finishBypass))
    gainComputerBandOutput(channelCount_);
  if (mode_ != 1) {
    engineBandOutput(channelCount_);
    decodeMatrixBands();
  }
  // The output gains on this thread (an engine's limiter rows serve both
  // channels), then each channel's band clippers, band sum and fold mend
  // as shares of their own.
  applyBandOutputGains(channelCount_);
  foldMending_ = foldMendRuns();
  postShares(jobBase_ + kJobChannelSum);
  shareRecords_ = nullptr;
  finishBlock();
  // The sum correction belongs to this stage's own split.
  if (refilterWhole_ && !external_) wholeChannelCorrection(channels, channelCount_);
  release_ss(pool_, &blockScratch_);
  if (bandsOut_) {
    bandsOut_->bands = std::clamp(s.bandCount, 0, kMaxBands);
    bandsOut_->channels = channelCount_;
    bandsOut_->length = blockSize;
  }
  publishBandGains();
  if (msEncoded_) decodeWholeBlock(channels);
  // The AGC's gain prediction reads the stage's largest static band gain:
  // the drive times the loudest band's drive and output level.
  float largest = 0.0f;
  for (int32_t b = 0; b < bandsInUse_; ++b)
    largest = std::max(largest, bandSettings_[b].drive * bandSettings_[b].outputLevel);
  staticGain.store(s.scale * largest, std::memory_order_relaxed);
  if (record && rows) {
    publishStageReadings(*rows, *record, *this, couplingPublish_ != 0);
    couplingPublish_ = 0;
  }
}

void MultibandCompressor::setUpBands(const FrameGeometry& g) {
  const MultibandSettings& s = settings_;
  std::fill_n(matrixBand_, kMaxBands, uint8_t{0});
  serialBands_ = 0;
  msEncoded_ = 0;
  // The level path weighs each band by how far its threshold sits under
  // the highest one.
  float highest = 1.0f;
  if (mode_ != 1)
    for (int32_t b = 0; b < bandsInUse_; ++b)
      highest = std::max(highest, bandSettings_[b].threshold);
  for (int32_t b = 0; b < bandsInUse_; ++b) {
    DynamicsBandSettings& B = bandSettings_[b];
    B.density = s.levelScaleA * s.levelScaleB * s.freqWeightA[b];
    B.outputTrim = s.freqWeightB[b];
    if (mode_ == 1) {
      MultibandGain* gc = bandGain_[b];
      if (!gc) continue;
      CompressorSettings& R = gainSettings_[b];
      R.gainWord = s.gainWordSetting;
      B.attackScale = s.valueA * s.valueScale;
      B.releaseScale = s.valueB * s.valueScale;
      R.holdScale = s.valueC * s.valueScale;
      R.effectScale = (1.0f - chainWord * s.gainLevelDepth) * s.gainLevelScale;
      bandReady_[b] = gc->setupBlock(nullptr, g, bandBuffers_[b][0], channelCount_) ? 1 : 0;
      continue;
    }
    DynamicsEngine* e = bandEngine_[b];
    if (!e) continue;
    DynamicsSettings& D = engineSettings_[b];
    matrixBand_[b] =
        !shortEngineChunks_ && kindA_ && (D.matrixMode & 1) && channelCount_ == 2 ? 1 : 0;
    serialBands_ |= matrixBand_[b];
    B.releaseScale = s.valueB * s.valueScale;
    B.attackScale = longEngineChunks_ ? B.releaseScale / s.valueA : s.valueA * s.valueScale;
    if (longEngineChunks_) {
      levelRatio_[b] = highest / B.threshold;
      // The Auto EQ bands detect by RMS, symmetrical unless the stage
      // selects the plain form.
      B.detectionType = s.detectionSelect ? kDetectRealRms : kDetectSymmetricRms;
    }
    D.agcStage = 0;
    // The adaptive kinds run the engines' adaptive kernels, with the
    // headroom tracker.
    D.forceAdaptive = kindA_;
    D.adaptiveHeadroomOn = 1;
    e->sidechainLowCutHz = b == 0 ? chainValue : 0.0f;
    e->updateSettings(nullptr, &g);
    if (!e->detector || !e->detector2 || !e->bandGain[0] || !e->bandGain[1]) continue;
    // The seven gain rows of the band stages are shared by every band: the
    // bands of one channel run one after the other.
    bool complete = true;
    for (int32_t k = 2; k < kDynamicsBands; ++k) {
      if (b == 0) {
        e->bandGain[k] = claim_ss(pool_);
      } else {
        e->bandGain[k] = bandEngine_[0] ? bandEngine_[0]->bandGain[k] : nullptr;
      }
      complete = complete && e->bandGain[k];
    }
    bandReady_[b] = complete ? 1 : 0;
  }
}

void MultibandCompressor::finishBlock() {
  for (int32_t b = kMaxBands - 1; b >= 0; --b) {
    if (MultibandGain* gc = bandGain_[b]) gc->releaseBlockBuffers();
    DynamicsEngine* e = bandEngine_[b];
    if (!e) continue;
    for (int32_t k = 2; k < kDynamicsBands; ++k) {
      if (b == 0 && e->bandGain[k]) release_ss(pool_, &e->bandGain[k]);
      e->bandGain[k] = nullptr;
    }
  }
  for (DynamicsEngine* e : bandEngine_)
    if (e) e->releaseWorkBuffers();
}

void MultibandCompressor::postShares(int32_t code) {
  if (shareRecords_) {
    postChannelJob(shareRecords_, channelCount_, true, code, this);
  } else {
    for (int32_t c = 0; c < channelCount_; ++c) runJob(code, c);
  }
}

void MultibandCompressor::runJob(int32_t code, int32_t channel) {
  switch (code - jobBase_) {
    case 1:
      bandJob(channel, 0);
      break;
    case 2:
      bandJobFinish(channel);
      break;
    case 3:
      bandJob(channel, 1);
      bandJobFinish(channel);
      break;
    case kJobLinkPoints:
      linkBandPoints(channel);
      break;
    case kJobChannelSum:
      sumChannelBands(channel);
      if (foldMending_) mendChannelFold(channel);
      break;
    default:
      break;
  }
}

void MultibandCompressor::channelSpectrum(int32_t c, float* spectrum) {
  const int32_t N = blockSize;
  realFftForward(fftSetupTable[sizeLog2], channels_ + c * kBandRow, spectrum, fftScratch_[c]);
  spectrum[N] = spectrum[1];
  spectrum[1] = 0.0f;
  spectrum[N + 1] = 0.0f;
}

void MultibandCompressor::takeExternalBand(int32_t b, int32_t c, float* out) const {
  const BandRecord& r = *external_;
  const int32_t N = blockSize;
  const int32_t n = std::clamp(settings_.bandCount, 0, kMaxBands);
  if (b >= n || b >= r.bands) {
    std::fill_n(out, N, 0.0f);
    return;
  }
  // More external bands than this stage has: the top band takes the rest,
  // so that nothing of the signal is lost.
  const int32_t last = b == n - 1 ? r.bands : b + 1;
  std::copy_n(r.signal[b][c], N, out);
  for (int32_t k = b + 1; k < last; ++k)
    for (int32_t i = 0; i < N; ++i) out[i] += r.signal[k][c][i];
  // The own split carries the stage's scale in its weights.
  const float scale = settings_.scale;
  if (scale != 1.0f) rowScale(out, out, scale, N);
}

void MultibandCompressor::fromSpectrum(int32_t c, float* spectrum, float* out) {
  const int32_t N = blockSize;
  spectrum[1] = spectrum[N];
  realFftBackward(fftSetupTable[sizeLog2], spectrum, out, fftScratch_[c]);
  const float inv = 1.0f / static_cast<float>(N);
  rowScale(out, out, inv, N);
}

void MultibandCompressor::bandJob(int32_t c, uint8_t finishNow) {
  const int32_t N = blockSize;
  float* spectrum = blockScratch_ + c * kBandRow;
  if (!external_) channelSpectrum(c, spectrum);
  prepareFold(c);
  const bool four = fourWideWeighting();
  // The engine bands whose kernels run once every band's detector is made
  // (each band's engine and buffers are its own, so the order leaves the bits).
  int32_t ready[kMaxBands];
  int32_t readyCount = 0;
  // The channel's spectrum as the weighting into each band needs to know
  // it, taken once for all of them.
  WeightingRange spectrumSeen;
  for (int32_t b = 0; b < bandsInUse_; ++b) {
    float* band = bandBuffers_[b][c];
    if (external_) {
      // Matrix bands hold the mid and side of their external signal already.
      if (!matrixBand_[b]) takeExternalBand(b, c, band);
    } else if (matrixBand_[b]) {
      // The band splits its own mid or side signal.
      realFftForward(fftSetupTable[sizeLog2], band, band, fftScratch_[c]);
      band[N] = band[1];
      band[1] = 0.0f;
      band[N + 1] = 0.0f;
      if (four) {
        weightSpectrumFour(halfSize, splitWeights[b], band);
      } else {
        weightSpectrum(halfSize, splitWeights[b], band);
      }
      fromSpectrum(c, band, band);
    } else {
      // The channel's spectrum weighted straight into the band: the bins a
      // copy then an in-place weighting would give, without the copy.
      if (spectrumSeen.n != halfSize) spectrumSeen = spectrumRange(halfSize, spectrum);
      weightSpectrumInto(halfSize, splitWeights[b], spectrum, band, splitRange_[b], spectrumSeen);
      fromSpectrum(c, band, band);
    }
    if (!bandActive_[b] || !bandReady_[b]) continue;
    if (mode_ == 1) {
      MultibandGain* gc = bandGain_[b];
      gc->levelStage(c);
      // One selection and one refilter per band, channel and block: here
      // when the job finishes at once, else in bandJobFinish.
      if (finishNow) {
        const float before = bandEnergy(band, N);
        gc->selectKernel(c, kernelFlag(b));
        noteBandGain(b, c, before, band, kernelAppliesGain(b) ? gc->kernelArgs().outputGain : 1.0f);
        refilterBand(c, b);
      }
      continue;
    }
    DynamicsEngine* e = bandEngine_[b];
    // A mid/side block's side is detected against the band's own relative
    // threshold; the assembly scales it back.
    const float relative = engineSettings_[b].matrixRelativeThreshold;
    if (msEncoded_ && c == 1 && relative != 1.0f) {
      const float inv = 1.0f / relative;
      rowScale(band, band, inv, N);
    }
    // The detector reads the band's frame without the split's fold, the
    // band's gains path the frame as split (the stage mends its fold after
    // the band sum); the band takes its drive as the detection would have
    // given it.
    if (unfoldDetection(b, c)) {
      e->preBandStage(foldDetect_[0], e->detector, c);
      const float drive = e->settings->fixedDrive ? 1.0f : e->settings->band->drive;
      rowScale(band, band, drive, N);
    } else {
      e->preBandStage(bandBuffers_[b][0], e->detector, c);
    }
    if (finishNow && !lowSplit_ && !settings_.modeByte) ready[readyCount++] = b;
  }
  if (!lowSplit_ || mode_ == 1) {
    runEngineBands(c, ready, readyCount);
    return;
  }
  // The low split's second pass: the lowest band's detector takes its
  // share of the next band's before any kernel runs. The split and the
  // detectors are not made again, since they would come out the same and
  // undo the coupling.
  DynamicsEngine* e0 = bandEngine_[0];
  DynamicsEngine* e1 = bandEngine_[1];
  if (e0 && e1 && bandActive_[0] && bandActive_[1] && bandReady_[0] && bandReady_[1]) {
    const MultibandSettings& s = settings_;
    const float p = 1.0f / (1.0f / bandSettings_[0].ratio - 1.0f);
    const float q = e0->thresholdLevel / e1->thresholdLevel *
                    static_cast<float>(std::pow(static_cast<double>(s.pairBase1), p));
    // A band at ratio 1 does not compress: there is no share to take.
    if (std::isfinite(q))
      coupleLowSplit(e0->detector + c * kChannelStride, e1->detector + c * kChannelStride,
                     N >> e0->rateShift, q);
  }
  if (!finishNow || settings_.modeByte) return;
  for (int32_t b = 0; b < bandsInUse_; ++b)
    if (bandActive_[b] && bandReady_[b]) ready[readyCount++] = b;
  runEngineBands(c, ready, readyCount);
}

void MultibandCompressor::runEngineBands(int32_t c, const int32_t* bands, int32_t count) {
  DynamicsEngine* engines[kMaxBands] = {};
  const float* keys[kMaxBands] = {};
  for (int32_t i = 0; i < count; ++i) {
    engines[i] = bandEngine_[bands[i]];
    keys[i] = keyFor(bands[i], c);
  }
  runBandKernelsSideBySide(engines, keys, count, c, 0, blockSize);
  for (int32_t i = 0; i < count; ++i) {
    DynamicsEngine* e = engines[i];
    e->bandStep(c);
    if (secondGainOutput()) e->bandStepAlt(c, true);
    refilterBand(c, bands[i]);
  }
}

void MultibandCompressor::bandJobFinish(int32_t c) {
  if (mode_ != 1) {
    if (settings_.modeByte) linkedBandFinish(c);
    return;
  }
  // A one-phase job has done the band work in bandJob already.
  if (combinedJobs_) return;
  for (int32_t b = 0; b < bandsInUse_; ++b) {
    if (!bandActive_[b] || !bandReady_[b]) continue;
    MultibandGain* gc = bandGain_[b];
    float* band = bandBuffers_[b][c];
    const float before = bandEnergy(band, blockSize);
    gc->selectKernel(c, kernelFlag(b));
    noteBandGain(b, c, before, band, kernelAppliesGain(b) ? gc->kernelArgs().outputGain : 1.0f);
    refilterBand(c, b);
  }
}

void MultibandCompressor::linkedBandFinish(int32_t c) {
  const MultibandSettings& s = settings_;
  const int32_t N = blockSize;
  const int32_t k = bandChannelIndex(0, c);
  auto takesPart = [&](int32_t b) { return bandActive_[b] && bandReady_[b] && bandEngine_[b]; };
  // The state level: the detector gain of the record the chunk's run
  // starts from.
  auto stateLevel = [&](int32_t b, bool live) {
    const DynamicsEngine* e = bandEngine_[b];
    return (live ? e->bandState[k] : e->bandStateRestart[k]).detectorGain;
  };
  for (int32_t start = 0; start < N; start += 64) {
    const int32_t end = std::min(N, start + 64);
    const bool live = start == 0;
    float sum = 0.0f;
    for (int32_t b = 0; b < bandsInUse_; ++b)
      if (takesPart(b)) sum += stateLevel(b, live);
    const float m = meanStateLevel(sum, bandsInUse_);
    for (int32_t b = 0; b < bandsInUse_; ++b) {
      if (!takesPart(b)) continue;
      const float g = linkedReleaseScale(m, stateLevel(b, live), s.linkAmount[b], s.linkScale[b],
                                         s.linkExponent[b], s.linkPower);
      DynamicsEngine* e = bandEngine_[b];
      e->runBandKernels(e->detector, e->detector2, c, g, keyFor(b, c), start, end);
    }
  }
  for (int32_t b = 0; b < bandsInUse_; ++b) {
    if (!takesPart(b)) continue;
    DynamicsEngine* e = bandEngine_[b];
    e->bandStep(c);
    if (s.finishBypass) e->bandStepAlt(c, true);
    refilterBand(c, b);
  }
}

void MultibandCompressor::refilterBand(int32_t c, int32_t b) {
  // The refilter weights are of this stage's own split: external bands
  // have other edges, which the weights would cut into.
  if (!(refilterAmount > 0.0f) || refilterWhole_ || external_) return;
  if (refilterGainPathOnly_ && mode_ != 1) return;
  const int32_t N = blockSize;
  float* x = bandBuffers_[b][c];
  realFftForward(fftSetupTable[sizeLog2], x, x, fftScratch_[c]);
  x[N] = x[1];
  x[1] = 0.0f;
  x[N + 1] = 0.0f;
  if (fourWideWeighting()) {
    weightSpectrumFour(halfSize, refilterWeights[b], x);
  } else {
    weightSpectrum(halfSize, refilterWeights[b], x);
  }
  fromSpectrum(c, x, x);
}

void MultibandCompressor::wholeChannelCorrection(float* channels, int32_t count) {
  const int32_t N = blockSize;
  for (int32_t c = 0; c < count; ++c) {
    float* x = channels + c * kBandRow;
    float* spectrum = blockScratch_ + c * kBandRow;
    realFftForward(fftSetupTable[sizeLog2], x, spectrum, fftScratch_[c]);
    spectrum[N] = spectrum[1];
    spectrum[1] = 0.0f;
    spectrum[N + 1] = 0.0f;
    if (fourWideWeighting()) {
      weightSpectrumFour(halfSize, sumCorrection, spectrum);
    } else {
      weightSpectrum(halfSize, sumCorrection, spectrum);
    }
    fromSpectrum(c, spectrum, x);
  }
}

void MultibandCompressor::applyBandOutputGains(int32_t count) {
  const int32_t N = blockSize;
  const int32_t n = std::min(settings_.bandCount, kMaxBands);
  for (int32_t c = 0; c < count; ++c) {
    if (bandsInUse_ > std::max(n, 0)) meterExtraBand(c, count);
    if (mode_ == 1) continue;
    for (int32_t b = 0; b < n; ++b) {
      float* x = bandBuffers_[b][c];
      DynamicsEngine* e = bandEngine_[b];
      if (!bandActive_[b] || !bandReady_[b] || !e) continue;
      // Matrix bands have had their gains before the decode.
      if (!matrixBand_[b]) {
        const float before = bandEnergy(x, N);
        e->applyOutputGain(bandBuffers_[b][0], c, count == 1, false);
        noteBandGain(b, c, before, x, e->outputGain);
      }
      const float relative = engineSettings_[b].matrixRelativeThreshold;
      if (msEncoded_ && c == 1 && relative != 1.0f) rowScale(x, x, relative, N);
    }
  }
}

void MultibandCompressor::sumChannelBands(int32_t c) {
  const MultibandSettings& s = settings_;
  const int32_t N = blockSize;
  const int32_t n = std::min(s.bandCount, kMaxBands);
  const uint8_t flag = blockFlag.load(std::memory_order_relaxed);
  if (n <= 0) return;
  float* out = channels_ + c * kBandRow;
  bool first = true;
  for (int32_t b = 0; b < n; ++b) {
    float* x = bandBuffers_[b][c];
    float* kept = bandsOut_ ? bandsOut_->signal[b][c] : nullptr;
    bandOutEnergy_[b][c] = 0.0f;
    if (mode_ != 1 && bandActive_[b] && bandReady_[b] && bandEngine_[b]) clipAndMeter(b, c, x);
    const bool scaled = !gatedBandSeen_ || (s.bandByteB[b] && flag);
    float k = 1.0f;
    if (scaled) {
      k = s.bandSumGain * (longEngineChunks_ && !bandActive_[b] ? 0.25f : 1.0f);
    } else if (!ndFlag) {
      if (kept) std::fill_n(kept, N, 0.0f);
      continue;
    }
    if (foldKept_) bandOutEnergy_[b][c] = k * k * bandEnergy(x, N);
    if (first)
      rowScale(out, x, k, N);
    else
      rowScaleAdd(out, x, k, N);
    if (kept) rowScale(kept, x, k, N);
    first = false;
  }
}

}  // namespace quillon

namespace quillon {

namespace {

// The side's factor of a mid/side encode: the boost over the side's
// threshold, halved as the mid is.
float sideEncodeFactor(const DynamicsSettings& d) {
  return 0.5f * d.matrixSideBoost / std::max(d.matrixSideThreshold, 0.01f);
}

}  // namespace

void MultibandCompressor::encodeMidSide(float* channels) {
  if (mode_ == 1 || channelCount_ != 2) return;
  const int32_t N = blockSize;
  const float* L = channels;
  const float* R = channels + kBandRow;
  if (shortEngineChunks_) {
    if (!(engineSettings_[0].matrixMode & 1)) return;
    const float k = sideEncodeFactor(engineSettings_[0]);
    float* M = channels;
    float* S = channels + kBandRow;
    for (int32_t i = 0; i < N; ++i) {
      const float l = L[i], r = R[i];
      M[i] = (l + r) * 0.5f;
      S[i] = (l - r) * k;
    }
    msEncoded_ = 1;
    return;
  }
  for (int32_t b = 0; b < bandsInUse_; ++b) {
    if (!matrixBand_[b]) continue;
    const float k = sideEncodeFactor(engineSettings_[b]);
    float* M = bandBuffers_[b][0];
    float* S = bandBuffers_[b][1];
    const float* l = L;
    const float* r = R;
    if (external_) {
      // The band's own left and right, encoded in place.
      takeExternalBand(b, 0, M);
      takeExternalBand(b, 1, S);
      l = M;
      r = S;
    }
    for (int32_t i = 0; i < N; ++i) {
      const float li = l[i], ri = r[i];
      M[i] = (li + ri) * 0.5f;
      S[i] = (li - ri) * k;
    }
  }
}

void MultibandCompressor::linkDropFloor() {
  if (mode_ == 1 || !kindA_) return;
  // The lowest drop factor the adaptive kernels left in any active band,
  // handed to every active band with the stage's link scale.
  float floor = 1.0f;
  for (int32_t b = 0; b < bandsInUse_; ++b)
    if (bandActive_[b] && bandEngine_[b])
      for (int32_t c = 0; c < channelCount_; ++c)
        floor =
            std::min(floor, bandEngine_[b]->adaptiveDropFactor[c].load(std::memory_order_relaxed));
  for (int32_t b = 0; b < bandsInUse_; ++b) {
    DynamicsEngine* e = bandEngine_[b];
    if (!bandActive_[b] || !e) continue;
    for (int32_t c = 0; c < channelCount_; ++c) e->dropLinkLevel[c] = floor;
    e->dropLinkScale = static_cast<float>(settings_.floorWord);
  }
}

void MultibandCompressor::coupleChannelsAndRunKernels() {
  const int32_t N = blockSize;
  for (int32_t b = 0; b < bandsInUse_; ++b) {
    DynamicsEngine* e = bandEngine_[b];
    const DynamicsSettings& d = engineSettings_[b];
    const float a = d.matrixMonoMix;
    if (!e || !bandReady_[b] || !(a > 0.125f) || !(matrixBand_[b] || msEncoded_)) continue;
    const float k =
        d.matrixSideBoost / std::max(d.matrixSideThreshold * d.matrixRelativeThreshold, 0.01f);
    const int32_t n = e->frameSize >> e->rateShift;
    const float* mid = e->detector;
    float* side = e->detector + kBandRow;
    for (int32_t i = 0; i < n; ++i) side[i] = (1.0f - a) * side[i] + (a * k) * mid[i];
  }
  for (int32_t c = 0; c < channelCount_; ++c)
    for (int32_t b = 0; b < bandsInUse_; ++b) {
      if (!bandActive_[b] || !bandReady_[b]) continue;
      DynamicsEngine* e = bandEngine_[b];
      e->runBandKernels(e->detector, e->detector2, c, 1.0f, keyFor(b, c), 0, N);
      e->bandStep(c);
      // The level path reads the second output on this path too.
      if (secondGainOutput()) e->bandStepAlt(c, true);
      refilterBand(c, b);
    }
}

void MultibandCompressor::decodeMatrixBands() {
  if (!serialBands_) return;
  const int32_t N = blockSize;
  for (int32_t b = 0; b < bandsInUse_; ++b) {
    if (!matrixBand_[b]) continue;
    DynamicsEngine* e = bandEngine_[b];
    if (bandActive_[b] && bandReady_[b] && e)
      for (int32_t c = 0; c < channelCount_; ++c) {
        const float before = bandEnergy(bandBuffers_[b][c], N);
        e->applyOutputGain(bandBuffers_[b][0], c, channelCount_ == 1, false);
        noteBandGain(b, c, before, bandBuffers_[b][c], e->outputGain);
      }
    const float w = engineSettings_[b].matrixSideThreshold;
    float* M = bandBuffers_[b][0];
    float* S = bandBuffers_[b][1];
    for (int32_t i = 0; i < N; ++i) {
      const float m = M[i], side = S[i];
      M[i] = std::fma(w, side, m);
      S[i] = std::fma(-w, side, m);
    }
  }
}

void MultibandCompressor::decodeWholeBlock(float* channels) {
  const float w = engineSettings_[0].matrixSideThreshold;
  float* L = channels;
  float* R = channels + kBandRow;
  for (int32_t i = 0; i < blockSize; ++i) {
    const float m = L[i], side = w * R[i];
    L[i] = m + side;
    R[i] = m - side;
  }
}

float MultibandCompressor::clipBandOutput(int32_t b, int32_t c, float* x, const float* levelCurve) {
  const MultibandSettings& s = settings_;
  BandClipCall k{};
  k.frame = x;
  k.levelCurve = levelCurve;
  k.order = sizeLog2;
  k.level = s.bandClipLevel[b] * bandSettings_[b].outputLevel;
  k.soft = s.bandSoftClip[b] != 0;
  k.splitWeights = splitWeights[b];
  // Any refilter amount but 0, the not yet derived -1 included, weights by
  // both curves.
  k.refilterWeights = refilterAmount != 0.0f ? refilterWeights[b] : nullptr;
  k.residual = clipResidual_[c];
  k.fftWork = fftScratch_[c];
  k.curvePlain = clipCurvePlain_;
  k.weightsPlain = clipWeightsPlain_[b][k.refilterWeights ? 1 : 0];
  return clipBandFrame(k);
}

void MultibandCompressor::noteBandGain(int32_t b, int32_t c, float before, const float* x,
                                       float staticGain) {
  // A silent band, or one muted by its static factor, tells nothing about
  // its dynamics: the step counts at unity.
  const int32_t N = blockSize;
  if (!(before > kQuietBandEnergy * static_cast<float>(N)) || !(staticGain > 0.0f)) return;
  const float after = bandEnergy(x, N);
  bandGainStep_[b][c] *= std::sqrt(after / before) / staticGain;
}

namespace {

// A gain computer's histogram is counted by the kernels of both channels
// with relaxed atomics; its total may run one entry ahead of the bins.
float gainComputerMedian(const MultibandGain& g, int32_t c) {
  constexpr int32_t kBins = sizeof g.gainHistogram[0] / sizeof g.gainHistogram[0][0];
  return binnedMedian(
      kBins, g.gainHistogramTotal[c].load(std::memory_order_relaxed),
      [&](int32_t i) { return g.gainHistogram[c][i].load(std::memory_order_relaxed); });
}

}  // namespace

void MultibandCompressor::publishBandGains() {
  const int32_t n = std::clamp(settings_.bandCount, 0, kMaxBands);
  for (int32_t b = 0; b < n; ++b)
    for (int32_t c = 0; c < channelCount_; ++c) {
      const float g = bandGainStep_[b][c];
      std::atomic<float>& meter = bandGainMeter[b][c];
      if (bandGainRestart[b][c].exchange(0, std::memory_order_relaxed)) {
        meter.store(g, std::memory_order_relaxed);
      } else {
        meter.store(std::min(meter.load(std::memory_order_relaxed), g), std::memory_order_relaxed);
      }
    }
  // Bands past the count have no meter shown and keep no median.
  for (int32_t b = 0; b < kMaxBands; ++b)
    for (int32_t c = 0; c < channelCount_ && c < 2; ++c) {
      float median = -1.0f;
      if (b < n && mode_ == 1) {
        if (bandGain_[b]) median = gainComputerMedian(*bandGain_[b], c);
      } else if (b < n && bandEngine_[b]) {
        median = bandEngine_[b]->gainMedian(c);
      }
      bandMedian[b][c].store(median, std::memory_order_relaxed);
    }
  publishBandDrops(n);
  bandGainFresh.store(1, std::memory_order_release);
}

void MultibandCompressor::publishBandDrops(int32_t bands) {
  for (int32_t b = 0; b < kMaxBands; ++b)
    for (int32_t c = 0; c < channelCount_ && c < 2; ++c) {
      std::atomic<float>& meter = bandDropMeter[b][c];
      DynamicsEngine* e = b < bands && mode_ != 1 ? bandEngine_[b] : nullptr;
      if (!e) {
        meter.store(-1.0f, std::memory_order_relaxed);
        continue;
      }
      const float depth = e->gateState[c].load(std::memory_order_relaxed);
      e->gateStateReset[c].store(1, std::memory_order_relaxed);
      const float held = meter.load(std::memory_order_relaxed);
      const bool restart = bandDropRestart[b][c].exchange(0, std::memory_order_relaxed);
      meter.store(restart || held < 0.0f ? depth : std::max(held, depth),
                  std::memory_order_relaxed);
    }
}

void MultibandCompressor::clipAndMeter(int32_t b, int32_t c, float* x) {
  const float level = settings_.bandClipLevel[b];
  std::atomic<float>& meter = clipMeter[b][c];
  if (level >= kBandClipOff) {
    meter.store(1.0f, std::memory_order_relaxed);
    return;
  }
  const float g =
      level * bandSettings_[b].outputLevel > 0.0f ? clipBandOutput(b, c, x, levelCurve_) : 1.0f;
  if (clipMeterReset[b][c].exchange(0, std::memory_order_relaxed)) {
    meter.store(g, std::memory_order_relaxed);
  } else {
    meter.store(std::min(meter.load(std::memory_order_relaxed), g), std::memory_order_relaxed);
  }
}

}  // namespace quillon

namespace quillon {

void MultibandCompressor::decidePairs() {
  const MultibandSettings& s = settings_;
  const int32_t n = bandsInUse_;
  // The low passes' factors follow the voice activity.
  const float v = chainWord;
  pairC1_ = 1.0f + (1.0f - s.pairBase1) * (s.pairDepth1 * v - 1.0f);
  pairK1_ = std::pow(s.pairLevel1, 1.0f - s.pairDepth1 * v);
  if (s.pairDirect) pairC1_ = pairK1_ = s.pairBase1;
  pairC2_ = (1.0f - s.pairBase2) * (s.pairDepth2 * v - 1.0f);
  pairC3_ = pairC2_ + 1.0f;
  pairK2_ = std::pow(s.pairLevel2, 1.0f - s.pairDepth2 * v);

  bool allLinked = true;
  for (int32_t b = 0; b < kMaxBands; ++b) allLinked = allLinked && s.bandLinked[b];
  const bool off = s.finishBypass || s.groupLink <= 0.0f;
  groupMode_ = !(off && allLinked) ? 1 : 0;

  uint8_t* F = pairEnabled_;
  std::fill_n(F, kMaxBands + 1, uint8_t{0});
  const bool kindA = shortEngineChunks_ ? bandSettings_[0].agcType == 3 : (mode_ & ~4) == 3;
  kindA_ = kindA ? 1 : 0;
  lowSplit_ =
      !kindA && !s.splitTestOff && mode_ != 1 && s.pairDirect && n > 1 && pairK1_ < 32.0f ? 1 : 0;
  if (lowSplit_ || n <= 1) return;
  bool L0, L1, L2, P[4];
  if (kindA) {
    L0 = pairK1_ < 32.0f;
    L1 = pairC1_ > 0.0f;
    L2 = pairK2_ < 32.0f;
    for (int32_t j = 0; j < 4; ++j) P[j] = s.topPairC[j] < 32.0f;
  } else {
    L0 = L1 = pairC1_ > 0.0f;
    L2 = pairC2_ > -1.0f;
    P[3] = s.topPairD[1] > 0.0f;
    P[2] = s.topPairD[0] > 0.0f;
    P[1] = P[0] = false;
  }
  // The steps overlap for small band counts and run in this order on the
  // same flags.
  const int32_t T = n, t = n - 1, sb = t - 1, u = t - 2, w = t - 3;
  F[0] = L0;
  F[t] = P[3];
  F[1] = L1 || (T > 3 && L2);
  F[kMaxBands] = (F[1] || L0) ? 1 : F[t];
  if (T == 2) return;
  F[sb] = (F[sb] || F[t]) ? 1 : (P[2] && T != 3);
  F[2] = F[2] ? 1 : (L2 && T != 3);
  F[u] = F[u] ? 1 : (P[2] && T != 3);
  F[kMaxBands] = F[kMaxBands] || F[sb] || F[u] || F[2];
  if (T <= 5) return;
  F[u] = F[u] || P[1];
  F[w] = F[w] || P[0];
  F[kMaxBands] = F[kMaxBands] || F[u] || F[w] || F[3];
}

void MultibandCompressor::updateGroupWeights() {
  MultibandSettings& s = settings_;
  GroupCache& k = groupCache_;
  const int32_t n = bandsInUse_;
  bool changed = false;
  for (int32_t b = 0; b < n; ++b) {
    if (k.bandLinked[b] != s.bandLinked[b] || k.normaliseRow[b] != s.normaliseRow[b]) {
      changed = true;
      k.bandLinked[b] = static_cast<int8_t>(s.bandLinked[b]);
      k.normaliseRow[b] = static_cast<int8_t>(s.normaliseRow[b]);
    }
    if (!s.bandLinked[b]) {
      for (int32_t j = 0; j < n; ++j) {
        if (k.rows[b][j] != s.couplingRows[b][j]) {
          changed = true;
          k.rows[b][j] = s.couplingRows[b][j];
        }
      }
    }
  }
  if (s.groupLink != k.groupLink || n != k.bands || s.rowEdgeHigh != k.rowEdgeHigh ||
      s.rowEdgeLow != k.rowEdgeLow)
    changed = true;
  if (!changed) return;
  k.groupLink = s.groupLink;
  k.bands = n;
  k.rowEdgeHigh = s.rowEdgeHigh;
  k.rowEdgeLow = s.rowEdgeLow;
  // The middle pair passes give way to the groups.
  const int32_t m = std::min(std::max(n - 2, 0), 3);
  for (int32_t b = m; b <= n - 1 - m; ++b) pairEnabled_[b] = 0;

  float(*W)[kMaxBands] = couplingWeights_;
  const float link = std::max(s.groupLink, 0.0001f);
  for (int32_t r = 0; r < n; ++r) {
    if (s.bandLinked[r]) {
      const float fr = std::max(s.bandFrequency[r], 1.0f);
      for (int32_t j = 0; j < n; ++j) {
        const float fj = std::max(s.bandFrequency[j], 1.0f);
        float q = fr / fj;
        if (q < 1.0f) q = fj / fr;
        W[r][j] = q >= 1.01f ? std::pow(link, std::log(q) * 1.442695f) : 1.0f;
      }
      if (s.rowEdgeHigh > 0.0f) {
        const float x = W[r][n - 1];
        W[r][n - 1] = x * (1.0f + s.rowEdgeHigh * (1.0f - x));
      }
      if (s.rowEdgeLow > 0.0f) {
        const float x = W[r][0];
        W[r][0] = x * (1.0f + s.rowEdgeLow * (1.0f - x));
        if (r == 0)
          for (int32_t j = 1; j < n; ++j) W[0][j] *= 1.0f - s.rowEdgeLow;
      }
      for (int32_t j = 0; j < kMaxBands; ++j) s.couplingRows[r][j] = j < n ? W[r][j] : 0.0f;
    } else {
      for (int32_t j = 0; j < n; ++j) W[r][j] = s.couplingRows[r][j];
    }
    float sum = 0.0f;
    for (int32_t j = 0; j < n; ++j) sum += W[r][j];
    if (sum == 0.0f) {
      for (int32_t j = 0; j < n; ++j) W[r][j] += 0.0001f;
    } else if (s.normaliseRow[r] && sum > 0.0f) {
      const float inv = 1.0f / sum;
      for (int32_t j = 0; j < n; ++j) W[r][j] *= inv;
    }
  }
  for (int32_t g = 0; g < n; ++g) {
    float sum = 0.0f;
    for (int32_t j = 0; j < n; ++j) sum += W[g][j];
    const float thr = 0.005f * sum;
    groupFirst_[g] = groupLast_[g] = 0;
    bool found = false;
    for (int32_t j = 0; j < n; ++j) {
      if (W[g][j] >= thr) {
        if (!found) groupFirst_[g] = j;
        groupLast_[g] = j;
        found = true;
      }
    }
  }
  s.groupChanged = 1;
  couplingPublish_ = 1;
}

void MultibandCompressor::gainComputerBandOutput(int32_t channels) {
  const MultibandSettings& s = settings_;
  const int32_t nb = bandsInUse_;
  const int32_t N = blockSize;
  const bool G = groupMode_ != 0;
  // A band whose kernel did not run this block counts at unity and is not
  // scaled: its curve holds an earlier block's gains.
  bool ran[kMaxBands] = {};
  for (int32_t b = 0; b < nb; ++b) ran[b] = bandGain_[b] && bandActive_[b] && bandReady_[b];
  for (int32_t c = 0; c < channels; ++c) {
    float* gains[kMaxBands] = {};
    float* working[kMaxBands] = {};
    for (int32_t b = 0; b < nb; ++b) {
      if (!bandGain_[b]) continue;
      gains[b] = bandGain_[b]->gainCurve[c];
      if (!ran[b]) std::fill_n(gains[b], N, 1.0f);
      working[b] = G ? bandGain_[b]->kernelGain[c] : gains[b];
    }
    if (G) {
      for (int32_t g = 0; g < nb; ++g) {
        if (!working[g]) continue;
        const int32_t f = groupFirst_[g];
        const int32_t l = std::min(groupLast_[g], nb - 1);
        bool complete = true;
        for (int32_t b = f; b <= std::max(f, l); ++b) complete = complete && gains[b];
        if (!complete) {
          std::copy_n(gains[g], N, working[g]);
          continue;
        }
        combineGroupGains(gains, couplingWeights_[g], f, l, gains[g], s.groupCapOwn != 0, N,
                          groupSum_, working[g]);
      }
    }
    uint8_t merge = 0;
    auto pass = [&](int32_t first, int32_t second, float factor, uint8_t top) {
      if (!working[first] || !working[second]) return;
      PairCurveCall k = stagePairCall();
      float states[2] = {0.0f, 0.0f};
      k.target = working[first];
      k.c = factor;
      k.second = working[second];
      k.mergeState = &merge;
      k.length = N;
      k.topPass = top;
      k.firstState = &states[0];
      k.thirdState = &states[1];
      limitPairCurve(k);
    };
    const uint8_t* F = pairEnabled_;
    if (F[1] && nb > 3 && pairC3_ > 0.0f) pass(1, 2, pairC3_, 0);
    if (F[0] && nb > 1 && pairC1_ > 0.0f) pass(0, 1, pairC1_, 0);
    if (nb > 3 && F[nb - 2] && s.topPairD[0] > 0.0f) pass(nb - 2, nb - 3, s.topPairD[0], 1);
    if (nb > 1 && F[nb - 1] && s.topPairD[1] > 0.0f) pass(nb - 1, nb - 2, s.topPairD[1], 1);
    for (int32_t b = 0; b < nb; ++b) {
      MultibandGain* gc = bandGain_[b];
      if (!gc || !(G || F[b])) continue;
      float* C = working[b];
      const int32_t n = gc->blockSize;
      for (int32_t i = n - 2; i >= 0; --i) C[i] = std::min(C[i], 1.0075f * C[i + 1]);
      const int32_t u = gc->frameSize - geometry_->overlap;  // the next frame's start
      if (u >= 0 && u < kBandRow) gc->restartGain[c] = C[u];
      if (!ran[b] || n <= 0) continue;
      float* X = bandBuffers_[b][c];
      const float makeup = gc->kernelArgs().outputGain;
      const float before = bandEnergy(X, n);
      float v = C[0];
      for (int32_t i = 0; i < n; ++i) {
        v = i == 0 ? C[0] : std::min(C[i], 1.0075f * v);
        X[i] = X[i] * makeup * v;
      }
      noteBandGain(b, c, before, X, makeup);
    }
  }
}

}  // namespace quillon
