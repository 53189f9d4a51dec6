#pragma once

#include <cstdint>

#include "clipper/engine/segment_levels.h"
#include "clipper/engine/spectral_limit_passes.h"
#include "clipper/stages/band_clip.h"
#include "clipper/stages/clip2ch.h"
#include "clipper/stages/composite_frame.h"
#include "clipper/stages/half_seams.h"
#include "clipper/stages/side_spectrum.h"
#include "runtime/channel_jobs.h"

namespace quillon {

class CompositeFilter;
class IterativeClipStage;
namespace clip {
struct ClipPassEngine;
}

// The record a clip split hands to the chain worker: the job code and the
// arguments of the half (or channel) the worker runs. One union of argument
// slots; each code uses some of them.
struct WorkerJob {
  int32_t code = 0;
  float* const* channels = nullptr;  // 17, 20, 33, 34, 36
  const float* levels = nullptr;     // 17, 33
  float levelScale = 0.0f;           // 17, 20, 33, 34, 36
  float kernelDrive = 0.0f;          // 48
  float* spectrum = nullptr;         // 64
  int32_t spectralCount = 0;
  float spectralGain = 1.0f;
  uint8_t spectralFlag = 0;
  float* spectralInput1 = nullptr;
  float* spectralInput2 = nullptr;
  float* driveInput1 = nullptr;  // 80
  float* driveInput2 = nullptr;
  float* driveEnergy = nullptr;
  int32_t stepArgs[6] = {};  // 96; the third is job 36's clip mode
  uint8_t stepFlag = 0;
  float stepGain = 0.0f;
  uint8_t stepTransform = 0;
  float* stepSpectrum = nullptr;
  int32_t stageArgs[6] = {};  // 112
  int32_t passNumber = 0;     // 33, 34, 36
  int32_t secondCounter = 0;  // 36
  float smartReflectBase = 0.0f;
  float reflectFactor = 1.0f;
  uint8_t kelvoMaskFlag = 0;  // 36
  uint8_t multipathFlag = 0;
  uint8_t stepFlag2 = 0;
  uint8_t compositeFlag = 0;
  uint8_t noWriteBack = 0;  // 34, 36
  float* fftWorkSecond = nullptr;
};

// The clip splits of the composite clip stages and the worker's side of
// them. A split prepares the half-frame seams, runs half 1 of its clip pass
// here and half 2 on the chain worker of record 1 (chain job 41), or both in
// turn here when not threaded or when that worker is not running, then
// joins the halves. The halves never share written memory, so both ways
// give the same bits. Everything is allocated with the object.
class ClipStageRunner : public ChainJobTarget {
 public:
  enum JobCode : int32_t {
    kHardX4 = 17,
    kHardX16 = 20,
    kX4 = 33,
    kX8 = 34,
    kX16 = 36,
    kKernelMain = 48,
    kSpectralStep = 64,
    kDriveSection = 80,
    kStageStep = 96,
    kBassChannel = 112,
    kSpectralRepair = 128,
    kBassGap = 144,
  };

  // Half 1 (channel 0) on the calling thread, half 2 (channel 1) on the
  // worker.
  void runJob(int32_t code, int32_t channel) override;
  // The worker's half of the posted job: half 2 of a clip pass, or
  // channel 1 of a per-channel job (48, 64, 80, 96, 112, 128). Other codes
  // do nothing.
  void runWorkerPart();

  // The engines' drive sections (job 80): channel c's drive part on its
  // frame and peak signal (n floats each); `energy` receives the energy
  // its level ratio is taken against. Set by the owner of the engines.
  struct DriveParts {
    virtual ~DriveParts() = default;
    virtual void drivePart(int32_t channel, const float* frame, const float* peak,
                           float* energy) = 0;
  };
  DriveParts* driveParts = nullptr;
  // Both channels' drive sections, channel 1 on the worker when threaded;
  // energies[c] receives channel c's energy. Nothing without driveParts.
  void runDriveSections(const float* const* frame, const float* const* peak, float* energies);

