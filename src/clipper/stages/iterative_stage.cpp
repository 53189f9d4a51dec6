/*
 * Clips a stereo frame band by band and joins the bands again. run transforms the input;
 * bandSection derives the full, low and mid bands from it, highSection cuts, repairs and clips the
 * high band, and recombine followed by clipBassChannel builds the output. The steps hand their
 * data on through the named pairs of each lane, frames cut from one store, and several pairs serve
 * as scratch once their first content is used up, so the steps cannot be reordered freely. prepare
 * comes first in a block because it points the filters, the kernel and the limiter at the current
 * settings and buffers.
 */
#include "clipper/stages/iterative_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/spectrum_layout.h"
#include "clipper/engine/clip_kernels.h"
#include "clipper/engine/core_a.h"
#include "clipper/engine/envelope_clip.h"
#include "clipper/engine/peak_relative.h"
#include "clipper/stages/band_clip.h"
#include "clipper/stages/clip_stage_runner.h"
#include "dsp/fft.h"
#include "dsp/vfp_rows.h"
#include "dynamics/numeric.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

constexpr float kScale = 32768.0f;  // full scale
constexpr int32_t kFftRoom = 2 * 4 * IterativeClipStage::kMaxN + 64;

float sumOfSquares(const float* x, int32_t n) {
  float s = 0.0f;
  s = sumOfSquaresInOrder(s, x, n);
  return s;
}

// A bin of f Hz rounded to the nearest bin, held to n/2 and raised to a
// multiple of 8.
int32_t bin8(int32_t n, float rate, float f) {
  // With n = 4,096 at 48 kHz, 1,000 Hz gives 85.83, so bin 85, raised to 88; 3,000 Hz gives bin
  // 256, which is a multiple of 8 already.
  const int32_t b = std::min(truncSatI32(float(n) * f / rate + 0.5f), n / 2);
  return std::min((b + 7) / 8 * 8, n / 2);
}

}  // namespace

void bindIterativeStage(IterativeStageSettings& s, const ClipEngineParams& p) {
  s.preClip = p.preBassOn;  // "Pre-bass clipper"
  s.preClipSquared = p.shapeSquared;
  s.preClipPasses = p.preBassStrictness;
  s.preClipFrom = p.preBassFrom;
  s.preClipTo = p.preBassTo;
  s.preClipLevel = p.preBassClip;
  s.postClip = p.postBassOn;  // "Post-bass clipper"
  s.postClipPasses = p.postBassStrictness;
  s.postClipFrom = p.postBassFrom;
  s.postClipTo = p.postBassTo;
  s.postClipLevel = p.postBassClip;
  s.clipperMode = p.clipperMode;
  s.cpuLimitLevel = p.cpuLimitLevel;
  s.mainPasses = p.strictnessValues[0];  // "Bass clipping strictness"
  s.levelPasses = p.midsStrictness;      // "Mids clipping strictness"
  s.levelB = p.highsClip;
  s.F1 = p.bassClipFrom;
  s.F2 = p.bassClipTo;
  s.splitLow = p.highsBand[0];
  s.splitHigh = p.highsBand[1];
  // An unset mids level (0) would silence the mid band: full scale then.
  s.adaptiveCeiling = p.midsClip > 0.0f ? p.midsClip : 1.0f;
  // repairPasses divides a clip level by this value, so zero or less becomes 1, which leaves the
  // level as it is.
  s.divisor2 = p.hardSpikeValues[0] > 0.0f ? p.hardSpikeValues[0] : 1.0f;
  s.repairCount = p.oldGapMode;
  s.base1 = p.bandFrequencies[0];
  s.slope1 = p.bandFrequencies[1];
  s.base2 = p.bandFrequencies[2];
  s.slope2 = p.bandFrequencies[3];
  s.spread = p.bandOffset;
  s.repairGain = p.highsPriorityRatio;  // "Highest vs lowest highs priority"
  s.exponentSwitch = p.curveFlags[0];
  s.shaping = p.curveFlags[1];
  s.gainExponent = p.curveShape;
  s.edgeSelector = truncSatI32(p.curveValue);
  s.bandAccumulation = p.methodFlag;
  s.hardX16 = p.oversampledHighs;  // "Oversampled highs clipping"
  s.bassCurve = p.strictnessValues[1];
  s.bassMode = p.bassFlag;
  s.bassScale1 = p.bassKiller[0];
  s.bassLevel1 = p.bassKiller[1];
  s.bassEdge1 = p.bassKiller[2];
  s.bassScale2 = p.bassKiller[3];
  s.bassLevel2 = p.bassKiller[4];
  s.bassEdge2 = p.bassKiller[5];
  s.combinerGain = p.bassKillerExtra[0];
  s.lowFrequency = p.allowedHighsDistortion[1];
  s.lowFrequencyOffset = p.allowedHighsDistortion[0];
  // A limit of 15,000 counts as a cut-off; 0 and 99,999 do not, and repairPasses then works with
  // 16,000 Hz. bandwidth is copied in any case and means something only with this flag set.
  s.customBandwidth = (p.limitFrequency > 0 && p.limitFrequency < 99999) ? 1 : 0;
  s.bandwidth = p.limitFrequency;
}

IterativeClipStage::IterativeClipStage() {
  // Per lane: the pairs, the kernel's frames, power and key rows, residue,
  // gain scratch, ones, three limiter rows; then the FFT work areas and the
  // mid and mono buffers.
  constexpr int32_t kLaneFrames = kPairs + 14;
  // The 14 frames beyond the pairs are the six from split to ones, the five kernel rows and the
  // three limiter rows. Another frame() call below needs this count raised, or mono_ would run
  // past the end of the store.
  store_.assign(size_t(2) * (kLaneFrames * kRoom + kFftRoom) + 2 * kRoom);
  float* base = store_.data();
  for (int32_t c = 0; c < 2; ++c) {
    Lane& l = lanes_[c];
    auto frame = [&] {
      float* f = base;
      base += kRoom;
      return f;
    };
    for (float*& p : l.pairs) p = frame();
    l.split = frame();
    l.residue = frame();
    l.power = frame();
    l.key = frame();
    l.gainScratch = frame();
    l.ones = frame();
    // This row stands in wherever a flat envelope or window is wanted, so nothing may write to it.
    std::fill(l.ones, l.ones + kRoom, 1.0f);
    l.kM = frame();
    l.kH = frame();
    l.kLP = frame();
    l.kA = frame();
    l.kB = frame();
    for (float*& w : l.limiterWork) w = frame();
    l.fft = base;
    base += kFftRoom;
    l.history = std::make_unique<EngineHistory>();
    // Cleared once here and not in prepare, so the kernel's history lasts from block to block.
    std::memset(l.history.get(), 0, sizeof(EngineHistory));
  }
  mid_ = base;
  mono_ = base + kRoom;
}

bool IterativeClipStage::ready(int32_t order) { return clip::CoreA::ready(order); }

