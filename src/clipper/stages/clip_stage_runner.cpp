/*
 * Runs the final clipper's two-way jobs, either on the calling thread and a worker or on the
 * calling thread alone. A split method stores its arguments, sets the job code and posts this
 * object; channel 0's inputs mostly go into members and channel 1's into the shared job record.
 * runJob then sends each part either to a per-channel job or to one half of the frame in the clip
 * object. Frame-half jobs go through handOff, which prepares the seam between the halves before
 * the post and finishes it afterwards. clipBandPair, limitBandComponent and runCompositeStage
 * build whole processing stages on top of these splits. Job record and members are shared state,
 * so one split must be over before the next is filled in.
 */
#include "clipper/stages/clip_stage_runner.h"

#include <algorithm>

#include "blocks/composite_filter.h"
#include "blocks/spectrum_layout.h"
#include "clipper/engine/band_masks.h"
#include "clipper/engine/clip_kernels.h"
#include "clipper/engine/clip_passes.h"
#include "clipper/engine/frame_filters.h"
#include "clipper/stages/iterative_stage.h"
#include "dsp/fft.h"
#include "dsp/vfp_rows.h"
#include "runtime/process_flags.h"

namespace quillon {

// Channel 0 tries the code as a channel job first and takes the first frame half only when
// runChannelJob reports that the code was not one of its own.
void ClipStageRunner::runJob(int32_t, int32_t channel) {
  if (channel != 0) {
    runWorkerPart();
  } else if (!runChannelJob(0, clip.fftWork(Clip2Ch::kFirstHalf))) {
    runClipHalf(Clip2Ch::kFirstHalf);
  }
}

// The second part uses the work area named in the job record for channel jobs; a clip half picks
// its own area inside the clip object.
void ClipStageRunner::runWorkerPart() {
  if (!runChannelJob(1, job.fftWorkSecond)) runClipHalf(Clip2Ch::kSecondHalf);
}

// Returns true when the code was a channel job, even if missing inputs meant that nothing was
// done, so the caller does not go on to treat it as a frame half.
bool ClipStageRunner::runChannelJob(int32_t channel, float* fftWork) {
  // Without an iterative stage this yields false and the code reaches runClipHalf, whose default
  // case ignores it.
  if (job.code == kKernelMain || job.code == kBassChannel)
    return iterative != nullptr && iterative->runChannelJob(job.code, channel);
  if (job.code == kSpectralStep) {
    if (channel == 0) {
      spectralStep(0, spectralSignal0_, spectralLimit0_, spectralReference0_, job.spectralCount,
                   job.spectralFlag, fftWork);
    } else {
      spectralStep(1, job.spectrum, job.spectralInput1, job.spectralInput2, job.spectralCount,
                   job.spectralFlag, fftWork);
    }
    return true;
  }
  if (job.code == kDriveSection) {
    if (driveParts == nullptr || job.driveEnergy == nullptr) return true;
    if (channel == 0) {
      driveParts->drivePart(0, driveFrame0_, drivePeak0_, &job.driveEnergy[0]);
    } else {
      driveParts->drivePart(1, job.driveInput1, job.driveInput2, &job.driveEnergy[1]);
    }
    return true;
  }
  // Only channel 0's result is kept; channel 1's return value is dropped, so splitStageStep
  // reports on channel 0 alone.
  if (job.code == kStageStep) {
    if (channel == 0) {
      stepResult0_ = stageStep(0, spectrumPairB[0], stepArgs0_, stepGain0_, job.stepFlag,
                               job.stepFlag2, job.stepTransform, stepSpectrum0_, fftWork);
    } else {
      stageStep(1, spectrumPairB[1], job.stepArgs, job.stepGain, job.stepFlag, job.stepFlag2,
                job.stepTransform, job.stepSpectrum, fftWork);
    }
    // The tail runs on whichever thread handled the channel, so with a worker afterStep(0) and
    // afterStep(1) can overlap and must not write to the same data.
    if (stepTail_ != nullptr) stepTail_->afterStep(channel);
    return true;
  }
  if (job.code == kBassGap) {
    const BassGap& g = bassGap_[channel];
    clip::bassGapSection(*g.engine, g.scratch, g.frame, bassGapRatio_, bassGapSubtract_,
                         bassGapSameSign_, g.spectrum);
    return true;
  }
  // This job borrows stepFlag from the stage step to carry the "reduced" switch set by
  // postSpectralRepair.
  if (job.code == kSpectralRepair) {
    clipWithSpectralRepair(repair, clip.order(), clip.baseRate(), spectrumPairA[channel],
                           repairSpectra[channel], bandEngines[channel], fftWork,
                           job.stepFlag != 0);
    return true;
  }
  return false;
}

// Runs one drive part per channel; energies must have room for two values, one written through by
// each channel. A null argument or an absent driveParts leaves everything untouched.
void ClipStageRunner::runDriveSections(const float* const* frame, const float* const* peak,
                                       float* energies) {
  if (driveParts == nullptr || frame == nullptr || peak == nullptr || energies == nullptr) return;
  driveFrame0_ = frame[0];
  drivePeak0_ = peak[0];
  job.code = kDriveSection;
  // The record's input fields are not const, hence the casts; drivePart is what receives these
  // pointers for channel 1.
  job.driveInput1 = const_cast<float*>(frame[1]);
  job.driveInput2 = const_cast<float*>(peak[1]);
  job.driveEnergy = energies;
  postChannelJob(records, 2, threaded != 0 && records != nullptr, kJobFinalClipperPart, this);
}

// One limiter step on a channel's spectrum buffer, giving -1 when its context, buffer or arguments
// are missing. args holds six integers: the first two go before the gain, the other four after it.
int32_t ClipStageRunner::stageStep(int32_t channel, float* buf, const int32_t* args, float gain,
                                   uint8_t flag, uint8_t flag2, uint8_t transform, float* spectrum,
                                   float* fftWork) {
  const clip::StftLimitContext* x = stepContexts[channel];
  if (x == nullptr || buf == nullptr || args == nullptr) return -1;
  // The transform is done in place, so spectrum goes in as time samples and comes out as bins. If
  // the set-up, work area or spectrum is missing, only the transform is skipped and the limiter
  // still runs.
  if (transform && spectrum != nullptr && x->setupN != nullptr && fftWork != nullptr)
    forwardUnpacked(x->setupN, spectrum, spectrum, fftWork);
  return clip::stftLimitStep(*x, buf, args[0], args[1], gain, args[2], args[3], args[4], args[5],
                             flag, flag2);
}

// Both argument arrays need six entries. They are copied, while the spectra and the tail are kept
// as pointers and must stay valid until the post returns.
int32_t ClipStageRunner::splitStageStep(const int32_t* args0, const int32_t* args1, float gain0,
                                        float gain1, uint8_t flag, uint8_t flag2, uint8_t transform,
                                        float* const* spectra, StepTail* tail) {
  if (args0 == nullptr || args1 == nullptr || spectra == nullptr) return -1;
  const bool worker = threaded != 0 && records != nullptr;
  std::copy(args0, args0 + 6, stepArgs0_);
  stepGain0_ = gain0;
  stepSpectrum0_ = spectra[0];
  // Set beforehand so that -1 is returned if channel 0's step never delivers a result.
  stepResult0_ = -1;
  job.code = kStageStep;
  std::copy(args1, args1 + 6, job.stepArgs);
  job.stepFlag = flag;
  job.stepGain = gain1;
  job.stepTransform = transform;
  job.stepSpectrum = spectra[1];
  job.stepFlag2 = flag2;
  // With a worker the two channels may transform at the same time and need separate work areas;
  // without one, the first area serves both.
  job.fftWorkSecond = clip.fftWork(worker ? Clip2Ch::kSecondHalf : Clip2Ch::kFirstHalf);
  stepTail_ = tail;
  postChannelJob(records, 2, worker, kJobFinalClipperPart, this);
  // Cleared so that no pointer to the caller's tail outlives this call.
  stepTail_ = nullptr;
  return stepResult0_;
}

// Unlike the other channel splits, both channels' inputs sit in bassGap_, indexed by channel; the
// ratio, the subtraction and the sign rule are common to both.
void ClipStageRunner::splitBassGap(clip::ClipPassEngine* const* engines, float* const* frames,
                                   float* const* scratch, const float* const* spectra, float ratio,
                                   float subtract, bool keepSameSign) {
  for (int32_t c = 0; c < 2; ++c) bassGap_[c] = {engines[c], frames[c], scratch[c], spectra[c]};
  bassGapRatio_ = ratio;
  bassGapSubtract_ = subtract;
  bassGapSameSign_ = keepSameSign;
  job.code = kBassGap;
  postChannelJob(records, 2, threaded != 0 && records != nullptr, kJobFinalClipperPart, this);
}

// Takes no buffers: the job reads the spectrum pair, repair spectra and band engines straight from
// members, which must be set up before the post.
void ClipStageRunner::postSpectralRepair(bool reduced) {
  const bool worker = threaded != 0 && records != nullptr;
  job.code = kSpectralRepair;
  job.stepFlag = reduced ? 1 : 0;
  job.fftWorkSecond = clip.fftWork(worker ? Clip2Ch::kSecondHalf : Clip2Ch::kFirstHalf);
  postChannelJob(records, 2, worker, kJobFinalClipperPart, this);
}

// Limits the spectrum of one frame of n time samples in place: forward transform, unpack, refine
// against limit, pack, inverse transform. The reference may be null when splitSpectralStep was
// given no second inputs.
void ClipStageRunner::spectralStep(int32_t channel, float* signal, const float* limit,
                                   const float* reference, int32_t count, uint8_t keepDc,
                                   float* fftWork) {
  const int32_t n = clip.frameLength();
  const FftSetup* setup = n > 0 ? fftSetupForSize(n) : nullptr;
  if (setup == nullptr || signal == nullptr || limit == nullptr || fftWork == nullptr) return;
  realFftForward(setup, signal, signal, fftWork);
  clip::packedToSpectrum(n, signal);
  // Refinement state and magnitude buffer are held per channel, which lets both channels run at
  // once.
  clip::RefinementState& state = spectralRefinement_[channel];
  state.magnitudes = spectralMagnitudes_[channel];
  clip::RefineContext context;
  context.rate = clip.baseRate();
  context.frameLength = n;
  context.fast = vectorCopyEnabled.load(std::memory_order_relaxed);
  // Clamping count to 0..n keeps the bin range inside the frame whatever the caller asks for.
  clip::limitSpectrumRefined(context, state, signal, limit, reference, 1.0f, 0.0f,
                             std::clamp(count, 0, n), keepDc);
  clip::spectrumToPacked(n, signal);
  realFftBackward(setup, signal, signal, fftWork);
  // The forward and inverse transforms together multiply the signal by n, for example by 1024 for
  // a 1024-sample frame, and this factor takes that out again.
  const float scale = 1.0f / float(n);
  rowScale(signal, signal, scale, n);
}

// inputs1 holds the limits and is required; inputs2 holds the references and may be null as a
// whole, in which case both channels run without one.
void ClipStageRunner::splitSpectralStep(float* const* signals, float* const* inputs1,
                                        float* const* inputs2, int32_t count, uint8_t keepDc) {
  if (signals == nullptr || inputs1 == nullptr) return;
  const bool worker = threaded != 0 && records != nullptr;
  spectralSignal0_ = signals[0];
  spectralLimit0_ = inputs1[0];
  spectralReference0_ = inputs2 ? inputs2[0] : nullptr;
  job.code = kSpectralStep;
  job.spectrum = signals[1];
  job.spectralCount = count;
  job.spectralGain = 1.0f;
  job.spectralFlag = keepDc;
  job.spectralInput1 = inputs1[1];
  job.spectralInput2 = inputs2 ? inputs2[1] : nullptr;
  job.fftWorkSecond = clip.fftWork(worker ? Clip2Ch::kSecondHalf : Clip2Ch::kFirstHalf);
  postChannelJob(records, 2, worker, kJobFinalClipperPart, this);
}

// Runs one half of the frame for the posted code. The 4x jobs use the caller's level array, while
// the 8x and 16x jobs use halfClipLevels_, which handOff fills just before the post.
void ClipStageRunner::runClipHalf(int32_t half) {
  const WorkerJob& j = job;
  if (composite == nullptr || j.channels == nullptr) return;
  CompositeFilter& f = *composite;
  switch (j.code) {
    case kHardX4:
      clip.processHardX4(half, j.channels, j.levels, j.levelScale, f);
      break;
    case kHardX16:
      clip.processHardX16(half, j.channels, halfClipLevels_, j.compositeFlag != 0, j.levelScale, f);
      break;
    case kX4:
      clip.processX4(half, j.channels, j.levels, j.passNumber, j.compositeFlag != 0, j.levelScale,
                     j.smartReflectBase, j.reflectFactor, f);
      break;
    case kX8:
      clip.processX8(half, j.channels, halfClipLevels_, j.levelScale, j.smartReflectBase,
                     j.reflectFactor, j.passNumber, f, j.compositeFlag != 0, j.noWriteBack != 0);
      break;
    case kX16:
      clip.processX16(half, j.channels, halfClipLevels_, j.levelScale, j.smartReflectBase,
                      j.reflectFactor, j.passNumber, f, j.compositeFlag != 0, j.noWriteBack != 0);
      break;
    default:
      // Any other code is not a job at all.
      break;
  }
}

// Shared path of the frame-half jobs. The job record must be complete on entry, because its code
// decides here whether the half levels are made. With finish false the method ends after the
// halves have run and the carriers are restored, and the seam is not joined in the channels.
void ClipStageRunner::handOff(float* const* channels, const float* edgeLevels, float edgeScale,
                              bool seamComposite, bool finish) {
  // The carry buffer is passed to the seam only for composite jobs; the same pointer, null or not,
  // must reach both prepare and finish.
  float* carry = seamComposite && composite ? composite->quadratureBuffer : nullptr;
  seams.prepare(channels[0], channels[1], clip.order(), longOverlap != 0, carry);
  // The source is the member clipLevels and not the edgeLevels argument, so callers of the 8x and
  // 16x splits must fill clipLevels first.
  if (job.code == kHardX16 || job.code == kX8 || job.code == kX16)
    seams.halfLevels(clipLevels, halfClipLevels_);
  // The half mask of a single-sideband composite is designed by the first
  // half; the worker's half only reads it, so it is designed before the post.
  if (composite != nullptr) composite->designHalfMask(clip.frameLength());
  float* carriers[HalfSeams::kMaxCarrierTables] = {nullptr, nullptr, nullptr};
  if (composite != nullptr) {
    carriers[0] = composite->pilot(1);
    carriers[1] = composite->subcarrier(1);
    carriers[2] = composite->quadratureCarrier(1);
    seams.prepareCarriers(carriers, HalfSeams::kMaxCarrierTables);
  }
  postChannelJob(records, 2, threaded != 0 && records != nullptr, kJobFinalClipperPart, this);
  // Undoes prepareCarriers once the halves are done, and comes before finish because two of these
  // tables, the pilot and the subcarrier, are read there.
  if (composite != nullptr) seams.restoreCarriers(carriers, HalfSeams::kMaxCarrierTables);
  if (!finish) return;
  const float* add = composite ? composite->pilot(1) : nullptr;
  const float* diff = composite ? composite->subcarrier(1) : nullptr;
  seams.finish(channels[0], channels[1], edgeLevels, edgeScale, add, diff, carry);
}

// Hard clip of the pair at 4x, or with bypass a plain clamp at the frame rate that posts no job
// and touches neither the seam nor the composite filter.
void ClipStageRunner::splitHardX4(float* const* channels, const float* edgeLevels,
                                  const float* levels, float levelScale, bool bypass) {
  if (bypass) {
    const int32_t n = clip.frameLength();
    for (int32_t c = 0; c < 2; ++c) {
      float* x = channels[c];
      // The two ceiling factors allow different limits for each polarity. With levelScale 32768, a
      // level of 0.5 and factors 1 and 0.5, a sample is held between -8192 and 16384.
      const float up = levelScale * ceilingFactors[0];
      const float down = levelScale * ceilingFactors[1];
      for (int32_t i = 0; i < n; ++i) {
        x[i] = std::min(x[i], up * edgeLevels[i]);
        x[i] = std::max(x[i], -(down * edgeLevels[i]));
      }
    }
    return;
  }
  job.code = kHardX4;
  job.channels = channels;
  job.levels = levels;
  job.levelScale = levelScale;
  job.compositeFlag = 0;
  handOff(channels, edgeLevels, levelScale, false, true);
}

void ClipStageRunner::splitHardX16(float* const* channels, const float* edgeLevels) {
  job.code = kHardX16;
  job.channels = channels;
  // Amplitude at 16x is a quarter of that at 4x, so 8192 here matches an edge scale of 4 x 8192 =
  // 32768 at the seam.
  job.levelScale = 8192.0f;
  // The record keeps values from the previous job, so a composite flag left on by an earlier split
  // has to be cleared here.
  job.compositeFlag = 0;
  handOff(channels, edgeLevels, 32768.0f, false, true);
}

void ClipStageRunner::splitX4(float* const* channels, const float* edgeLevels, const float* levels,
                              float levelScale, float smartReflectBase, float reflectFactor,
                              int32_t passNumber, bool compositeFlag) {
  job.code = kX4;
  job.channels = channels;
  job.levels = levels;
  job.levelScale = levelScale;
  job.passNumber = passNumber;
  job.smartReflectBase = smartReflectBase;
  job.reflectFactor = reflectFactor;
  job.compositeFlag = compositeFlag ? 1 : 0;
  handOff(channels, edgeLevels, levelScale, compositeFlag, true);
}

void ClipStageRunner::splitX8(float* const* channels, const float* edgeLevels, int32_t passNumber,
                              float levelScale, float smartReflectBase, float reflectFactor,
                              bool compositeFlag, bool noWriteBack) {
  job.code = kX8;
  job.channels = channels;
  job.passNumber = passNumber;
  job.levelScale = levelScale;
  job.smartReflectBase = smartReflectBase;
  job.reflectFactor = reflectFactor;
  job.compositeFlag = compositeFlag ? 1 : 0;
  job.noWriteBack = noWriteBack ? 1 : 0;
  // The edge scale doubles because 8x carries half the 4x amplitude. With noWriteBack the channels
  // do not receive the result, so there is no seam in them to finish.
  handOff(channels, edgeLevels, 2.0f * levelScale, compositeFlag, !noWriteBack);
}

void ClipStageRunner::splitX16(float* const* channels, const float* edgeLevels, int32_t passNumber,
                               float levelScale, float smartReflectBase, float reflectFactor,
                               int32_t secondCounter, int32_t clipMode, bool kelvoMaskFlag,
                               bool multipathFlag, bool compositeFlag) {
  job.code = kX16;
  job.channels = channels;
  job.passNumber = passNumber;
  job.levelScale = levelScale;
  job.smartReflectBase = smartReflectBase;
  job.reflectFactor = reflectFactor;
  job.secondCounter = secondCounter;
  job.stepArgs[2] = clipMode;
  job.kelvoMaskFlag = kelvoMaskFlag ? 1 : 0;
  job.multipathFlag = multipathFlag ? 1 : 0;
  job.compositeFlag = compositeFlag ? 1 : 0;
  // Resets what an earlier splitX8 may have left set; otherwise the pass would stop after the
  // decode and leave the channels unchanged.
  job.noWriteBack = 0;
  handOff(channels, edgeLevels, 4.0f * levelScale, compositeFlag, true);
}

// Clips only the low band of the pair: the band is split off, clipped over several passes and
// added back to the untouched remainder. band must be separate storage from pair, and a pass count
// of zero still gets the closing hard clip.
void ClipStageRunner::clipBandPair(float* const* pair, float* const* band, int32_t passes,
                                   bool altBand, float f1, float f2, float level) {
  const int32_t n = clip.frameLength();
  const FftSetup* setup = n > 0 ? fftSetupForSize(n) : nullptr;
  const BandClipInputs& b = bandClip;
  if (setup == nullptr || pair == nullptr || band == nullptr || b.envelope == nullptr ||
      b.levels == nullptr)
    return;
  clip::FrameFilterContext filter;
  filter.setup = setup;
  filter.fftWork = clip.fftWork(Clip2Ch::kFirstHalf);
  filter.rate = clip.baseRate();
  for (int32_t c = 0; c < 2; ++c) {
    if (altBand) {
      clip::lowpassFrameSquared(filter, pair[c], band[c], f1, f2);
    } else {
      clip::lowpassFrame(filter, pair[c], band[c], f1, f2);
    }
    // pair now holds what the lowpass left out, so adding the band back at the end restores the
    // signal except for what the clipping changed.
    for (int32_t i = 0; i < n; ++i) pair[c][i] -= band[c][i];
  }
  const float L = level * 32768.0f;
  const bool fast = vectorCopyEnabled.load(std::memory_order_relaxed) != 0;
  for (int32_t i = 0; i < passes; ++i) {
    // progress runs from 0 to 1 over the passes, and late stays 0 through the third pass. With 5
    // passes, late is 0, 0, 0, 0.05 and 0.1. The inner max calls avoid division by zero for short
    // runs.
    const float progress = float(i) / float(std::max(passes - 1, 1));
    const float late = 0.1f * std::max(float(i - 2) / float(std::max(passes - 3, 1)), 0.0f);
    if (b.engineClip == 0) {
      splitX4(band, b.envelope, b.levels, L, progress, late, i + 1, false);
    } else {
      for (int32_t c = 0; c < 2; ++c) {
        const BandClipEngine& e = bandEngines[c];
        // The residue carries over between passes: the first pass starts it and later ones
        // compensate with it, so the buffer choice must not change during the loop.
        float* residue = e.residue != nullptr ? e.residue : bandResidue_[c];
        if (i == 0) {
          (fast ? clip::clipWithResidueX4 : clip::clipWithResidue)(band[c], b.envelope, 0, n, L,
                                                                   e.hi, e.lo, residue);
        } else {
          (fast ? clip::compensatedClipX4 : clip::compensatedClip)(
              band[c], b.envelope, 0, n, L, e.hi, e.lo, std::min(progress + 0.5f, 0.875f), residue);
        }
      }
    }
    // Spectral limiting follows each clip and needs limits for both channels; the references are
    // optional and judged by channel 0's pointer alone.
    if (b.correctionA[0] != nullptr && b.correctionA[1] != nullptr)
      splitSpectralStep(band, b.correctionA, b.correctionB[0] ? b.correctionB : nullptr, n,
                        b.invertedCorrection ? 0 : 1);
  }
  // The spectral step can push samples back over the level, so the band is clipped once more after
  // the last pass. Engine clipping takes the frame-rate clamp here, the other path the 4x clip.
  splitHardX4(band, b.envelope, b.levels, L, b.engineClip != 0);
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < n; ++i) pair[c][i] += band[c][i];
  }
}