  // One engine's spectral step (the work of job 96 for that channel): when
  // `transform`, `spectrum` (2^order samples, room for 2^order + 2 floats)
  // is first transformed forward in place with `fftWork`; then the
  // engine's limit step with the scratch `buf` and the arguments args =
  // (pass, current pair, passes, 1,024-point overlap, short overlap, pass
  // limit). Returns the pair holding the result; -1 without the engine's
  // step context.
  int32_t stageStep(int32_t channel, float* buf, const int32_t* args, float gain, uint8_t flag,
                    uint8_t flag2, uint8_t transform, float* spectrum, float* fftWork);
  // One channel's work that follows its step in the same job: whoever
  // runs channel c's step runs afterStep(c) right after it on the same
  // thread, so the step and what follows it per channel cost one hand-off.
  struct StepTail {
    virtual ~StepTail() = default;
    virtual void afterStep(int32_t channel) = 0;
  };
  // Job 96 on both channels: channel 0 here, channel 1 on the worker when
  // threaded (each with its own arguments, spectrum and scratch
  // spectrumPairB[c]), each followed by tail->afterStep when a tail is
  // given. Returns channel 0's result.
  int32_t splitStageStep(const int32_t* args0, const int32_t* args1, float gain0, float gain1,
                         uint8_t flag, uint8_t flag2, uint8_t transform, float* const* spectra,
                         StepTail* tail = nullptr);
  // Job 144: clip::bassGapSection on both channels' engines, channel 0
  // here, channel 1 on the worker when threaded; each channel with its own
  // engine, frame, scratch (N + 2 floats) and frame spectrum (or null).
  void splitBassGap(clip::ClipPassEngine* const* engines, float* const* frames,
                    float* const* scratch, const float* const* spectra, float ratio, float subtract,
                    bool keepSameSign);
  // The engines' spectral step contexts (set by their owner once their
  // drive parts ran) and each channel's scratch spectrum of job 96.
  const clip::StftLimitContext* stepContexts[2] = {nullptr, nullptr};
  float* spectrumPairB[2] = {nullptr, nullptr};

  // The five clip splits. `channels` points to the two frame-rate channel
  // buffers, clipped in place; `edgeLevels` limits the rebuilt frame edges.
  // With `bypass` splitHardX4 clamps each channel to +-levelScale x edge
  // level (times the positive and negative ceiling) instead.
  void splitHardX4(float* const* channels, const float* edgeLevels, const float* levels,
                   float levelScale, bool bypass);
  void splitHardX16(float* const* channels, const float* edgeLevels);
  void splitX4(float* const* channels, const float* edgeLevels, const float* levels,
               float levelScale, float smartReflectBase, float reflectFactor, int32_t passNumber,
               bool compositeFlag);
  void splitX8(float* const* channels, const float* edgeLevels, int32_t passNumber,
               float levelScale, float smartReflectBase, float reflectFactor, bool compositeFlag,
               bool noWriteBack);
  void splitX16(float* const* channels, const float* edgeLevels, int32_t passNumber,
                float levelScale, float smartReflectBase, float reflectFactor,
                int32_t secondCounter, int32_t clipMode, bool kelvoMaskFlag, bool multipathFlag,
                bool compositeFlag);

  // The spectral split: each channel c's signal signals[c] (2^order
  // samples) is transformed, its bins 0 .. count/2 held to at most the
  // limit spectrum inputs1[c] (magnitudes as (v, v) pairs; the vector form
  // reads and writes both in groups of four floats, so both need 2^order +
  // 4 floats of room), bin 0 put back when `keepDc`, and transformed back,
  // scaled to the input's amplitude. inputs2[c] is the channel's reference
  // spectrum; this step's refinement offset is zero, so it changes nothing.
  // Channel 1 runs on the worker (job 64) with the worker's own FFT work
  // area; without a worker both run here, channel 0 first, on the calling
  // thread's work area. The vector form of the bin limit follows the
  // "CPU NEON" switch, as in the engines. Does nothing before setGeometry
  // or with a missing signal or limit.
  void splitSpectralStep(float* const* signals, float* const* inputs1, float* const* inputs2,
                         int32_t count, uint8_t keepDc);