// A spectrum takes n + 2 floats, bins 0 to n/2 as real and imaginary parts, so a frame transformed
// in place needs two floats beyond its samples.
void IterativeClipStage::forward(Lane& l, const float* x, float* spectrum) const {
  forwardUnpacked(l.filters.setup, x, spectrum, l.fft);
}

// Works in place and divides by n, so that a transform there and back keeps the level.
void IterativeClipStage::backward(Lane& l, float* spectrum) const {
  inverseUnpacked(l.filters.setup, spectrum, spectrum, l.fft, 1.0f / float(n_));
}

// Called for every block that run accepts. The contexts are rebuilt from the settings, while the
// kernel's state and history, the segments, the gains and the adaptive values are left alone and
// carry over.
void IterativeClipStage::prepare(int32_t order, float rate) {
  order_ = order;
  n_ = 1 << order;
  rate_ = rate;
  const uint8_t fast = vectorCopyEnabled.load(std::memory_order_relaxed);
  const IterativeStageSettings& s = settings;
  for (int32_t c = 0; c < 2; ++c) {
    Lane& l = lanes_[c];
    const IterativeLaneInputs& in = lanes[c];
    l.filters.setup = fftSetupTable[order];
    l.filters.fftWork = l.fft;
    l.filters.rate = rate;
    l.filters.splitSpectrum = l.split;
    l.geometry = l.filters.geometry();
    // Starts from a default object so that no field of the last block's pass survives.
    l.pass = clip::PassClip{};
    l.pass.N = n_;
    l.pass.hi = in.hi;
    l.pass.lo = in.lo;
    l.pass.fast = fast;
    l.pass.residue = l.residue;
    // The engines' filtered clip: with "Limit instead of clip" the stage's
    // clips follow the block's first pass, so the gain limiter takes them.
    l.pass.gainLimiterOn = in.limiterOn;
    l.pass.firstPass = 1;
    l.limiterSettings = in.limiter;
    // The limiter's counter starts over with the block; nothing else in its state is touched here.
    l.limiterState.counter = 0;
    l.pass.limiter.state = &l.limiterState;
    l.pass.limiter.settings = &l.limiterSettings;
    l.pass.limiter.work = {l.limiterWork[0], l.limiterWork[1], l.limiterWork[2]};
    l.pass.limiter.hop = n_ / 2;
    l.pass.limiter.rate = rate;
    const float* env = in.envelope ? in.envelope : l.ones;
    clip::MainKernelContext& k = l.kernel;
    k.filters = l.filters;
    k.order = order;
    // A negative frameOverlap stands for half the frame. With n = 1,024, -1 gives 512 and no long
    // overlap, 768 counts as long, and 2,000 is held to 1,024.
    k.overlap = frameOverlap < 0 ? n_ / 2 : std::min(frameOverlap, n_);
    k.longOverlap = k.overlap > n_ / 2 ? 1 : 0;
    k.E = env;
    k.Wo = k.Ws = k.Wa = l.ones;
    k.fast = fast;
    k.history = l.history.get();
    k.handshake = clip::KernelHandshake{};
    // The lane's own parameters go in first and the stage's shared settings after them, so the
    // shared ones win where both exist.
    k.params = in.kernel;
    k.params.clipperMode = s.clipperMode;
    k.params.F1 = s.F1;
    k.params.F2 = s.F2;
    k.params.hi = in.hi;
    k.params.lo = in.lo;
    k.params.cpuLimitLevel = s.cpuLimitLevel;
    // The kernel works directly on the pairs, so bandSection finds the full band, the low band and
    // the pass envelope there without a copy.
    k.W = l.pairs[kFullBand];
    k.C = l.pairs[kLowBand];
    k.M = l.kM;
    k.H = l.kH;
    k.LP = l.kLP;
    k.A = l.kA;
    k.B = l.kB;
    k.G = l.pairs[kPassEnvelope];
    k.limitSpectrum = l.pairs[kLimit];
    // The limit spectra are copied: the spectral steps read them four
    // floats at a time past the last bin.
    if (in.limitSpectrum != nullptr) {
      std::memcpy(l.pairs[kLimit], in.limitSpectrum, sizeof(float) * (n_ + 2));
      std::fill(l.pairs[kLimit] + n_ + 2, l.pairs[kLimit] + n_ + 8, 0.0f);
    }
    l.refinement.magnitudes = l.gainScratch;
    l.refinement.flags = nullptr;
  }
  // One missing limit spectrum switches the spectral steps off for both channels, because the
  // runner takes them as a pair.
  kernelsReady_ = lanes[0].limitSpectrum != nullptr && lanes[1].limitSpectrum != nullptr;
}

void IterativeClipStage::bandClip(ClipStageRunner& r, int32_t pair, float level, bool byte,
                                  const float* edge, const float* levels) {
  float* p[2] = {lanes_[0].pairs[pair], lanes_[1].pairs[pair]};
  r.splitHardX4(p, edge, levels, level, byte);
}

// The usual form, with the runner's own envelope and levels. The full band's closing clip passes
// mid_ and mono_ instead.
void IterativeClipStage::bandClip(ClipStageRunner& r, int32_t pair, float level, bool byte) {
  bandClip(r, pair, level, byte, r.bandClip.envelope, r.bandClip.levels);
}

// Does nothing unless both channels have a limit spectrum, so callers need not check.
void IterativeClipStage::correct(ClipStageRunner& r, int32_t pair, uint8_t keepDc) {
  if (!kernelsReady_) return;
  float* p[2] = {lanes_[0].pairs[pair], lanes_[1].pairs[pair]};
  float* limits[2] = {lanes_[0].pairs[kLimit], lanes_[1].pairs[kLimit]};
  r.splitSpectralStep(p, limits, nullptr, n_, keepDc);
}

// Expects three states of the same frame: its spectrum before the clip in kScratch1, the clipped
// frame in the pair, and in kScratch2 a copy clipped at the level over a divisor. kScratch1 and
// kScratch2 must therefore be filled before the pair is clipped.
void IterativeClipStage::blendClipped(int32_t pair, const float* estimate, bool alt) {
  for (int32_t c = 0; c < 2; ++c) {
    Lane& l = lanes_[c];
    clip::SpectralGainContext sc{l.filters.setup, l.fft, rate_, l.gainScratch};
    clip::computeSpectralGains(sc, l.gains, l.pairs[kScratch1], l.pairs[pair], l.pairs[kScratch2],
                               estimate[c], alt);
  }
}

// Carries out one channel of a posted job. Values that are not arguments, drive_ and bassCurve_,
// come from the members, so they have to be set before the job is posted. False means that the
// code or the channel is not one handled here.
bool IterativeClipStage::runChannelJob(int32_t code, int32_t channel) {
  if (channel < 0 || channel > 1) return false;
  Lane& l = lanes_[channel];
  if (code == ClipStageRunner::kKernelMain) {
    clip::clipKernelMain(l.kernel, l.kernelState, l.pairs[kSpectrum], drive_);
    return true;
  }
  if (code == ClipStageRunner::kBassChannel) {
    // kCarry holds the joined bands from recombine and receives the channel's output. kAnalysis4
    // and kAnalysis3 are the bass of what the high and the mid band add (X and Y), kAnalysis1 and
    // kAnalysis2 the highs of the two high-band differences (Z and W).
    clipBassChannel(channel, l.pairs[kSpectrum], l.pairs[kCarry], l.pairs[kAnalysis4],
                    l.pairs[kAnalysis3], bassCurve_, l.pairs[kAnalysis1], l.pairs[kAnalysis2]);
    return true;
  }
  return false;
}