// Extracts one band of each channel, limits it alone and puts it back. The spectrumPairB parameter
// hides the member of that name and is required only when pathSelector is nonzero; in that case it
// is overwritten with the pair's spectra.
void ClipStageRunner::limitBandComponent(float* const* spectrumPairB, float* const* pair) {
  const int32_t n = clip.frameLength();
  const FftSetup* setup = n > 0 ? fftSetupForSize(n) : nullptr;
  if (setup == nullptr || pair == nullptr || componentLevels[0] == nullptr ||
      componentLevels[1] == nullptr || (pathSelector != 0 && spectrumPairB == nullptr))
    return;
  float* work = clip.fftWork(Clip2Ch::kFirstHalf);
  const float rate = clip.baseRate();
  float* component[2] = {componentBuffers[0], componentBuffers[1]};
  if (pathSelector != 0) {
    for (int32_t c = 0; c < 2; ++c) {
      realFftForward(setup, pair[c], spectrumPairB[c], work);
      clip::packedToSpectrum(n, spectrumPairB[c]);
    }
    // No scaling follows on this path, so the component has to come back at the pair's own
    // amplitude for the subtraction below to remove it.
    bandPassPair(clip.order(), rate, spectrumPairB, component, 5000.0f, 6000.0f, -1.0f, -1.0f,
                 work);
  } else {
    for (int32_t c = 0; c < 2; ++c) {
      realFftForward(setup, pair[c], component[c], work);
      clip::packedToSpectrum(n, component[c]);
      // Here the component buffer serves as input, spectrum and output in turn, and the 1/n
      // scaling after the inverse transform brings it back to the pair's amplitude.
      clip::applyShapedRiseMask(clip::MaskGeometry{n, rate}, component[c], residueBandLow,
                                residueBandHigh);
      clip::spectrumToPacked(n, component[c]);
      realFftBackward(setup, component[c], component[c], work);
      const float scale = 1.0f / float(n);
      for (int32_t i = 0; i < n; ++i) component[c][i] *= scale;
    }
  }
  // Only the component is limited. If a sample is 100 with a component of 30 that gets limited to
  // 20, the result is 70 + 20 = 90; an unlimited component returns the sample to its value, apart
  // from rounding.
  for (int32_t c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < n; ++i) pair[c][i] -= component[c][i];
    clip::clampToSegmentClipLevels(*componentLevels[c], n, limitEnvelope, component[c]);
    for (int32_t i = 0; i < n; ++i) pair[c][i] += component[c][i];
  }
}