  // A band of both channels clipped on its own: band[c] (n + 4 floats)
  // := the low-pass of pair[c] falling from f1 to f2 Hz (linear; squared
  // with `altBand`), taken out of pair[c], clipped in `passes` passes at
  // level x 32768 and put back. A pass is the fourfold smart clip of the
  // pair (bandClip.engineClip off; pass i + 1, progress i / (passes - 1),
  // reflect factor 0.1 max((i - 2) / (passes - 3), 0)) or each channel's
  // clip with residue on pass 0 and compensated clip later (on), then the
  // spectral split against bandClip.correctionA/B (when given); last the
  // fourfold hard clip (with engineClip: each channel's clamp). Channel 1
  // goes to the worker through the splits. Nothing without both clip
  // parameters (bandClip.envelope and .levels, n values each).
  void clipBandPair(float* const* pair, float* const* band, int32_t passes, bool altBand, float f1,
                    float f2, float level);
  struct BandClipInputs {
    uint8_t engineClip = 0;
    uint8_t invertedCorrection = 0;
    const float* envelope = nullptr;  // the first clip parameter (edge levels)
    const float* levels = nullptr;    // the second
    float* correctionA[2] = {nullptr, nullptr};
    float* correctionB[2] = {nullptr, nullptr};
  };
  BandClipInputs bandClip;

  // The band component limiter: the band of both channels of `pair`
  // (pathSelector != 0: above 5 kHz, rising to 6 kHz, through spectrumPairB,
  // 2^order + 2 floats each, which receive the channels' spectra; 0: the
  // engines' shaped rise from residueBandLow to residueBandHigh) is taken
  // out, limited to +-limitEnvelope x channel c's segment clip levels
  // componentLevels[c] (the engines' 25-sample segment rule) and put back.
  // Runs on the calling thread. Nothing without both levels.
  void limitBandComponent(float* const* spectrumPairB, float* const* pair);
  int32_t pathSelector = 0;
  float residueBandLow = 0.0f, residueBandHigh = 0.0f;
  const clip::SegmentTrack* componentLevels[2] = {nullptr, nullptr};
  const float* limitEnvelope = nullptr;
  // The band components of the last limit (n samples each).
  float componentBuffers[2][Clip2Ch::kMaxFrame + 4] = {};

  // The spectral repair of both channels: channel c's block
  // spectrumPairA[c] (2^order samples, 2^order + 2 floats of room) clipped
  // with spectral repair against the reference repairSpectra[c], with
  // bandEngines[c]; channel 1 on the worker (job 128) with its own FFT
  // work area, or after channel 0 here. `reduced`: the stage byte.
  void postSpectralRepair(bool reduced);
  SpectralRepairSettings repair;
  float* spectrumPairA[2] = {nullptr, nullptr};
  float* repairSpectra[2] = {nullptr, nullptr};
  BandClipEngine bandEngines[2];

  // The final composite stage of a composite pass: `passes` clip passes at
  // 16x (hard clip with excess, then smart-reflected with rising progress)
  // over the frame of 2^order samples at `rate` in ch0/ch1, against the
  // composite of full-scale mono times `ceiling` times envelope[i] (null:
  // 1.0). Returns false (nothing done) when the composite filter is missing
  // or not set up for this frame (4 x 2^order composite samples), or the
  // order lies outside 6..12.
  bool runCompositeStage(float* ch0, float* ch1, int32_t order, float rate, const float* envelope,
                         float ceiling, int32_t passes);
  // Passes of the composite stage at a CPU limit level: 8 up to level 2,
  // 4 at levels 3 and 4, 2 from level 5.
  static int32_t passesForLevel(int32_t cpuLimitLevel);
  // The first pass of the composite stage that may run the step-limited
  // clip of the Kelvo mask (pass 1 is the hard clip with excess).
  static constexpr int32_t kFirstKelvoPass = 2;

  // The three-band spectral clip section of a composite pass, between the
  // engines' drive parts (and the iterative stage) and their tails: each
  // engine's working frame split into its full band, its low band (falling
  // from 4,500 to 5,500 Hz) and its mid band (that, rising from 400 to
  // 800 Hz), the three pairs clipped with splitHardX4 at `level` (a
  // fraction of full scale) under the clip levels (with `bypass` each
  // channel clamped to level x the ceilings x the envelope), then each
  // engine's bands joined with its working frame (the engine's band
  // kernel with `kernelLevel` where its window order is below the frame's,
  // else its spectral combiner at level x kernelGain x full scale x the
  // mean square root of the envelope). With `outputAfterBand` or
  // `differenceOutput` (the result less the frame before the section) the
  // block ends there. No setting turns it on yet.
  struct BandSection {
    uint8_t on = 0;
    float level = 1.0f;
    float kernelGain = 1.0f;
    float kernelLevel = 1.0f;
    uint8_t outputAfterBand = 0, differenceOutput = 0, bypass = 0;
  };
  BandSection bandSection;
  float bandEdgeLevels[Clip2Ch::kMaxFrame] = {};
  // The output path's composite frame: the last step of a composite pass
  // band-limits the output frame and overlap-adds it (composite_frame.h).
  CompositeFrame compositeFrame;