void IterativeClipStage::run(ClipStageRunner& r, float* const* working, uint8_t stageByte) {
  const int32_t order = r.clip.order();
  const float rate = r.clip.baseRate();
  // The checks come before prepare, which indexes the transform table by order. Writing the rate
  // test as a negation rejects NaN too. A rejected block leaves the working blocks as they were.
  if (working == nullptr || working[0] == nullptr || working[1] == nullptr || !ready(order) ||
      !(rate > 0.0f) || r.clip.frameLength() != (1 << order))
    return;
  prepare(order, rate);
  const IterativeStageSettings& s = settings;
  const int32_t n = n_;
  // 1. Saved input, 2. band pre-clip.
  if (s.differenceOutput)
    for (int32_t c = 0; c < 2; ++c) std::memcpy(lanes_[c].pairs[kSaved], working[c], 4 * n);
  // Changes the working blocks before their spectra are taken, so the bands are all cut from the
  // pre-clipped input. The saved copy is older and still holds the unclipped one.
  if (s.preClip) {
    float* band[2] = {lanes_[0].pairs[kAnalysis4], lanes_[1].pairs[kAnalysis4]};
    r.clipBandPair(working, band, s.preClipPasses, s.preClipSquared != 0, s.preClipFrom,
                   s.preClipTo, s.preClipLevel);
  }
  // 3. The input spectra; the kernel's offset of the bass band's top.
  drive_ = clip::mainKernelOffset(order);
  // The mid and the high band are both cut from these spectra; once the high band is out,
  // repairPasses may reuse the pair for its sum.
  for (int32_t c = 0; c < 2; ++c) forward(lanes_[c], working[c], lanes_[c].pairs[kSpectrum]);
  // recombine adds the band pairs whether or not the kernel ran, which is why the other branch has
  // to clear them.
  const bool bands = s.driveClip && kernelsReady_;
  if (bands) {
    bandSection(r);
  } else {
    // The band pairs hold nothing of this block.
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t pair : {kFullBand, kLowBand, kMidBand})
        std::fill(lanes_[c].pairs[pair], lanes_[c].pairs[pair] + n + 2, 0.0f);
  }
  // The bands get back into the working blocks through this step alone. With it off, those blocks
  // keep the input, pre-clipped if that was on, and the results stay in the lanes' pairs.
  if (s.highBand) highSection(r, working, stageByte);
}