// Higher levels buy speed with fewer passes: 2 gives 8 passes, 4 gives 4, and 5 or more gives 2.
int32_t ClipStageRunner::passesForLevel(int32_t cpuLimitLevel) {
  return cpuLimitLevel >= 5 ? 2 : cpuLimitLevel >= 3 ? 4 : 8;
}

// Runs the full 16x clip over one frame of 2^order samples, rewriting ch0 and ch1 in place.
// Returns false before touching the channels if a precondition fails; a null envelope means a flat
// level.
bool ClipStageRunner::runCompositeStage(float* ch0, float* ch1, int32_t order, float rate,
                                        const float* envelope, float ceiling, int32_t passes) {
  if (composite == nullptr || order < Clip2Ch::kMinOrder || order > Clip2Ch::kMaxOrder ||
      composite->sizeLog2 != order + 2 || !(rate > 0.0f) || !fftSetupsCreated())
    return false;
  clip.setGeometry(order, rate);
  const int32_t n = 1 << order;
  const float level = ceiling > 0.0f ? ceiling : 1.0f;
  // clipLevels feeds both the half levels and the seam's edge levels, so it has to be ready before
  // the first splitX16. A ceiling that is not positive counts as 1.
  for (int32_t i = 0; i < n; ++i) clipLevels[i] = envelope ? envelope[i] * level : level;
  float* pair[2] = {ch0, ch1};
  passes = std::max(passes, 1);
  // The analyser set-up and the step table are shared by both halves: they
  // are made here, before any half runs.
  const bool mask = kelvoMask != 0;
  // The mask takes priority: multipath passes are planned only while it is off. With neither,
  // clip.kelvo is null and the clip object runs no such pass.
  const bool multipathPasses = !mask && composite->multipathOn != 0;
  clip.kelvo = (mask || multipathPasses) ? &kelvoPasses : nullptr;
  if (clip.kelvo != nullptr)
    kelvoPasses.prepare(order, rate, passes - kFirstKelvoPass,
                        sidebandStepFactor(composite->ssbOn != 0, composite->ssbMethod),
                        maskOffsetSwitch != 0);
  KelvoPassInputs plan;
  plan.iterations = passes;
  plan.switchIteration = kFirstKelvoPass;
  plan.strictness = kelvoStrictness;
  plan.clipMode = clipMode;
  plan.reflectClip = clip.reflectSwitch;
  plan.kelvoMask = mask ? 1 : 0;
  plan.multipath = multipathPasses ? 1 : 0;
  plan.legacy = maskOffsetSwitch;
  for (int32_t p = 1; p <= passes; ++p) {
    plan.pass = p;
    clip.kelvoPlan = planKelvoPass(plan);
    // Set after planKelvoPass because the assignment replaces the whole plan, and before the split
    // because both halves read it.
    clip.kelvoPlan.envelope = envelope;
    // Progress from 0 on pass 2 to 1 on the last: the smart-reflected clip
    // reflects more of what later passes would see again.
    const float progress = passes > 2 ? float(p - 2) / float(passes - 2) : 1.0f;
    // With 8 passes the reflect base is 0 on passes 1 and 2, 0.1875 on pass 5 and 0.375 on pass 8,
    // where adding 0.5 just reaches the 0.875 cap of the clip law. The max handles pass 1, whose
    // progress would be negative. A reflect factor of 1 turns the reflect law into a hard clip.
    splitX16(pair, clipLevels, p, 8192.0f, 0.375f * std::max(progress, 0.0f), 1.0f, p, passes, mask,
             multipathPasses, false);
  }
  return true;
}

}  // namespace quillon
