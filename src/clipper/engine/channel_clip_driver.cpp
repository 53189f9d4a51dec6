/*
 * Clips one channel's block in two parts. drivePart has the drive section prepare the working
 * frame and the limits, then runs the optional alternate kernel and the band section, which may
 * end the block there. tailPart runs the split passes, each made of two clip calls whose results
 * are joined between 2.4 and 4.8 kHz, then a final pass and a clamp to the ceiling. Both parts
 * share the member rows and the rate, order, size and envelope that drivePart stores, so tailPart
 * may follow only a drivePart that returned kTail.
 */
#include "clipper/engine/channel_clip_driver.h"

#include <algorithm>
#include <cmath>

#include "blocks/spectrum_layout.h"
#include "clipper/engine/channel_engine.h"
#include "clipper/engine/clip_kernels.h"
#include "clipper/engine/limit_spectra.h"
#include "dsp/fft.h"
#include "dsp/vfp_rows.h"
#include "runtime/block_order.h"

namespace quillon {
namespace clip {

namespace {

// Half the width of the gain dip that holds the final pass at the ceiling.
constexpr float kCeilingDipSeconds = 0.0005f;
// A row has to hold a spectrum of n + 2 floats as well as a block of n samples.
constexpr int32_t kDriverRow = ChannelClipDriver::kMaxBlock + 4;
constexpr int32_t kUpRow = 4 * ChannelClipDriver::kMaxBlock + 8;
// Row numbers within band_. kBandBuffers is both the row count and the place where the tail areas
// start, so a new row goes before it.
enum BandBuffer : int32_t {
  kFullBand,
  kLowBand,
  kMidBand,
  kSavedInput,
  kCombine,
  kFullSpectrum,
  kLowSpectrum,
  kMidSpectrum,
  kPassCopy,
  kPart1,
  kPart0,
  kHeldSpectrum,
  kW,
  kM,
  kH,
  kSaved,
  kReference,
  kSplit,
  kMergeSecond,
  kMergeThird,
  kMagnitudes,
  kBandBuffers
};
// After the band rows: residue, the gain limiter's three areas, the merge's
// running maxima.
constexpr int32_t kTailFloats = 4 * kUpRow + 2 * 2056;

// Rounds up to a multiple of 8: 409 becomes 416, and 416 stays.
int32_t ceil8(int32_t x) { return (x + 7) & ~7; }

void orderForward(int32_t order, const float* in, float* out, float* work) {
  forwardUnpacked(fftSetupTable[order], in, out, work);
}
// The factor 1 / N makes a forward and an inverse transform together keep the signal's level.
void orderInverse(int32_t order, float* s, float* out, float* work) {
  inverseUnpacked(fftSetupTable[order], s, out, work, 1.0f / float(1 << order));
}

// Clamp to +-level x factor x env, four at a time where asked.
void envelopeClip(bool fast, int32_t n, float* x, const float* env, float level, float up,
                  float down) {
  // The wide form takes whole groups of four and the plain form the rest: n = 10 gives 8 and 2.
  // Without `fast`, body is 0 and the plain form does it all.
  const int32_t body = fast ? n - n % 4 : 0;
  if (body > 0) clampToEnvelopeX4(body, x, env, level, up, down);
  clampToEnvelope(n - body, x + body, env + body, level, up, down);
}

}  // namespace

// The buffers get their full size here, and the drive, the passes and the merge then keep raw
// pointers into them, so they must not be resized or moved later. frames_ holds three frames: the
// working frame, the second frame and the spare one that tailPart uses for low-passed input.
ChannelClipDriver::ChannelClipDriver()
    : shortRows_(size_t(DriveSection::kShortRows) * DriveSection::kShortStride),
      longRows_(size_t(DriveSection::kLongRows) * DriveSection::kLongStride),
      frames_(3 * size_t(kFrameFloats)),
      band_(size_t(kBandBuffers) * kDriverRow + kTailFloats),
      ones_(kMaxBlock, 1.0f),
      ceilingGain_(kMaxBlock, 1.0f),
      mergeWork_(2112 + kMaxBlock + 4),
      ownWork_(16 * size_t(kMaxBlock)),
      ownSpectrum_(kMaxBlock + 4) {
  fftWork = ownWork_.data();
  drive_ = std::make_unique<DriveSection>(shortRows_.data(), longRows_.data());
  workingFrame_ = frames_.data();
  drive_->frame = workingFrame_;  // the drive's block is the passes' working frame
  secondFrame_ = frames_.data() + kFrameFloats;
  auto row = [this](int32_t k) { return band_.data() + size_t(k) * kDriverRow; };
  fullBand_ = row(kFullBand);
  lowBand_ = row(kLowBand);
  midBand_ = row(kMidBand);
  savedInput_ = row(kSavedInput);
  combineSpectrum_ = row(kCombine);
  fullSpectrum_ = row(kFullSpectrum);
  lowSpectrum_ = row(kLowSpectrum);
  midSpectrum_ = row(kMidSpectrum);
  passCopy_ = row(kPassCopy);
  part1Result_ = row(kPart1);
  part0Result_ = row(kPart0);
  heldSpectrum_ = row(kHeldSpectrum);
  float* tail = row(kBandBuffers);
  passes_.frames[0] = workingFrame_;
  passes_.frames[1] = secondFrame_;
  passes_.W = row(kW);
  passes_.M = row(kM);
  passes_.H = row(kH);
  passes_.savedFrame = row(kSaved);
  passes_.referenceSpectrum = row(kReference);
  passes_.filters.splitSpectrum = row(kSplit);
  // The tail is cut up by hand: one kUpRow for the residue, three for the gain limiter, then two
  // runs of 2,056 floats for the merge's maxima. kTailFloats must match this layout.
  passes_.clip.residue = tail;
  passes_.clip.limiter.state = &limiterState_;
  passes_.clip.limiter.settings = &limiterSettings;
  passes_.clip.limiter.work = GainLimiterWork{tail + kUpRow, tail + 2 * kUpRow, tail + 3 * kUpRow};
  merge.second = row(kMergeSecond);
  merge.third = row(kMergeThird);
  merge.peakMax = tail + 4 * kUpRow;
  merge.excessMax = tail + 4 * kUpRow + 2056;
  // The two maxima areas lie next to each other, so one fill covers both. Magnitudes are not
  // negative, so -1 in peakMax marks a bin that no merge has reached.
  std::fill(merge.peakMax, merge.peakMax + 2 * 2056, -1.0f);
  refinement_.magnitudes = row(kMagnitudes);
}

ChannelClipDriver::~ChannelClipDriver() = default;

const float* ChannelClipDriver::limitSpectrum() const { return drive_->limitSpectrum; }

bool ChannelClipDriver::ready(int32_t order) const {
  // The same clamp to 7..9 stands in setUpPasses and tailLead; the three must agree, or a pass
  // could use a transform that was not checked here. Order 10 is for the 1,024-sample frames.
  const int32_t stageOrder = std::clamp(drive.stageOrder, 7, 9);
  return order >= 8 && order <= 12 && fftReady(order) && fftReady(order + 2) &&
         fftReady(stageOrder) && fftReady(10);
}

void ChannelClipDriver::signal(int32_t marker) const {
  if (link.order != nullptr) link.order->signalStage(link.thread, marker, link.lane);
}

void ChannelClipDriver::writeOutput(const float* from, float* output) {
  // The sum starts at 1, so a silent block still gives a ratio above zero. `from` may be `output`
  // itself, as in finishTail, where the copy changes nothing and just the ratio is wanted.
  float s = 1.0f;
  for (int32_t i = 0; i < n_; ++i) {
    output[i] = from[i];
    s += from[i] * from[i];
  }
  levelRatio = std::sqrt(s / results.referenceEnergy);
}

// The passes' low-pass: a fade over L0 bins from h48, nothing above but the
// Nyquist bin.
void ChannelClipDriver::lowpassPass(float* x) const {
  orderForward(order_, x, x, fftWork);
  lowpassSpectrum(x);
}

void ChannelClipDriver::lowpassPass(float* x, float* spectrum) const {
  lowpassPass(x, x, spectrum);
}

// Leaves the unfiltered spectrum in `spectrum` for a later join, while x gets the low-passed
// signal.
void ChannelClipDriver::lowpassPass(const float* from, float* x, float* spectrum) const {
  orderForward(order_, from, spectrum, fftWork);
  std::copy(spectrum, spectrum + n_ + 2, x);
  lowpassSpectrum(x);
}

void ChannelClipDriver::lowpassSpectrum(float* x) const {
  const int32_t n = n_, half = n / 2;
  const int32_t L0 = ceil8(n / 64);
  // For n = 4096 at 48 kHz, L0 is 64 and h48 is 409 rounded up to 416. The fade covers bins 416 to
  // 479 with gains from 0.992 down to 0.008, and clearing starts at bin 480.
  const int32_t h48 =
      ceil8(std::max(std::min(int32_t(4800.0f * float(n) / rate_), n - L0), int32_t{0}));
  const float width = float(std::max(L0, int32_t{1}));
  for (int32_t j = 0; j < L0 && h48 + j < half; ++j) {
    const float g = 1.0f - (float(j) + 0.5f) / width;
    x[2 * (h48 + j)] *= g;
    x[2 * (h48 + j) + 1] *= g;
  }
  for (int32_t k = h48 + L0; k < half; ++k) x[2 * k] = x[2 * k + 1] = 0.0f;
  orderInverse(order_, x, x, fftWork);
}

// Fills the three candidate rows from the working frame, which itself stays as it is and later
// serves as the merge's reference.
void ChannelClipDriver::splitBands(float midFromHz, bool saveInput) {
  const int32_t n = n_, half = n / 2;
  float* work = fftWork;
  if (saveInput) std::copy(workingFrame_, workingFrame_ + n, savedInput_);
  std::copy(workingFrame_, workingFrame_ + n, fullBand_);
  // Low band: the fade from 4,500 to 5,500 Hz.
  orderForward(order_, workingFrame_, fullSpectrum_, work);
  // For n = 4096 at 48 kHz, k1 is 385 and k2 is 470, so the gains run from 85/86 down to 1/86. The
  // + 1 in the divisor keeps both ends of the fade off exactly 1 and 0.
  const int32_t k1 = std::min(int32_t(4500.0f * float(n) / rate_) + 1, half);
  const int32_t k2 = std::min(int32_t(5500.0f * float(n) / rate_) + 1, half);
  for (int32_t k = k1; k < k2; ++k) {
    const float g = 1.0f - float(k - k1 + 1) / float(k2 - k1 + 1);
    fullSpectrum_[2 * k] *= g;
    fullSpectrum_[2 * k + 1] *= g;
  }
  for (int32_t k = k2; k <= half; ++k) fullSpectrum_[2 * k] = fullSpectrum_[2 * k + 1] = 0.0f;
  // The inverse transform runs on a copy, because the mid band below is cut from this same faded
  // spectrum.
  std::copy(fullSpectrum_, fullSpectrum_ + n + 2, lowBand_);
  orderInverse(order_, lowBand_, lowBand_, work);
  // Mid band: the low band, nothing below midFromHz, rising to 800 Hz.
  const int32_t a1 = std::clamp(int32_t(midFromHz * float(n) / rate_), int32_t{0}, half);
  // With midFromHz = 0, n = 4096 and 48 kHz, a1 is 0 and a2 is 68: nothing is cleared, and bin 0
  // is scaled by 1/69.
  const int32_t a2 = std::clamp(int32_t(800.0f * float(n) / rate_), int32_t{0}, half);
  for (int32_t k = 0; k < a1; ++k) fullSpectrum_[2 * k] = fullSpectrum_[2 * k + 1] = 0.0f;
  for (int32_t k = a1; k < a2; ++k) {
    const float g = float(k - a1 + 1) / float(a2 - a1 + 1);
    fullSpectrum_[2 * k] *= g;
    fullSpectrum_[2 * k + 1] *= g;
  }
  std::copy(fullSpectrum_, fullSpectrum_ + n + 2, midBand_);
  orderInverse(order_, midBand_, midBand_, work);
}

// Merges the three clipped bands into the working frame. kernelLevel is a bare factor, since
// stftMergeStep applies full scale and the envelope's mean for each sub-frame; combinerLevel must
// already contain both, as the whole-block merge takes it unchanged.
void ChannelClipDriver::joinBands(float kernelLevel, float combinerLevel) {
  const int32_t n = n_;
  float* work = fftWork;
  merge.rate = rate_;
  merge.envelope = env_;
  const int32_t L = drive.windowOrder;
  // A window order below the block's own gives half-overlapping sub-frames; otherwise one
  // unwindowed merge spans the whole block.
  if (L < order_ && L >= kFftMinOrder) {
    const int32_t m = std::min(1 << L, 4096);
    stftMergeStep(merge, mergeWork_.data(), fftSetupTable[L], kernelLevel, n, m / 2, fullBand_,
                  lowBand_, midBand_, workingFrame_, secondFrame_, drive_->bandSectionWindow, work);
    // Overlapping sub-frames still read the working frame as their reference while results are
    // being written, so the merge goes to the second frame and is copied back afterwards.
    std::copy(secondFrame_, secondFrame_ + n, workingFrame_);
  } else {
    orderForward(order_, workingFrame_, combineSpectrum_, work);
    orderForward(order_, fullBand_, fullSpectrum_, work);
    orderForward(order_, lowBand_, lowSpectrum_, work);
    orderForward(order_, midBand_, midSpectrum_, work);
    mergeCandidateSpectra(merge, fullSpectrum_, lowSpectrum_, midSpectrum_, combinerLevel,
                          combineSpectrum_, n);
    orderInverse(order_, combineSpectrum_, workingFrame_, work);
  }
}

void ChannelClipDriver::endAfterBands(float* output, bool difference) {
  // The level ratio is taken before the subtraction, so it describes the clipped signal and not
  // the difference.
  writeOutput(workingFrame_, output);
  if (difference) rowSubtract(output, savedInput_, n_);
  signal(link.bandEndMarker);
}

// Splits, clips and rejoins the bands. True means that the block ends here with its output
// written; false leaves the result in the working frame for the tail.
bool ChannelClipDriver::bandSection(float* output) {
  const int32_t n = n_;
  splitBands(0.0f, switches.differenceOutput != 0);
  const float level = switches.bandLevel * kClipFullScale;
  for (float* b : {fullBand_, lowBand_, midBand_})
    envelopeClip(fast, n, b, env_, level, switches.upperLimitFactor, switches.lowerLimitFactor);
  float envSum = 0.0f;
  for (int32_t i = 0; i < n; ++i) envSum += env_[i];
  // The whole-block level uses the envelope's mean: with an envelope of all ones it is level times
  // bandKernelGain.
  joinBands(switches.bandLevel, level * envSum / float(n) * switches.bandKernelGain);
  if (!(switches.outputAfterBand || switches.differenceOutput)) return false;
  endAfterBands(output, switches.differenceOutput != 0);
  return true;
}

// Runs for each block, after the drive, because it copies public settings and the envelope
// pointer, which may differ from one block to the next. The limit rows and windows stay the drive
// section's own; the passes just borrow them.
void ChannelClipDriver::setUpPasses(float rate, int32_t order) {
  const int32_t N = 1 << order;
  passes_.rate = rate;
  passes_.order = order;
  passes_.fftWork = fftWork;
  passes_.env = env_;
  passes_.limitSpectrum = drive_->limitSpectrum;
  passes_.segments = segments;
  passes_.clip.N = N;
  passes_.clip.hi = ceilingHi;
  passes_.clip.lo = ceilingLo;
  passes_.clip.gainLimiterOn = gainLimiterOn;
  passes_.clip.plainClip = plainClip;
  passes_.clip.fast = fast;
  passes_.clip.limiter.rate = rate;
  passes_.clip.limiter.hop = N / 2;
  passes_.filters.setup = fftSetupTable[order];
  passes_.filters.fftWork = fftWork;
  passes_.filters.rate = rate;
  passes_.peak.setup = fftSetupTable[order];
  passes_.peak.fftWork = fftWork;
  passes_.peak.env = env_;
  passes_.p = passes;
  passes_.limit = &stft;
  stft.fftWork = fftWork;
  stft.refine.rate = rate;
  stft.refine.frameLength = N;
  stft.refine.gainLimiter = gainLimiterOn;
  stft.refine.fast = fast;
  stft.refinement = &refinement_;
  stft.setupN = fftSetupTable[order];
  // tailPart points this entry and passes_.frames[0] at its spare frame for a while; the two must
  // name the same buffer whenever the passes run.
  stft.buffers[0] = workingFrame_;
  stft.buffers[1] = secondFrame_;
  stft.batches = &subFrames_;
  stft.limitSpectrum = drive_->limitSpectrum;
  stft.referenceKind = drive.clipperMode == 1 ? 1 : 0;
  const int32_t stageOrder = std::clamp(drive.stageOrder, 7, 9);
  stft.setupShort = fftSetupTable[stageOrder];
  stft.shortWindow = drive_->windowN;
  stft.shortLimits = drive_->shortFrameLimits;
  stft.setup1024 = fftSetupTable[10];
  stft.window1024 = drive_->window1024;
  stft.limits1024 = drive_->longFrameLimits;
}

ChannelClipDriver::DriveOutcome ChannelClipDriver::drivePart(
    float rate, int32_t order, float* spectrum, const float* frameSignal, const float* peakSignal,
    float* output, uint8_t stageByte, float* sideSpectrum) {
  const int32_t n = 1 << std::clamp(order, 0, 12);
  if (!switches.altClipSwitch) signal(link.startMarker);
  phaseByte = 0;
  limiterState_.counter = 0;
  results = DriveResults{};
  results.referenceEnergy = 1.0f;
  rate_ = rate;
  order_ = order;
  n_ = n;
  // Without an envelope the ceiling is flat. The pointer is written back so that the drive section
  // works with the same envelope as the passes.
  env_ = drive.limitEnvelope ? drive.limitEnvelope : ones_.data();
  drive.limitEnvelope = env_;
  // If the drive cannot run, the input is copied to the output unclipped and the tail is left out.
  if (fftWork == nullptr || !drive_->run(drive, n, rate, spectrum, frameSignal, peakSignal,
                                         sideSpectrum, fftWork, results)) {
    std::copy(frameSignal, frameSignal + std::min(n, int32_t{kMaxBlock}), output);
    return DriveOutcome::kPassedThrough;
  }
  setUpPasses(rate, order);
  passes_.clip.firstPass = 0;
  // The band section gives way to the bass split, and also to an alternate clip that runs first
  // and ends without passes.
  const bool bandRuns = switches.bandSwitch && !drive.bassSplit &&
                        !(switches.altClipSwitch && switches.altClipFirst && switches.noPassEnd);
  const bool alt = switches.altClipSwitch && altClipKernel != nullptr;
  if (alt && switches.altClipFirst) {
    // The drive has just transformed the working frame into `spectrum`.
    spectrumHoldsFrame_ = 1;
    altClipKernel(altClipOwner, spectrum, workingFrame_, stageByte);
    // Cleared at once, since the kernel may have changed the frame and the band section may
    // follow; the flag holds just for the duration of that call.
    spectrumHoldsFrame_ = 0;
  }
  if (bandRuns && bandSection(output)) return DriveOutcome::kEnded;
  // Here the frame may already have been through the band section, so spectrumHoldsFrame_ stays 0
  // and `spectrum` does not count as its transform.
  if (alt && !switches.altClipFirst)
    altClipKernel(altClipOwner, spectrum, workingFrame_, stageByte);
  return DriveOutcome::kTail;
}

// Returns true just when the band section ended the block. A block passed through and one that
// went on to the tail both give false.
bool ChannelClipDriver::process(float rate, int32_t order, float* spectrum,
                                const float* frameSignal, const float* peakSignal, float* output,
                                uint8_t stageByte, float* sideSpectrum) {
  switch (
      drivePart(rate, order, spectrum, frameSignal, peakSignal, output, stageByte, sideSpectrum)) {
    case DriveOutcome::kEnded:
      return true;
    case DriveOutcome::kPassedThrough:
      return false;
    case DriveOutcome::kTail:
      break;
  }
  tailPart(spectrum, output, stageByte);
  return false;
}

// Prepares the working frame and the limits for the passes. False tells tailPart to run none.
bool ChannelClipDriver::tailLead(float* spectrum, float* output) {
  const int32_t n = n_;
  phaseByte = 1;
  passes_.clip.firstPass = 1;
  if (switches.prePassOutput) {
    writeOutput(workingFrame_, output);
    phaseByte = 0;
    return false;
  }
  if (drive.bassSplit) {
    orderForward(order_, workingFrame_, spectrum, fftWork);
    bandpassFromSpectrum(passes_.filters, spectrum, fullBand_, 0.0f, 0.0f, 125.0f, 300.0f);
    for (int32_t i = 0; i < n; ++i) {
      // Bass and remainder are clamped separately, so a strong bass does not use up the room of
      // the rest. With e = 1, a sample of 50000 whose bass is 28000 becomes 22000 + 24000 = 46000;
      // the sum can still exceed either limit, and the passes deal with that. The envelope must
      // not be negative, as std::clamp needs its low bound at or below the high one.
      const float b = fullBand_[i], e = env_[i];
      workingFrame_[i] = std::clamp(workingFrame_[i] - b, -30000.0f * e, 30000.0f * e) +
                         std::clamp(b, -24000.0f * e, 24000.0f * e);
    }
  }
  if (switches.noPassEnd) return false;
  LimitSpectra spectra;
  // These are the rows that the passes read too, so gains written through them take effect in the
  // clip calls that follow.
  spectra.whole = drive_->limitSpectrum;
  spectra.shortFrames = drive_->shortFrameLimits;
  spectra.longFrames = drive_->longFrameLimits;
  spectra.n = n;
  spectra.N = 1 << std::clamp(drive.stageOrder, 7, 9);
  spectra.rate = rate_;
  applyBandGains(spectra, drive_->bandGains, results.overlapN, results.overlap1024);
  return true;
}

int32_t ChannelClipDriver::splitPassCount() const {
  // extraPass counts in mode 2 alone: with extraPass = 1 that makes three split passes. Mode 0
  // leaves just the final pass.
  return switches.passMode == 2 ? 2 + switches.extraPass : switches.passMode;
}

float ChannelClipDriver::passWeight(const float* second) {
  const int32_t n = n_;
  // second's spectrum stays for the join that follows; the transform reads
  // second itself, so part1Result_ needs no copy of it first.
  lowpassPass(second, part1Result_, heldSpectrum_);
  // Both sums start at 1, so silence gives r = 1 instead of a division by zero.
  float s1 = 1.0f, s0 = 1.0f;
  for (int32_t i = 0; i < n; ++i) {
    s1 += part1Result_[i] * part1Result_[i];
    s0 += part0Result_[i] * part0Result_[i];
  }
  // r compares the second call's low-passed level with the first call's, and the product below is
  // r to the power 1.25. Equal levels give -0.25, held to 0; r = 0.95 gives about 0.68; r = 0.9
  // gives about 1.6, held to 1. The more level the second call lost, the larger the weight.
  const float r = std::sqrt(s1) / std::sqrt(s0);
  return std::clamp(15.0f * (1.0f - r * std::sqrt(std::sqrt(r))) - 0.25f, 0.0f, 1.0f);
}

float ChannelClipDriver::weighAndJoin(float* second, float* out) {
  // The weight has to come first: it reads part0Result_ as samples and leaves second's spectrum in
  // heldSpectrum_, while the join turns part0Result_ into a spectrum in place.
  const float w = passWeight(second);
  joinSpectra(second, heldSpectrum_, out);
  return w;
}

void ChannelClipDriver::joinPassResults(float* second, float* out) {
  orderForward(order_, second, second, fftWork);
  joinSpectra(second, second, out);
}

// Takes the bins below h24 from the first call's result and those from h48 up from `spectrum`,
// with a linear crossfade between. `second` serves as the work row and may also be `out`.
// part0Result_ is used up, so each pass must fill it again.
void ChannelClipDriver::joinSpectra(float* second, const float* spectrum, float* out) {
  const int32_t n = n_, half = n / 2;
  const int32_t L0 = ceil8(n / 64);
  const int32_t h48 =
      ceil8(std::max(std::min(int32_t(4800.0f * float(n) / rate_), n - L0), int32_t{0}));
  // For n = 4096 at 48 kHz, h24 is 208 and h48 is 416, so w runs from 0.5/209 to 207.5/209.
  const int32_t h24 = ceil8(std::min(int32_t(2400.0f * float(n) / rate_), n - 1));
  float* work = fftWork;
  float* F = second;
  if (spectrum != F) std::copy(spectrum, spectrum + n + 2, F);
  orderForward(order_, part0Result_, part0Result_, work);
  for (int32_t b = 0; b < std::min(h24, half + 1); ++b) {
    F[2 * b] = part0Result_[2 * b];
    F[2 * b + 1] = part0Result_[2 * b + 1];
  }
  for (int32_t j = 0; h24 + j < std::min(h48, half + 1); ++j) {
    const int32_t b = h24 + j;
    const float w = (float(j) + 0.5f) / float(h48 - h24 + 1);
    F[2 * b] = (1.0f - w) * part0Result_[2 * b] + w * F[2 * b];
    F[2 * b + 1] = (1.0f - w) * part0Result_[2 * b + 1] + w * F[2 * b + 1];
  }
  orderInverse(order_, F, out, work);
}

void ChannelClipDriver::finishTail(const float* result, float* output) {
  // The spectral limit after the final pass's clip puts back part of what
  // the clip took (up to 1 dB over the ceiling on dense, hard-driven
  // programme): the final pass ends at the ceiling under the clip
  // envelope, so overlapping blocks add up to at most the ceiling. A block
  // inside it keeps its bits.
  std::copy(result, result + n_, output);
  // At 48 kHz this is 24 samples on each side of a peak.
  const int32_t halfWidth = int32_t(rate_ * kCeilingDipSeconds);
  smoothClampToEnvelope(n_, output, env_, kClipFullScale, ceilingHi, ceilingLo, halfWidth,
                        ceilingGain_.data(), fast != 0);
  // Works in place, to measure the level ratio on the samples that really leave.
  writeOutput(output, output);
  phaseByte = 0;
}

void ChannelClipDriver::tailPart(float* spectrum, float* output, uint8_t stageByte) {
  if (!tailLead(spectrum, output)) return;
  const int32_t n = n_;
  const int32_t P = splitPassCount();
  // The first call of each pass clips the low-passed frame in the spare
  // row, so the working frame keeps its samples for the second call
  // without a copy out and back; only a later pass's mix, which reads them
  // after the second call, takes a copy.
  float* lowpassed = frames_.data() + 2 * size_t(kFrameFloats);
  float mix = 0.0f;
  for (int32_t p = 1; p <= P; ++p) {
    orderForward(order_, workingFrame_, lowpassed, fftWork);
    lowpassSpectrum(lowpassed);
    // Both lists must switch together, as the clip and the spectral limit share frame 0. They
    // return to the working frame before the second call.
    passes_.frames[0] = stft.buffers[0] = lowpassed;
    int32_t k = runClipPasses(passes_, spectrum, 0, results.overlapN, 0.0f, results.overlap1024, 3,
                              0, 0, 1);
    // k names a frame in the list as it stands now, so the pointer is taken before frames[0] is
    // restored; afterwards k = 0 would pick the wrong buffer.
    const float* first = passes_.frames[k];
    passes_.frames[0] = stft.buffers[0] = workingFrame_;
    // Kept apart because the second call uses the same second frame and may overwrite this result.
    std::copy(first, first + n, part0Result_);
    if (p > 1) std::copy(workingFrame_, workingFrame_ + n, passCopy_);
    k = runClipPasses(passes_, spectrum, stageByte, results.overlapN, 0.0f, results.overlap1024, 3,
                      1, 0, 1);
    float* F = frames_.data() + size_t(k) * kFrameFloats;
    // The first pass replaces the working frame with its joined result and sets mix. Later passes
    // blend by that same mix: at 0.68 they contribute 68 percent and the frame before the pass 32
    // percent, and at 0 they leave it unchanged.
    if (p == 1) {
      mix = weighAndJoin(F, workingFrame_);
    } else {
      joinPassResults(F, F);
      for (int32_t i = 0; i < n; ++i) workingFrame_[i] = mix * F[i] + (1.0f - mix) * passCopy_[i];
    }
  }
  // The final pass is a single call on the working frame, with the counts the drive reported and
  // the mix from pass 1, or 0 when there were no split passes. Its result may lie in either frame,
  // so k selects the one to finish.
  const int32_t k =
      runClipPasses(passes_, spectrum, stageByte, results.overlapN, mix, results.overlap1024,
                    results.bandCount, results.derivedCount, results.bandCount, 0);
  finishTail(frames_.data() + size_t(k) * kFrameFloats, output);
}

}  // namespace clip
}  // namespace quillon