// Turns the input spectra into clipped full, low and mid bands. The full and low bands alternate
// clipping with a spectral step and end on a clip; the mid band comes later, because its level may
// depend on how much room the finished full band leaves.
void IterativeClipStage::bandSection(ClipStageRunner& r) {
  const IterativeStageSettings& s = settings;
  const int32_t n = n_;
  const bool engineClip = r.bandClip.engineClip != 0;
  const uint8_t keepDc = r.bandClip.invertedCorrection ? 0 : 1;
  const float* env = r.bandClip.envelope;
  const float* levels = r.bandClip.levels;
  const float d = drive_;
  // 4. The main clip kernel of each channel (channel 1 as job 48).
  r.job.code = ClipStageRunner::kKernelMain;
  r.job.kernelDrive = d;
  // Both channels have to be finished before the next step, which averages their pass envelopes. A
  // worker is used just when threading is on and there are records to post to.
  postChannelJob(r.records, 2, r.threaded != 0 && r.records != nullptr, kJobFinalClipperPart, &r);
  // 5. The mid envelope and its edge-blended mono copy.
  const float* g0 = lanes_[0].pairs[kPassEnvelope];
  const float* g1 = lanes_[1].pairs[kPassEnvelope];
  for (int32_t i = 0; i < n; ++i) mid_[i] = (g0[i] + g1[i]) * 0.5f;
  // Here the copy gets the edge mix that HalfSeams::halfLevels gives the levels, with the same
  // lengths as HalfSeams::sizes, edgeBlend playing the part of the long overlap.
  if (!engineClip) {
    std::memcpy(mono_, mid_, 4 * n);
    int32_t L, M;
    if (order_ <= 9) {
      L = s.edgeBlend ? 32 : 16;
      M = s.edgeBlend ? 16 : 4;
    } else if (order_ == 10) {
      L = s.edgeBlend ? 48 : 24;
      M = s.edgeBlend ? 24 : 6;
    } else {
      L = s.edgeBlend ? 64 : 32;
      M = s.edgeBlend ? 32 : 8;
    }
    if (blendKey_[0] != L || blendKey_[1] != M) {
      blendKey_[0] = L;
      blendKey_[1] = M;
      for (int32_t k = 0; k < L; ++k) {
        // At order 10 without edgeBlend, L = 24 and M = 6: the weight is 1 up to k = 6 and 0.5 at
        // k = 15.
        const float x = std::clamp(float(k - M) / float(L - M), 0.0f, 1.0f);
        // In double: its cos gives the same bits on every target.
        blend_[k] = float(0.5 * (1.0 + std::cos(3.14159265358979323846 * double(x))));
      }
    }
    // Sample 0 takes the value at n/2 and sample n - 1 the one at n/2 - 1, fading back to the
    // frame's own values over L samples.
    for (int32_t k = 0; k < L && k < n / 2; ++k) {
      const float w = blend_[k];
      mono_[k] = w * mono_[n / 2 + k] + (1.0f - w) * mono_[k];
      mono_[n - 1 - k] = w * mono_[n / 2 - 1 - k] + (1.0f - w) * mono_[n - 1 - k];
    }
  }
  // 6. Saved copy, 7. main loop.
  if (s.fullBandSave)
    for (int32_t c = 0; c < 2; ++c)
      std::memcpy(lanes_[c].pairs[kSavedCopy], lanes_[c].pairs[kFullBand], 4 * n);
  const int32_t N1 = s.mainPasses;
  // kWork and kMidBand can be lent out here because both are filled anew later: the mid band in
  // step 12, the high band in highSection. The copy in kPassCopy must date from before the clip.
  auto restore = [&] {
    for (Lane& l : lanes_) {
      clip::PeakRelativeFrame f{l.filters.setup, l.fft, lanes[&l - lanes_].envelope, 1.0f};
      clip::restoreLouderBins(f, l.pairs[kFullBand], l.pairs[kPassCopy], l.pairs[kWork],
                              l.pairs[kMidBand]);
    }
  };
  for (int32_t it = 0; it < N1; ++it) {
    // Runs from 0 to 1 over the loop; five passes give 0, 0.25, 0.5, 0.75 and 1. The max keeps a
    // single pass at 0 instead of dividing zero by zero.
    const float p = float(it) / float(std::max(N1 - 1, 1));
    if (s.passCopy)
      for (Lane& l : lanes_) std::memcpy(l.pairs[kPassCopy], l.pairs[kFullBand], 4 * n);
    if (engineClip) {
      // Lowers the second level late in the loop. With five passes it is full scale for the first
      // three, then 0.95 and 0.9 of it; with up to three passes it stays at full scale.
      const float ramp = std::max(float(it - 2) / float(std::max(N1 - 3, 1)), 0.0f);
      for (Lane& l : lanes_)
        clip::limitStep(l.pass, l.pairs[kFullBand], mid_, it + 1, kScale,
                        kScale * (1.0f - 0.1f * ramp), p, 1, 0);
    } else {
      float* pair[2] = {lanes_[0].pairs[kFullBand], lanes_[1].pairs[kFullBand]};
      r.splitX4(pair, mid_, mono_, kScale, p, 1.0f, it + 1, false);
    }
    if (s.passCopy) restore();
    correct(r, kFullBand, keepDc);
  }
  // 8. The full band's closing clip.
  if (s.passCopy)
    for (Lane& l : lanes_) std::memcpy(l.pairs[kPassCopy], l.pairs[kFullBand], 4 * n);
  // The loop ends on a spectral step, which can lift samples over the limit again, so another clip
  // has to follow it.
  bandClip(r, kFullBand, kScale, engineClip, mid_, mono_);
  if (s.passCopy) restore();
  // 9. Band split of the full band.
  for (Lane& l : lanes_) {
    float* full = l.pairs[kFullBand];
    if (s.clipperMode != 1) {
      const float e = s.altEdgeOn ? std::max(s.F2, s.altEdge) : std::max(s.F2, 0.0f);
      clip::lowpassFrameInPlace(l.filters, full, e, e + 100.0f);
    }
    if (s.fullBandSave) {
      float* pc = l.pairs[kPassCopy];
      clip::lowpassFrame(l.filters, full, pc, s.F1, s.F2);
      clip::moveHighBand(l.filters, l.pairs[kSavedCopy], pc, s.F1, s.F2);
      forward(l, full, full);
      forward(l, pc, pc);
      // The stronger version of a bin wins: the loop's result or pc, which mixes that result with
      // the copy saved before the loop. Real and imaginary parts move together to keep the phase,
      // and on a tie the loop's bin stays.
      for (int32_t b = 0; b <= n / 2; ++b) {
        const float pp = pc[2 * b] * pc[2 * b] + pc[2 * b + 1] * pc[2 * b + 1];
        const float pf = full[2 * b] * full[2 * b] + full[2 * b + 1] * full[2 * b + 1];
        if (pp > pf) {
          full[2 * b] = pc[2 * b];
          full[2 * b + 1] = pc[2 * b + 1];
        }
      }
      backward(l, full);
    }
    clip::moveHighBand(l.filters, full, l.pairs[kLowBand], std::max(s.F1 - 50.0f, 0.0f), s.F1);
  }
  // 10. Low-band loop.
  const float lA = s.levelA * kScale;
  if (N1 > 0) {
    // mainPasses counts just up to 2 here: one pass for 1, two for anything higher, none for 0.
    for (int32_t it = 0; it < std::min(N1, 2); ++it) {
      if (engineClip) {
        for (Lane& l : lanes_)
          clip::limitStep(l.pass, l.pairs[kLowBand], env, it + 1, lA, lA, float(it), 1, 0);
      } else {
        float* pair[2] = {lanes_[0].pairs[kLowBand], lanes_[1].pairs[kLowBand]};
        r.splitX4(pair, env, levels, lA, float(it), 1.0f, it + 1, false);
      }
      correct(r, kLowBand, keepDc);
    }
  }
  bandClip(r, kLowBand, lA, engineClip);
  // 11. Recombination and the clean split at F1 .. F2.
  for (Lane& l : lanes_) {
    float* full = l.pairs[kFullBand];
    float* low = l.pairs[kLowBand];
    // The sum of the two bands does not change. The full band first takes the whole low band, then
    // gives back the part above F1 .. F2, which is what remains in the low band.
    rowAdd(full, low, n);
    forward(l, low, low);
    clip::applyBandMask(l.geometry, low, s.F1, s.F2, -1.0f, -1.0f);
    backward(l, low);
    rowSubtract(full, low, n);
  }
  // 12. The mid band from the input spectrum.
  const bool mode0 = s.clipperMode == 0;
  {
    const float* spectra[2] = {lanes_[0].pairs[kSpectrum], lanes_[1].pairs[kSpectrum]};
    float* out[2] = {lanes_[0].pairs[kMidBand], lanes_[1].pairs[kMidBand]};
    // highSection starts the high band with the same pair of edges that ends the mid band here, so
    // the two meet over one range; change them together.
    bandPassPair(order_, rate_, spectra, out, d + 500.0f, 800.0f, mode0 ? s.splitHigh : 5000.0f,
                 mode0 ? s.splitHigh + 1000.0f : 6000.0f, lanes_[0].fft);
  }
  // 13. Adaptive estimate of the mid band's level.
  float p = s.adaptiveCeiling;
  // With adaptive off this still runs while a raised midGain is left, so that the gain can decay;
  // the level p is then not touched.
  if (s.adaptive || midGain[0] > 1.0f) {
    const int32_t k1 = bin8(n, rate_, 1000.0f), k2 = bin8(n, rate_, 3000.0f);
    float P = 0.0f, Smax = 0.0f, E = 0.0f;
    for (Lane& l : lanes_) {
      const float* full = l.pairs[kFullBand];
      float sum = 0.0f;
      for (int32_t i = 0; i < n; ++i) {
        P = std::max(P, std::fabs(full[i]));
        sum += std::fabs(full[i]);
      }
      Smax = std::max(Smax, sum);
    }
    const float* e0 = lanes[0].envelope;
    for (int32_t i = 0; i < n; ++i) E += e0 ? e0[i] : 1.0f;
    // The room the full band's peak leaves: a peak of 24,576 gives 0.25, a peak at or above full
    // scale gives 0.
    const float f0 = std::clamp(1.0f - P / kScale, 0.0f, 1.0f);
    // Full scale less the mean magnitude of the louder channel, taken relative to the envelope. A
    // missing envelope counts as ones, so E is then n. A mean of 8,192 leaves a level of 24,576.
    const float level = kScale - Smax / E;
    // The sums start at 1, not 0, so that the quotients below stay defined for silent bands.
    float M = 1.0f, C = 1.0f, Cx = 1.0f, B = 1.0f, Bx = 1.0f;
    const bool fast = vectorCopyEnabled.load(std::memory_order_relaxed) != 0;
    for (int32_t c = 0; c < 2; ++c) {
      Lane& l = lanes_[c];
      const float* ce = lanes[c].envelope;
      float* a4 = l.pairs[kAnalysis4];
      // Measures the mids twice: clipped alone into kAdaptiveCopy, and clipped together with the
      // full band in a4. The mid band itself must stay unclipped, because its spectrum is the
      // reference.
      for (int32_t i = 0; i < n; ++i) a4[i] = l.pairs[kMidBand][i] + l.pairs[kFullBand][i];
      clip::clampCopyStep(l.pass, l.pairs[kMidBand], l.pairs[kAdaptiveCopy], ce, level);
      clip::clampStep(l.pass, a4, ce, 0, level);
      forward(l, l.pairs[kMidBand], l.pairs[kWork]);
      forward(l, l.pairs[kAdaptiveCopy], l.pairs[kAnalysis2]);
      forward(l, a4, l.pairs[kAnalysis1]);
      (fast ? clip::sumBandMagnitudesX4 : clip::sumBandMagnitudes)(
          k1, k2, l.pairs[kWork], l.pairs[kAnalysis2], l.pairs[kAnalysis1], M, C, B, Cx, Bx);
    }
    const float q = std::max(1.0f - B / M, 0.0f);
    float c1 = 1.0f, c2 = 1.0f, c3 = 1.0f;
    // If q is 0, or both bins are held to the same value, the three factors stay at 1 and lower
    // nothing.
    if (q > 0.0f && k2 > k1) {
      const float t = (std::max(1.0f - C / M, 0.0f) / q) * (Bx / Cx);
      // A larger t lowers the three factors at different speeds: t = 3 gives c1 = 0.4, c2 = 0.8
      // and c3 = 1, and t = 9 gives 0, 0.5 and 0.5.
      c1 = std::clamp(1.0f + 0.4f * (1.5f - t), 0.0f, 1.0f);
      c2 = std::clamp(1.0f + 0.4f * (2.5f - t), 0.5f, 1.0f);
      c3 = std::min(1.0f + (6.0f - t) / 6.0f, 1.0f);
    }
    const float g = midGain[0];
    // Shrinks the part of the gain above 1: with c1 = 0.4 a gain of 1.5 becomes 1.2, and with c1 =
    // 0 it is back at 1 at once.
    midGain[0] = midGain[1] = 1.0f + c1 * (g - 1.0f);
    // The level uses the c2 stored by the previous run of this estimate and the c3 of this one;
    // the new c2 waits for the next.
    const float v = adaptiveLevel;
    adaptiveLevel = c2;
    if (s.adaptive)
      p = std::clamp(std::max(std::max(v, 0.5f), c3) * s.adaptiveCeiling, f0, s.adaptiveCeiling);
  }
  // 14. The low band's mids join the mid band; the final level loop.
  for (Lane& l : lanes_)
    clip::moveHighBand(l.filters, l.pairs[kLowBand], l.pairs[kMidBand], 400.0f - d, d + 500.0f);
  if (s.levelPasses > 0) {
    const float lp = p * kScale;
    if (s.precision[0] && s.precision[1] && s.precision[2]) {
      float estimate[2];
      for (int32_t c = 0; c < 2; ++c) {
        Lane& l = lanes_[c];
        forward(l, l.pairs[kMidBand], l.pairs[kScratch1]);
        clip::SpectralGainContext sc{l.filters.setup, l.fft, rate_, l.gainScratch};
        estimate[c] = clip::estimateSpectralLevel(sc, l.gains, l.pairs[kScratch1], true);
        // Copied before the mid band is clipped, since the second clip at lp / divisor1 has to
        // start from the same frame.
        std::memcpy(l.pairs[kScratch2], l.pairs[kMidBand], 4 * n);
      }
      bandClip(r, kMidBand, lp, engineClip);
      bandClip(r, kScratch2, lp / s.divisor1, engineClip);
      blendClipped(kMidBand, estimate, true);
    }
    bandClip(r, kMidBand, lp, engineClip);
    bandClip(r, kMidBand, lp, engineClip);
    // One level pass means just the two clips above; three add two rounds of spectral step and
    // clip. The order within a round makes the loop end on a clip.
    for (int32_t k = 1; k < s.levelPasses; ++k) {
      correct(r, kMidBand, 1);
      bandClip(r, kMidBand, lp, engineClip);
    }
  }
}