  Clip2Ch clip;
  HalfSeams seams;
  SideSpectrum side;
  KelvoPasses kelvoPasses;
  // "RF bandwidth limiter (ITU-R SM.1268, Kelvomask)": the composite stage
  // runs Kelvo-mask passes. The composite filter's multipath clipper byte
  // runs them too while the Kelvomask is off, at strictness 2.
  uint8_t kelvoMask = 0;
  // The Kelvomask's "Strictness (CPU)": how many passes analyse the RF
  // spectrum.
  int32_t kelvoStrictness = 3;
  // The path's Kelvo legacy analysis: "Legacy mode (bad, lower CPU)" on the
  // FM output path.
  uint8_t maskOffsetSwitch = 0;
  // Set by the owner before each composite pass: the frame order, the
  // composite reference and "L-R asymmetry cleanup" for the side analysis;
  // the clip mode is the call's CPU limit level, which the final clipper
  // writes here before the analysis.
  int32_t frameOrder = 12;
  int32_t clipMode = 0;
  uint8_t compositeReference = 0;
  int32_t asymmetryCleanup = 0;
  WorkerJob job;
  CompositeFilter* composite = nullptr;
  // The iterative clip stage whose channel jobs (48, 112) this runner
  // serves (null: those codes do nothing).
  IterativeClipStage* iterative = nullptr;
  ChannelRecord* records = nullptr;  // the chain's records, 1 serves the worker
  uint8_t threaded = 0;
  uint8_t longOverlap = 0;
  float ceilingFactors[2] = {1.0f, 1.0f};  // positive, negative (bypass clamp)
  float clipLevels[Clip2Ch::kMaxFrame] = {};

 private:
  // `clipLevels` as the halves of a split see them (HalfSeams::halfLevels),
  // made before each split's halves run.
  float halfClipLevels_[Clip2Ch::kMaxFrame] = {};
  void runClipHalf(int32_t half);
  // The per-channel jobs (48, 64, 112, 128) for one channel; false for
  // other codes.
  bool runChannelJob(int32_t channel, float* fftWork);
  void spectralStep(int32_t channel, float* signal, const float* limit, const float* reference,
                    int32_t count, uint8_t keepDc, float* fftWork);
  // Each channel's refinement scratch of the spectral step (one per
  // thread of the split).
  clip::RefinementState spectralRefinement_[2];
  float spectralMagnitudes_[2][Clip2Ch::kMaxFrame / 2 + 1] = {};
  // The band clip's residues where an engine gives none.
  float bandResidue_[2][Clip2Ch::kMaxFrame] = {};
  // Channel 0's limit and reference of the spectral split (the worker
  // takes channel 1's from the job record).
  const float* spectralLimit0_ = nullptr;
  const float* spectralReference0_ = nullptr;
  float* spectralSignal0_ = nullptr;
  // Channel 0's share of jobs 80 and 96 (the worker takes channel 1's from
  // the job record).
  const float* driveFrame0_ = nullptr;
  const float* drivePeak0_ = nullptr;
  int32_t stepArgs0_[6] = {};
  float stepGain0_ = 0.0f;
  float* stepSpectrum0_ = nullptr;
  int32_t stepResult0_ = -1;
  StepTail* stepTail_ = nullptr;  // job 96's per-channel tail, or null
  // Both channels' arguments of job 144.
  struct BassGap {
    clip::ClipPassEngine* engine = nullptr;
    float* frame = nullptr;
    float* scratch = nullptr;
    const float* spectrum = nullptr;
  } bassGap_[2];
  float bassGapRatio_ = 0.0f, bassGapSubtract_ = 0.0f;
  bool bassGapSameSign_ = false;
  void handOff(float* const* channels, const float* edgeLevels, float edgeScale, bool seamComposite,
               bool finish);
};

}  // namespace quillon