// Needs the input spectra in kSpectrum and the three band pairs, filled or cleared. kWork carries
// the high band from the first step until clipBassChannel takes it, and the finished frames go
// back into the working blocks.
void IterativeClipStage::highSection(ClipStageRunner& r, float* const* working, uint8_t stageByte) {
  const IterativeStageSettings& s = settings;
  const int32_t n = n_;
  const bool mode0 = s.clipperMode == 0;
  // 1. The high band from the input spectrum, with the mid band's top.
  {
    const float* spectra[2] = {lanes_[0].pairs[kSpectrum], lanes_[1].pairs[kSpectrum]};
    float* out[2] = {lanes_[0].pairs[kWork], lanes_[1].pairs[kWork]};
    bandPassPair(order_, rate_, spectra, out, mode0 ? s.splitHigh : 5000.0f,
                 mode0 ? s.splitHigh + 1000.0f : 6000.0f, -1.0f, -1.0f, lanes_[0].fft);
  }
  for (Lane& l : lanes_) {
    if (mode0)
      clip::moveHighBandShaped(l.filters, l.pairs[kMidBand], l.pairs[kWork], s.splitLow,
                               s.splitHigh);
    else
      clip::moveHighBand(l.filters, l.pairs[kMidBand], l.pairs[kWork], 3600.0f, 5000.0f);
  }
  // 2. Spectral repair. Repair counts other than 2 take the one-channel
  // repair (channel 1 as job 128) with or without a worker, so that the
  // thread count never changes the result.
  if (s.repairCount != 0) {
    if (s.repairCount != 2) {
      // The runner's repair does not see this stage's settings, so it gets copies of them, with
      // the lanes' buffers as its pairs. The residue is per channel, so two jobs never share one.
      SpectralRepairSettings& rs = r.repair;
      rs.clipStrength = s.cpuLimitLevel;
      rs.repairCount = s.repairCount;
      rs.base1 = s.base1;
      rs.slope1 = s.slope1;
      rs.base2 = s.base2;
      rs.slope2 = s.slope2;
      rs.spread = s.spread;
      rs.repairGain = s.repairGain;
      rs.levelFraction = s.levelB;
      rs.envelope = r.bandClip.envelope;
      for (int32_t c = 0; c < 2; ++c) {
        r.spectrumPairA[c] = lanes_[c].pairs[kWork];
        r.repairSpectra[c] = lanes_[c].pairs[kRepair];
        r.bandEngines[c].hi = lanes[c].hi;
        r.bandEngines[c].lo = lanes[c].lo;
        r.bandEngines[c].residue = lanes_[c].residue;
      }
      r.postSpectralRepair(stageByte != 0);
    } else {
      repairPasses(r, stageByte);
    }
  }
  // 3. Post-repair clip with the spectral limit of the high band.
  const float reduce = stageByte ? 0.95f : 1.0f;
  // A set stageByte lowers the level by 5 percent: levelB = 0.8 gives 26,214 without it and 24,904
  // with it. repairPasses applies the same factor.
  const float lB = s.levelB * kScale * reduce;
  const bool strong = s.cpuLimitLevel > 3;
  bandClip(r, kWork, lB, strong);
  for (int32_t c = 0; c < 2; ++c) {
    Lane& l = lanes_[c];
    float* w = l.pairs[kWork];
    forward(l, w, w);
    if (kernelsReady_) {
      clip::RefineContext rc;
      rc.rate = rate_;
      rc.frameLength = n;
      rc.fast = vectorCopyEnabled.load(std::memory_order_relaxed);
      const float* limit = l.pairs[kLimit];
      if (s.clipperMode != 1) {
        float* a1 = l.pairs[kAnalysis1];
        // The mask goes onto a copy so that the lane's own limit spectrum stays whole. The n + 8
        // floats include the zeros that prepare put behind the last bin.
        std::memcpy(a1, l.pairs[kLimit], sizeof(float) * (n + 8));
        clip::applyShapedRiseMask(l.geometry, a1, s.splitLow, s.splitHigh);
        limit = a1;
      }
      clip::limitSpectrumRefined(rc, l.refinement, w, limit, nullptr, 1.0f, 0.0f, n, 1);
    }
    if (s.clipperMode == 1) {
      const int32_t ka = std::clamp(truncSatI32(float(n) * (drive_ + 500.0f) / rate_), 0, n / 2);
      const int32_t kb = std::clamp(truncSatI32(float(n) * 1000.0f / rate_), 0, n / 2);
      for (int32_t b = 0; b < ka; ++b) w[2 * b] = w[2 * b + 1] = 0.0f;
      // A linear rise from 0 at ka: with ka = 40 and kb = 85, bin 40 gets 0 and bin 84 gets 44/46.
      // If ka is not below kb there is no ramp, just the cut below ka.
      for (int32_t b = ka; b < kb; ++b) {
        const float g = float(b - ka) / float(kb - ka + 1);
        w[2 * b] *= g;
        w[2 * b + 1] *= g;
      }
    }
    backward(l, w);
  }
  // Limiting the spectrum changes the waveform and can raise its peaks, so the band is clipped
  // again at the same level.
  bandClip(r, kWork, lB, strong);
  // 4. Recombination.
  recombine(r, working);
  // 5. Bass step of each channel (channel 1 as job 112).
  bassCurve_ = s.bassCurve;
  r.job.code = ClipStageRunner::kBassChannel;
  postChannelJob(r.records, 2, r.threaded != 0 && r.records != nullptr, kJobFinalClipperPart, &r);
  // Both channels have left their result in kCarry by now.
  for (int32_t c = 0; c < 2; ++c) std::memcpy(working[c], lanes_[c].pairs[kCarry], 4 * n);
  // 6. Band post-clip, 7. difference output.
  if (s.postClip) {
    // The low band has been used for the last time in this stage, so its pair can serve as the
    // work frame.
    float* band[2] = {lanes_[0].pairs[kLowBand], lanes_[1].pairs[kLowBand]};
    r.clipBandPair(working, band, s.postClipPasses, false, s.postClipFrom, s.postClipTo,
                   s.postClipLevel);
  }
  if (s.differenceOutput)
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t i = 0; i < n; ++i) working[c][i] -= lanes_[c].pairs[kSaved][i];
}

// Goes through the high band in overlapping steps. A pass clips the whole band at a raised level
// and mixes the result with the untouched spectrum in kRepair by the pass's edges lo and hi; the
// next pass starts from that mix.
void IterativeClipStage::repairPasses(ClipStageRunner& r, uint8_t stageByte) {
  const IterativeStageSettings& s = settings;
  const int32_t n = n_;
  const bool mode0 = s.clipperMode == 0;
  const float reduce = stageByte ? 0.95f : 1.0f;
  for (Lane& l : lanes_) forward(l, l.pairs[kWork], l.pairs[kRepair]);
  const bool few = s.cpuLimitLevel > 3;
  // Over five passes t falls through 1, 0.75, 0.5, 0.25 and 0, over three through 1, 2/3 and 1/3,
  // and moves the edges and the boost with it. Mode 0 puts one more pass in front, j = -1, with
  // fixed edges at 14 and 15 kHz.
  const int32_t P = few ? 3 : 5;
  const float step = few ? 1.0f / 3.0f : 0.25f;
  const int32_t j0 = mode0 ? -1 : 0;
  const bool blend = s.precision[0] && s.precision[1];
  float estimate[2] = {0.0f, 0.0f};
  if (blend) {
    for (int32_t c = 0; c < 2; ++c) {
      Lane& l = lanes_[c];
      forward(l, l.pairs[kWork], l.pairs[kScratch1]);
      clip::SpectralGainContext sc{l.filters.setup, l.fft, rate_, l.gainScratch};
      estimate[c] = clip::estimateSpectralLevel(sc, l.gains, l.pairs[kScratch1], false);
    }
  }
  const float W = s.customBandwidth ? float(s.bandwidth) : 16000.0f;
  const bool byte = mode0 ? true : s.repairCount != 2;
  // The edges of the last pass and of the one before it; -1 means that there was none yet.
  float lo1 = -1.0f, hi1 = -1.0f, lo2 = -1.0f, hi2 = -1.0f;
  for (int32_t j = j0; j < P; ++j) {
    if (blend) {
      for (Lane& l : lanes_) {
        // Refreshed in each pass before its clip, unlike the estimate, which is taken once from
        // the band as it came in.
        forward(l, l.pairs[kWork], l.pairs[kScratch1]);
        std::memcpy(l.pairs[kScratch2], l.pairs[kWork], 4 * n);
      }
    }
    const float t = s.repairCount != 0 ? 1.0f - float(j) * step : 0.0f;
    float lo = s.base1 + s.spread + s.slope1 * t;
    float hi = s.base2 + s.spread + s.slope2 * t;
    float centre = -1.0f;
    const bool first = mode0 && j == -1;
    if (first) {
      lo = 14000.0f;
      hi = 15000.0f;
      centre = 14500.0f;
    } else if (mode0) {
      hi = gapPassUpperEdge(hi, j, s.edgeSelector, lo1, lo2);
    }
    float g;
    if (s.exponentSwitch) {
      // The boost fades as the pass centre nears the bandwidth. With W = 16,000, bases of 10,000
      // and 12,000 and no spread, a centre at 11,000 gives x = 1 and the full g0; one at 13,500
      // gives x = 0.5, which an exponent of 2 turns into a quarter of g0.
      const float g0 = s.repairGain * t * float(std::pow(1.1, double(s.gainExponent)));
      const float m = centre > 0.0f ? centre : (lo + hi) * 0.5f;
      // A centre above the bandwidth would raise a negative base to a
      // fractional power (NaN): such a pass gets no boost.
      const float x = (W - m) / (W - (s.base1 + s.base2) * 0.5f - s.spread);
      g = 1.0f + g0 * float(std::pow(double(std::max(x, 0.0f)), double(s.gainExponent)));
    } else {
      g = first ? 1.0f + 0.5f * s.repairGain : 1.0f + s.repairGain * t;
    }
    float L = s.levelB;
    if (s.shaping) {
      // Pulls a level above 1 towards 1 as the pass centre goes from 10 to 13 kHz: L = 1.4 at a
      // centre of 11,500 gives x = 0.5 and 1.1. A level of 1 or less comes out unchanged.
      const float x = std::clamp(((lo + hi) * 0.5f - 10000.0f) / 3000.0f, 0.0f, 1.0f);
      L = std::min(L, 1.0f - (1.0f - x) * (1.0f - x) * (1.0f - L));
    }
    const float level = g * kScale * L * reduce;
    bandClip(r, kWork, level, byte);
    if (s.precision[0]) {
      if (s.precision[1]) {
        bandClip(r, kScratch2, level / s.divisor2, byte);
        blendClipped(kWork, estimate, false);
        bandClip(r, kWork, level, byte);
      }
      correct(r, kWork, 1);
      bandClip(r, kWork, level, byte);
    }
    if (s.bandAccumulation) {
      // The slices are held to the plain level, without the pass's boost g.
      const float cap = L * kScale * reduce;
      // The first pass starts the sum in kSpectrum, overwriting the input spectrum; later ones cut
      // their slice into kAnalysis1 and add it.
      if (j == j0) {
        for (Lane& l : lanes_)
          clip::bandpassFrame(l.filters, l.pairs[kWork], l.pairs[kSpectrum], lo, hi, lo2, hi2);
        bandClip(r, kSpectrum, cap, byte);
      } else {
        for (Lane& l : lanes_) {
          if (j == P - 1)
            clip::bandpassFrame(l.filters, l.pairs[kWork], l.pairs[kAnalysis1], 0.0f, 0.0f, lo2,
                                hi2);
          else
            clip::bandpassFrame(l.filters, l.pairs[kWork], l.pairs[kAnalysis1], lo, hi, lo2, hi2);
        }
        bandClip(r, kAnalysis1, cap, byte);
        for (Lane& l : lanes_) {
          // Clipping puts products above the slice, so it is band-limited with the last pass's
          // edges before it joins the sum.
          clip::lowpassFrameInPlace(l.filters, l.pairs[kAnalysis1], lo1, hi1);
          for (int32_t i = 0; i < n; ++i) l.pairs[kSpectrum][i] += l.pairs[kAnalysis1][i];
        }
      }
    }
    for (Lane& l : lanes_) {
      float* w = l.pairs[kWork];
      forward(l, w, w);
      clip::mixSpectra(n, rate_, l.pairs[kRepair], w, lo, hi);
      backward(l, w);
    }
    // The older pair has to be shifted first, or both would end up with the edges of this pass.
    lo2 = lo1;
    hi2 = hi1;
    lo1 = lo;
    hi1 = hi;
  }
  // The sum of the slices replaces the mix as the high band. Slices that were clipped one by one
  // can add up to more than the level, hence one more clip.
  if (s.bandAccumulation) {
    bandClip(r, kSpectrum, s.levelB * kScale * reduce, byte);
    for (Lane& l : lanes_) std::memcpy(l.pairs[kWork], l.pairs[kSpectrum], 4 * n);
  }
}

void IterativeClipStage::recombine(ClipStageRunner& r, float* const* working) {
  const IterativeStageSettings& s = settings;
  const int32_t n = n_;
  const bool strong = s.cpuLimitLevel > 3;
  const bool engineClip = r.bandClip.engineClip != 0;
  // 4.1 The lowest bass (below 100 .. 200 Hz) in the full band.
  for (Lane& l : lanes_) {
    float* full = l.pairs[kFullBand];
    float* low = l.pairs[kLowBand];
    // Again the sum of the two pairs stays as it was: the full band keeps what lies below 100 ..
    // 200 Hz of it and the low band takes the rest.
    rowAdd(low, full, n);
    clip::lowpassFrame(l.filters, low, full, 100.0f, 200.0f);
    rowSubtract(low, full, n);
  }
  // 4.2 High gain from the high band's share of the energy.
  float Eb = 1e-5f, Ew = 1e-5f;
  for (Lane& l : lanes_) {
    for (int32_t i = 0; i < n; ++i) {
      const float b = l.pairs[kFullBand][i] + l.pairs[kLowBand][i] + l.pairs[kMidBand][i];
      Eb += b * b;
    }
    Ew += sumOfSquares(l.pairs[kWork], n);
  }
  // A share of 0.1 or less gives u = 0 and brings the gain back to 1; 0.35 or more gives u = 1 and
  // keeps it. A share of 0.2 gives 0.4, so a gain of 1.5 becomes 1.2. The small starting values
  // avoid dividing by zero in silence.
  const float u = std::clamp(4.0f * (Ew / Eb - 0.1f), 0.0f, 1.0f);
  const float h = highGain[0];
  highGain[0] = highGain[1] = 1.0f + u * (h - 1.0f);
  // 4.3 - 4.7 What clipping each band adds to the others.
  for (Lane& l : lanes_) {
    float** q = l.pairs;
    for (int32_t i = 0; i < n; ++i) {
      // The sums are built so that, once clipped, two that differ by one band show what that band
      // adds. kAnalysis4 has the four bands, kAnalysis1 lacks the full band, kAnalysis6 the high
      // band and kAnalysis3 the mid band.
      q[kAnalysis4][i] = q[kFullBand][i] + q[kLowBand][i] + q[kMidBand][i] + q[kWork][i];
      q[kAnalysis1][i] = q[kLowBand][i] + q[kMidBand][i] + q[kWork][i];
    }
  }
  if (s.hardX16) {
    for (int32_t pair : {kAnalysis4, kAnalysis1}) {
      float* p[2] = {lanes_[0].pairs[pair], lanes_[1].pairs[pair]};
      r.splitHardX16(p, r.bandClip.envelope);
    }
  } else {
    bandClip(r, kAnalysis4, kScale, strong);
    bandClip(r, kAnalysis1, kScale, strong);
  }
  for (Lane& l : lanes_) {
    float** q = l.pairs;
    for (int32_t i = 0; i < n; ++i) {
      q[kAnalysis6][i] = q[kFullBand][i] + q[kLowBand][i] + q[kMidBand][i];
      q[kAnalysis3][i] = q[kFullBand][i] + q[kLowBand][i] + q[kWork][i];
    }
  }
  bandClip(r, kAnalysis6, kScale, strong);
  bandClip(r, kAnalysis3, kScale, strong);
  for (Lane& l : lanes_) {
    float** q = l.pairs;
    for (int32_t i = 0; i < n; ++i) {
      // If a limit of 1 meets 0.9 from the other bands and 0.4 from the high band, the difference
      // is 1 - 0.9 = 0.1, the part of the high band that gets through. kAnalysis6 is refilled last
      // because the first line still reads its old content.
      q[kAnalysis2][i] = q[kAnalysis4][i] - q[kAnalysis6][i];
      q[kAnalysis3][i] = q[kAnalysis4][i] - q[kAnalysis3][i];
      q[kAnalysis6][i] = q[kMidBand][i] + q[kLowBand][i];
    }
  }
  bandClip(r, kAnalysis6, kScale, strong);
  for (Lane& l : lanes_) {
    float** q = l.pairs;
    // The same measure for the high band, this time with the full band out of the picture.
    for (int32_t i = 0; i < n; ++i) q[kAnalysis1][i] -= q[kAnalysis6][i];
    // 4.8 Their bass, 4.9 their highs.
    clip::lowpassFrame(l.filters, q[kAnalysis2], q[kAnalysis5], 125.0f, 275.0f);
    clip::lowpassFrame(l.filters, q[kAnalysis2], q[kAnalysis4], 200.0f, 250.0f);
    // Works in place, so the two lowpasses must have read kAnalysis2 first. kAnalysis4 could be
    // overwritten there because its clipped sum was last needed for the differences.
    clip::highpassFrameFixed(l.filters, q[kAnalysis2]);
    clip::highpassFrameFixed(l.filters, q[kAnalysis1]);
  }
  // 4.10 The bands back into the working blocks.
  for (int32_t c = 0; c < 2; ++c) {
    float** q = lanes_[c].pairs;
    // The high band is left out on purpose of this sum: it reaches the output through the target
    // frame of clipBassChannel.
    for (int32_t i = 0; i < n; ++i)
      working[c][i] = q[kFullBand][i] + q[kLowBand][i] + q[kMidBand][i];
  }
  r.splitHardX4(working, r.bandClip.envelope, r.bandClip.levels, s.levelA * kScale,
                strong || engineClip);
  for (int32_t c = 0; c < 2; ++c) std::memcpy(lanes_[c].pairs[kCarry], working[c], 4 * n);
}

// Shapes the bass difference X, brings the target to the segments' levels and lets the combiner
// build the channel's output in working. It touches just its own lane, so both channels can run at
// the same time.
void IterativeClipStage::clipBassChannel(int32_t c, float* spectrum, float* working, float* X,
                                         float* Y, int32_t K, const float* Z, float* W) {
  Lane& l = lanes_[c];
  const IterativeStageSettings& s = settings;
  const int32_t n = n_;
  const IterativeLaneInputs& in = lanes[c];
  const clip::FrameFilterContext& f = l.filters;
  clip::PeakRelativeFrame peak{f.setup, l.fft, in.envelope, 1.0f};
  if (s.bassMode) {
    // On this branch working is a scratch frame: it first gives the bass energy of the joined
    // bands, then holds the part of X below 200 Hz. The 1 under the roots keeps the quotients
    // defined in silence.
    clip::lowpassFrameInPlace(f, working, 200.0f, 250.0f);
    const float ew = std::sqrt(1.0f + sumOfSquares(working, n));
    const float ex = std::sqrt(1.0f + sumOfSquares(X, n));
    clip::lowpassFrame(f, X, working, 0.0f, 200.0f);
    const float el = std::sqrt(1.0f + sumOfSquares(working, n));
    const float ratio = ex / ew;
    const float b = std::min(el / std::max(ex - el, 1.0f), 1.0f);
    const float sh = 0.05f * (1.0f + b), sl = 0.1f * (1.0f + b);
    // Turns X down when it is strong against the bass. With ratio = 0.5 and b = 1, sh = 0.1 and sl
    // = 0.2, so the upper part gets a gain of 0.2 and the part below 200 Hz 0.4. A ratio under sh
    // or sl leaves that part at 1.
    const float gh = sh / std::max(ratio, sh), gl = sl / std::max(ratio, sl);
    for (int32_t i = 0; i < n; ++i) X[i] = (X[i] - working[i]) * gh + working[i] * gl;
  } else {
    clip::lowpassFrameInPlace(f, X, s.bassEdge1, 200.0f);
    clip::lowpassFrameInPlace(f, Y, s.bassEdge2, 200.0f);
    if (!(s.bassScale1 == 1.0f && s.bassScale2 == 1.0f)) {
      for (int32_t i = 0; i < n; ++i) {
        X[i] *= s.bassScale1;
        Y[i] *= s.bassScale2;
      }
    }
    // With neither scale above zero the two differences are not combined, and X goes on to the
    // combiner as scaled.
    if (!(s.bassScale1 <= 0.0f && s.bassScale2 <= 0.0f)) {
      if (!(s.bassLevel1 == 0.0f && s.bassLevel2 == 0.0f)) {
        const float L1 = s.bassLevel1 * kScale, L2 = s.bassLevel2 * kScale;
        for (int32_t i = 0; i < n; ++i) {
          X[i] = clip::shrinkBelow(X[i], L1);
          Y[i] = clip::shrinkBelow(Y[i], L2);
        }
      }
      for (int32_t i = 0; i < n; ++i) {
        const float x = X[i], y = Y[i];
        // Keeps a bass sample where both differences agree in sign, taking the larger one: 3 and 5
        // give 5, -3 and -5 give -5, but 3 and -5 give 0.
        X[i] = (x >= 0.0f && y >= 0.0f)   ? std::max(x, y)
               : (x <= 0.0f && y <= 0.0f) ? std::min(x, y)
                                          : 0.0f;
      }
      // Choosing sample by sample leaves corners in the waveform, whose products above the bass
      // are filtered out here.
      clip::lowpassFrameInPlace(f, X, 200.0f, 300.0f);
      clip::peakRelativeSubtractPair(peak, l.power, X, working, spectrum, s.combinerGain);
    }
  }
  // The segment gain curve: the target held to the segments' levels.
  float* target = s.repairCount != 0 ? l.pairs[kWork] : W;
  // K is the bassCurve setting; at 0 or below the target goes to the combiner without the
  // segments' gain.
  if (K > 0) {
    clip::SegmentInputs si;
    si.N = n;
    si.rate = rate_;
    si.env = in.envelope;
    si.bassReference = s.lowFrequency;
    si.bassOffset = s.lowFrequencyOffset;
    si.keepShape = s.levelReference;
    si.strictPeaks = true;
    si.setup = f.setup;
    si.fftWork = l.fft;
    const float* reference = in.peakSignal ? in.peakSignal : working;
    clip::updateSegmentClipLevels(l.segments, si, spectrum, Z, W, target, reference);
  }
  // The combiner: the bands, the bass and the target into the output.
  clip::EnvelopeClipFrames e;
  e.filters = f;
  e.peak = peak;
  // The bands go in one by one, not as the sum that recombine made, together with X and the
  // lowpassed difference in kAnalysis5. The call at the end leaves the output in working, the
  // channel's kCarry, from where highSection copies it.
  e.W = l.pairs[kFullBand];
  e.C = l.pairs[kLowBand];
  e.M = l.pairs[kMidBand];
  e.L = X;
  e.B = l.pairs[kAnalysis5];
  e.env = in.envelope;
  e.U = e.V = l.ones;
  e.referenceKind = 0;
  e.fast = vectorCopyEnabled.load(std::memory_order_relaxed) != 0;
  clip::EnvelopeClipParams ep;
  ep.clipperMode = s.clipperMode;
  clip::envelopeClipStep(e, ep, spectrum, working, target);
}

}  // namespace quillon
