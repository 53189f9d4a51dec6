/*
 * Computes and applies the gain of one band for a block of up to two channels. setupBlock checks
 * the frame, claims three scratch rows and brings the tables and kernel arguments up to date;
 * levelStage then turns each channel into a level and an envelope, linkChannelLevels ties the
 * channels together, and selectKernel hands both to the kernel that the settings choose. The
 * expander leaves a gain curve that run holds, links and multiplies in itself. The overlap tail,
 * the limiter's last gain and the kernel words carry from block to block, so blocks must arrive in
 * order. Once setupBlock has returned true, releaseBlockBuffers has to follow. WidebandGain is the
 * same computer with settings of its own, reloaded from a bound record at each block.
 */
#include "multiband/stage/multiband_gain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/fft.h"
#include "dsp/filter_design.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "multiband/kernels/expander_kernel.h"
#include "multiband/stage/kernel_selection.h"
#include "multiband/stage/settings_rows.h"
#include "runtime/messages.h"

namespace quillon {

namespace {

// The largest factor a frame's tail is un-windowed by (a window of a half).
constexpr float kTrustedTailGain = 2.0f;

// Loudness weighting of the side chain: a rising low segment below 300 Hz
// and a rising high segment from 400 Hz, straight lines between the rows.
struct WeightRow {
  // A row holds from its frequency up to the next row's: the weight at f is base + slope * (f -
  // from), so 90 Hz gives 0.794 + 0.00335 * 10 = 0.8275.
  float from, base, slope;
};
constexpr WeightRow kLowRows[] = {
    {0.0f, 0.02f, 0.0043f},     {10.0f, 0.063f, 0.0161f},  {20.0f, 0.224f, 0.0176f},
    {30.0f, 0.4f, 0.013f},      {40.0f, 0.53f, 0.0101f},   {50.0f, 0.631f, 0.0093f},
    {60.0f, 0.724f, 0.0035f},   {80.0f, 0.794f, 0.00335f}, {100.0f, 0.861f, 0.00105f},
    {200.0f, 0.966f, 0.00034f},
};
// The last slope is 0, so the weight stays at 1.57 from 4000 Hz up.
constexpr WeightRow kHighRows[] = {
    {400.0f, 1.0f, 0.0003f},    {500.0f, 1.03f, 0.00028f},  {750.0f, 1.1f, 0.00052f},
    {1000.0f, 1.23f, 0.00024f}, {1500.0f, 1.35f, 0.00016f}, {2000.0f, 1.43f, 0.00008f},
    {3000.0f, 1.51f, 0.00006f}, {4000.0f, 1.57f, 0.0f},
};

// Takes the last row that starts at or below f, so the rows must stand in ascending order. A
// frequency below the first row would extend that row's line backwards; the callers' range tests
// keep this from happening.
template <size_t N>
float rowWeight(const WeightRow (&rows)[N], float f) {
  const WeightRow* r = &rows[0];
  for (const WeightRow& row : rows)
    if (f >= row.from) r = &row;
  return r->base + r->slope * (f - r->from);
}

// Points of a time in ms at the block's rate, nearest integer, never negative
// (a negative look-ahead would read before the curve).
int32_t pointsOf(float ms, float rate) {
  // Example: 1.5 ms at 44100 Hz is 66.15 points, and 66.65 truncates to 66.
  const float n = std::trunc(0.5f + rate * 0.001f * ms);
  // Written as a negation so that a NaN also ends as 0; the cap below keeps the conversion to an
  // integer in range.
  if (!(n > 0.0f)) return 0;
  return n > 1.0e6f ? 1000000 : static_cast<int32_t>(n);
}

}  // namespace

// Sets the multiplying factors to 1, because they enter the static gain as a product and a single
// 0 would silence the band.
void neutralBandSettings(DynamicsBandSettings& b) {
  b = DynamicsBandSettings{};
  b.enabled = 1;
  b.compressorType = kCompressorNew;
  b.density = b.drive = b.outputLevel = b.outputTrim = 1.0f;
  b.aggressiveness = b.attackScale = b.releaseScale = 1.0f;
  b.threshold = 3000.0f;
  b.ratio = 4.0f;
  b.attackMs = 10.0f;
  b.releaseMs = 200.0f;
  b.channelSeparation = 1.0f;
  b.limit = 1.0e30f;  // no limiter until a setting asks for one
}

CompressorSettings::CompressorSettings(bool expanderVariant)
    : expanderMode(expanderVariant ? 1 : 0) {}

MultibandGain::MultibandGain(CompressorSettings* compressorSettings, uint8_t lowLatencyFlag)
    : settings(compressorSettings), lowLatency(lowLatencyFlag) {
  // Order 13 lies outside the 5 to 12 that setupBlock accepts, so the first accepted block sets
  // the size from its own geometry.
  setSizeLog2(13);
  halfSize = blockSize / 2;
  halfMask = halfSize - 1;
  // Keys of -1 make the first prepareKernels build all four curve tables. A later reset leaves
  // them alone, since those tables follow from the settings and not from the signal.
  for (auto& k : curveKey_) k[0] = k[1] = -1.0f;
  reset();
}

void MultibandGain::reset() {
  ProcessingBlock::reset();
  for (int32_t c = 0; c < 2; ++c) {
    hopGain[c] = 1.0f;
    kernelWords[c] = KernelChannelWords{};
    minGain[c].store(1.0f, std::memory_order_relaxed);
    minGainRestart[c].store(1, std::memory_order_relaxed);
    std::fill_n(sidechainFrame[c], 4104, 0.0f);
    std::fill_n(overlapTail[c], kBandRow, 0.0f);
    std::fill_n(kernelGain[c], kBandRow, 1.0f);
    std::fill_n(gainCurve[c], kBandRow, 1.0f);
    std::fill_n(groupMax[c], 512, 0.0f);
    std::fill_n(groupSignedSum[c], 512, 0.0f);
    std::fill_n(groupMagnitudeSum[c], 512, 0.0f);
  }
  clearHistory();
  expander = ExpanderState{};
  // The slope is at least 0 and the knee factor above 0, so -1 matches neither and the next block
  // rebuilds the ratio and knee tables; the size of -1 does the same for the side-chain weights.
  curveKeySlope_ = curveKeyKnee_ = curveKeyThreshold_ = -1.0f;
  weightKeySize_ = -1;
  std::fill_n(weightKeyFlags_, 3, uint8_t{0});
  externalLevelFactor = 1.0f;
  staticMakeupGain = 1.0f;
}

void MultibandGain::clearHistory() {
  for (int32_t c = 0; c < 2; ++c) {
    for (auto& bin : gainHistogram[c]) bin.store(0, std::memory_order_relaxed);
    gainHistogramTotal[c].store(0, std::memory_order_relaxed);
  }
}

// Returns false when the block is to pass unchanged, with no scratch row kept. The order inside
// matters: the block size comes before the side-chain weights, the detection multiplier before the
// curve tables, and densityFactor before prepareKernels, which puts it into the output gain.
bool MultibandGain::setupBlock(const FftWorkspace*, const FrameGeometry& g, float* channels,
                               int32_t count) {
  // The arrays hold frames of order 12 at most and the transforms start at
  // order 5: another order passes the block through.
  if (g.order < 5 || g.order > 12 || g.size != (1 << g.order) || !g.windows) {
    // The flag limits the message to one per object, however many such blocks follow.
    if (!orderReported_) {
      orderReported_ = 1;
      reportAssertion("multiband gain: frame order 5..12 with windows");
    }
    return false;
  }
  if (const WindowSet* w = g.windows) {
    auto pick = [](const float* role, const float* blockRole) { return role ? role : blockRole; };
    fadeWindow = pick(w->Wc, w->second);
    tailWindow = pick(w->Wi, w->tailTable);
    longOverlapWindow = pick(w->Wn, w->tailTable);
    frameWindow = pick(w->Wo, w->first);
  }
  overlap = g.overlap;
  frameSize = g.size;
  longOverlap = g.longOverlap;
  if (g.order != sizeLog2) {
    setSizeLog2(g.order);
    halfSize = blockSize / 2;
    halfMask = halfSize - 1;
  }
  sampleRate = g.sampleRate;
  buildSidechainWeights();
  const DynamicsBandSettings& s = *settings->bandSettings;
  const int32_t type = s.detectionType;
  // These types measure a sliding mean square and the others a peak envelope. Type 0 also decides
  // how linkChannelLevels joins the channels, and type 1 raises the threshold by the factor 1.3.
  rmsDetection = type == 1 || type == 4 || type == 8 || type == 9;
  peakType0 = type == 0;
  detectionMultiplier = type == 1 ? 1.3f : 1.0f;
  bandSignal = channels;
  channelCount = count;
  pool = g.pool;
  float** slots[] = {&levelSignal, &kernelLevel, &levelEnvelope};
  for (float** slot : slots) {
    *slot = pool ? claim_ss(pool) : nullptr;
    // Without a pool, or when a claim fails, the rows already claimed go back before the block is
    // given up.
    if (!*slot) {
      releaseBlockBuffers();
      return false;
    }
  }
  buildCurveTables();

  // Static gain: the density lifts the level into the compressor, the
  // ratio and feedback take part of that back.
  const float R = s.ratio;
  const float r = R < 1.0f ? 1.0f : R;
  const float densityDb = 8.6858892f * std::log(std::max(s.density, 0.01f));
  float q;
  // The share q that feedback takes back grows with the ratio: 0 at 1, 1/6 at 2, 1/3 at 4, about
  // 0.43 at 8, and towards 0.5 beyond.
  if (R < 2.0f) {
    q = (R - 1.0f) / 6.0f;
  } else if (R < 4.0f) {
    q = (1.0f + 0.5f * (R - 2.0f)) / 6.0f;
  } else if (R < 8.0f) {
    q = 1.0f / 3.0f + 0.025f * (R - 4.0f);
  } else {
    q = 0.5f - 0.5f / R;
  }
  // Example: density 2 is 6.02 dB. At ratio 4 without feedback e is 1.51 dB and the factor 0.84;
  // with feedback 1 another 2.01 dB comes off and the factor is 0.67.
  const float e = densityDb / r + densityDb * s.feedback * s.feedback * q;
  densityFactor = std::pow(10.0f, -e / 20.0f);
  staticMakeupGain =
      std::max(s.density * s.drive * s.outputLevel * s.outputTrim * densityFactor, 1e-6f);
  prepareKernels();
  return true;
}

void MultibandGain::releaseBlockBuffers() {
  float** slots[] = {&levelSignal, &kernelLevel, &levelEnvelope};
  for (float** slot : slots)
    if (*slot) release_ss(pool, slot);
}

// Fills one linear factor per bin for levelStage. The work is skipped while rate, size, switches
// and equaliser stamp are the same as at the last build, so a new input to the weights needs a
// place in this key as well.
void MultibandGain::buildSidechainWeights() {
  const DynamicsBandSettings& s = *settings->bandSettings;
  const uint8_t flags[3] = {s.bs1770Head, s.bs1770Bass, s.sidechainEqOn};
  // The equaliser's changes count only while it is on.
  FilterDesign* eq = s.sidechainEqOn ? s.sidechainEq : nullptr;
  // The stamp moves with either counter of the equaliser and is -1 without one, so switching it on
  // or off also forces a rebuild.
  const int32_t stamp = eq ? eq->changeCounter + eq->sourceCounter : -1;
  if (sampleRate == weightKeyRate_ && blockSize == weightKeySize_ &&
      std::equal(flags, flags + 3, weightKeyFlags_) && stamp == weightKeyEqualiser_)
    return;
  weightKeyRate_ = sampleRate;
  weightKeySize_ = blockSize;
  std::copy(flags, flags + 3, weightKeyFlags_);
  weightKeyEqualiser_ = stamp;
  if (eq) eq->update(blockSize, peqResponse_, lowLatency ? 7 : 0, true, sampleRate);
  // Runs through halfSize itself, because a real transform of N samples has N / 2 + 1 bins.
  // Example: bin 10 of 1024 at 48000 Hz is 468.75 Hz, and the high rows give it 1.0206.
  for (int32_t i = 0; i <= halfSize; ++i) {
    const float f = static_cast<float>(i) * sampleRate / static_cast<float>(blockSize);
    float w = 1.0f;
    if (s.bs1770Bass && f < 300.0f) w = rowWeight(kLowRows, f);
    if (s.bs1770Head && f >= 400.0f) w = rowWeight(kHighRows, f);
    // The equaliser's response is in dB: -6 dB multiplies the weight by about 0.5.
    if (eq) w *= std::pow(10.0f, 0.05f * peqResponse_[i]);
    sidechainWeights[i] = w;
  }
}

// Builds two gain tables over x = i / 128, from 0 to just past 1. The ratio table holds x to the
// power of the slope, the gain of a level 1 / x times the threshold: ratio 4 has slope 0.75, and x
// = 0.5 gives 0.595.
void MultibandGain::buildCurveTables() {
  const DynamicsBandSettings& s = *settings->bandSettings;
  const float kneeFactor = std::pow(10.0f, -0.05f * s.knee);
  const float r = s.ratio < 1.0f ? 1.0f : s.ratio;
  const float slope = 1.0f - 1.0f / r;
  const float thresholdProduct = externalLevelFactor * detectionMultiplier * s.threshold;
  if (kneeFactor == curveKeyKnee_ && slope == curveKeySlope_ &&
      thresholdProduct == curveKeyThreshold_)
    return;
  curveKeyKnee_ = kneeFactor;
  curveKeySlope_ = slope;
  curveKeyThreshold_ = thresholdProduct;
  // A knee of 0 dB would divide by zero here; the huge value stands in and leaves a hard corner,
  // with gain 1 up to x = 1.
  const float k = kneeFactor == 1.0f ? 1000000.0f : -8.6858892f / s.knee;
  for (int32_t i = 0; i < 130; ++i) {
    const float x = static_cast<float>(i) / 128.0f;
    ratioCurve[i] = std::pow(x, slope);
    const float L = x == 0.0f ? -1000000.0f : std::log(x / kneeFactor);
    // c runs from 2 at the square of kneeFactor down to 0 at x = 1, so the gain leaves 1 at the
    // knee's lower end and reaches kneeFactor to the power of the slope at the upper one. Example:
    // a 6 dB knee at ratio 4 bends between x = 0.25 and x = 1, where the gain is 0.596.
    const float c = std::clamp(1.0f + k * L, 0.0f, 2.0f);
    const float p = std::pow(0.5f * c, 1.0f - 0.70710677f * 0.5f * c);
    float v = p + (1.0f - p) * kneeFactor;
    // Past x = 1 the value follows kneeFactor / x, so the curve keeps falling at the full ratio;
    // at x = 0 the division is avoided.
    v = std::min(v, x == 0.0f ? 1.0f : kneeFactor / x);
    kneeCurve[i] = std::pow(v, slope);
  }
}

void MultibandGain::prepareKernels() {
  const CompressorSettings& h = *settings;
  const DynamicsBandSettings& s = *h.bandSettings;
  const float rate = sampleRate;
  const float aggr = std::max(s.aggressiveness, 0.01f);
  // Share of the distance kept per sample, such that 17 percent is left after the attack time.
  // Example: 10 ms at 48000 Hz is 480 samples and gives 0.9963. The floor on the time keeps the
  // exponent finite when it is 0.
  auto attackOf = [&](float ms) {
    const double t =
        std::max(static_cast<double>(ms * s.attackScale / std::max(h.attackTimeDivisor, 0.01f)) *
                     rate * 0.001,
                 0.001);
    return static_cast<float>(std::pow(0.17, 1.0 / t));
  };
  // Relative growth per sample that adds up to 10 dB over the given time. Example: 200 ms at 48000
  // Hz gives 0.00012, and 9600 such steps multiply by 3.16. The subtraction is done in double
  // because float keeps few digits of a number this close to 1.
  auto releaseOf = [&](float ms) {
    const float e = 0.5f / std::max(ms, 1e-10f) * 1000.0f / std::max(rate, 1.0f);
    const float r = static_cast<float>(std::pow(10.0, static_cast<double>(e)) - 1.0);
    return std::isnan(r) ? 1.0f : std::min(1.0f, r);
  };
  const float a = attackOf(s.attackMs);
  const float af = attackOf(h.fastAttackTime);
  const float kneeFactor = std::pow(10.0f, -0.05f * std::max(s.knee, 0.0f));
  const float th = externalLevelFactor * detectionMultiplier * std::max(s.threshold, 0.01f);
  // More aggressiveness shortens the release, and the hold time below in the same proportion.
  const float tr = s.releaseMs * s.releaseScale / aggr;
  const float rs = releaseOf(tr);
  const float rf = releaseOf(tr / h.fastReleaseSpeedup);
  const float rl = releaseOf(h.limiterMaxRelease);
  limiterRelease = std::isnan(rl) ? 2.0f : 1.0f + rl;
  // Splits each release rate in two: the share cr goes into kernelBlock and the rest into the
  // constant rates of the arguments, so the two parts add up to the whole rate.
  const float cr = h.continuousRelease;
  kernelBlock = {cr * rs, cr * rf, h.dynamicReleaseSpeed, h.dynamicReleaseTo0dB};
  prepareExpanderRamps(*this);
  const float x = h.softReleaseStart * h.holdScale / aggr;
  KernelArgs k;
  k.outputGain = s.density * s.drive * densityFactor * s.outputLevel * s.outputTrim;
  // Step of a ramp from 0 to 1 over x ms: 50 ms at 48000 Hz gives 1 / 2400 per sample, and a time
  // of 0 completes it in one.
  k.rampStep = x == 0.0f ? 1.0f : 1000.0f / (rate * x);
  k.gateReciprocal = s.gateLevel > 0.0f ? 1.0f / s.gateLevel : 999999995904.0f;
  k.threshold = th;
  k.kneeLow = th * kneeFactor;
  k.kneeHigh = th / kneeFactor;
  k.slowConstRelease = (1.0f - cr) * rs;
  k.fastConstRelease = (1.0f - cr) * rf;
  k.lookAhead = pointsOf(h.lookAheadTime, rate);
  args_ = k;

  // Curve tables, rebuilt only when their gamma or coefficient changed.
  struct Table {
    // Each table has 64 points per unit with its zero at point 64. The 64 points before it hold
    // lead, which equals the curve's value at zero (1 for attack, 0 for release), so an index
    // slightly below zero still reads a fitting value.
    float* points;
    float gamma, coefficient, lead;
    bool attack;
  };
  const Table tables[4] = {{attackCurve, h.attackGamma, 1.0f - a, 1.0f, true},
                           {releaseCurve, h.releaseGamma, k.slowConstRelease, 0.0f, false},
                           {fastAttackCurve, h.attackGamma, 1.0f - af, 1.0f, true},
                           {fastReleaseCurve, h.releaseGamma, k.fastConstRelease, 0.0f, false}};
  for (int32_t t = 0; t < 4; ++t) {
    const Table& tb = tables[t];
    if (curveKey_[t][0] == tb.gamma && curveKey_[t][1] == tb.coefficient) continue;
    curveKey_[t][0] = tb.gamma;
    curveKey_[t][1] = tb.coefficient;
    std::fill_n(tb.points, 64, tb.lead);
    const float power = 1.0f / std::max(tb.gamma, 1e-6f);
    for (int32_t i = 0; i < 640; ++i) {
      const float xp = std::pow(static_cast<float>(i) / 64.0f, power);
      // Attack points are divisors already inverted, release points are steps. With gamma 1 and
      // coefficient 0.5, the point for 1.0 is 0.667 in an attack table and 0.5 in a release table.
      tb.points[64 + i] = tb.attack ? 1.0f / (1.0f + tb.coefficient * xp) : tb.coefficient * xp;
    }
  }
}

// Reads one channel's band signal into levelSignal and levelEnvelope, leaving the audio itself
// untouched. It also saves the windowed samples that the next frame needs in overlapTail, so it
// must run once per channel and block.
void MultibandGain::levelStage(int32_t c) {
  const CompressorSettings& h = *settings;
  const DynamicsBandSettings& s = *h.bandSettings;
  const int32_t N = frameSize;
  const int32_t S = blockSize;
  const int32_t t = overlap;
  float* Y = sidechainFrame[c];
  float* T = overlapTail[c];
  const float* src = bandSignal + c * kBandRow;
  if (s.bs1770Head || s.bs1770Bass || s.sidechainEqOn) {
    const FftSetup* setup = fftSetupTable[sizeLog2];
    realFftForward(setup, src, Y, fftScratch_[c]);
    // The packed transform keeps the real top bin in slot 1. It is moved behind the others so that
    // bin 0 and the top bin each get their own weight, then moved back before the inverse.
    Y[S] = Y[1];
    Y[1] = 0.0f;
    Y[S + 1] = 0.0f;
    for (int32_t k = 0; k <= S / 2; ++k) {
      Y[2 * k] *= sidechainWeights[k];
      Y[2 * k + 1] *= sidechainWeights[k];
    }
    Y[1] = Y[S];
    realFftBackward(setup, Y, Y, fftScratch_[c]);
    // Forward and backward transform together scale by S, which this takes out again.
    const float inv = 1.0f / static_cast<float>(S);
    rowScale(Y, Y, inv, S);
    src = Y;
  }
  // The level is read with drive and density included, as the threshold is compared with the
  // lifted signal.
  const float g = s.drive * s.density;
  const float* Wf = fadeWindow;
  // Past the overlap the frame is read un-windowed, but only while the
  // window is at least a half: towards the frame's end the frame holds
  // less of the signal than of what the stages before spread into it from
  // the frames beside it, which the full inverse (up to 1,000 times) would
  // read as a level far over the signal's, cutting the tail's gain where
  // the next frame, reading the same samples from its overlapped part,
  // gives them none. There the reading is bounded (a lower bound of the
  // level), and the next frame's reading decides those samples.
  if (!longOverlap) {
    for (int32_t i = 0; i < t; ++i) Y[i] = g * (T[i] + Wf[i] * src[i]);
    for (int32_t i = t; i < N - t; ++i) Y[i] = g * src[i];
    for (int32_t i = N - t; i < N; ++i) {
      // The tail has to be saved before Y is written, because src is Y itself when the side chain
      // was weighted.
      T[i - (N - t)] = Wf[i] * src[i];
      Y[i] = g * std::min(tailWindow[i], kTrustedTailGain) * src[i];
    }
  } else {
    const int32_t M = std::max(t, N - t);
    const float* Wl = longOverlapWindow;
    // The tail here spans the whole frame and moves on by N - t. Reading runs ahead of writing by
    // that amount, so the shift works in place. Example: with N = 1024 and t = 768, samples 0 to
    // 767 add the old 256 to 1023.
    for (int32_t i = 0; i < M; ++i) {
      const float v = T[N - t + i] + Wf[i] * src[i];
      T[i] = v;
      Y[i] = g * std::min(Wl[i], kTrustedTailGain) * v;
    }
    for (int32_t i = M; i < N; ++i) {
      T[i] = Wf[i] * src[i];
      Y[i] = g * std::min(Wl[i], kTrustedTailGain) * T[i];
    }
  }

  // Where the bounded reading starts, and the level the samples before it
  // read (their peak, or their mean square with RMS detection): the tail
  // holds at least that level, so that a steady signal reads as steady to
  // the frame's end and the gain there agrees with the next frame's.
  const float* unwindow = longOverlap ? longOverlapWindow : tailWindow;
  const int32_t trustedFrom = longOverlap ? 0 : N - t;
  int32_t untrusted = N;
  while (untrusted > trustedFrom && unwindow[untrusted - 1] > kTrustedTailGain) --untrusted;
  float tailHold = 0.0f;
  {
    // Measures over at most the last quarter frame before the bounded part, and not before
    // trustedFrom. If nothing lies between them the hold is 0 and changes nothing.
    const int32_t from = std::max(trustedFrom, untrusted - N / 4);
    float peak = 0.0f, square = 0.0f;
    for (int32_t i = from; i < untrusted; ++i) {
      peak = std::max(peak, std::fabs(Y[i]));
      square += Y[i] * Y[i];
    }
    tailHold = !rmsDetection      ? peak
               : untrusted > from ? std::sqrt(square / static_cast<float>(untrusted - from))
                                  : 0.0f;
  }
  float* level = levelSignal + c * kBandRow;
  float* env = levelEnvelope + c * kBandRow;
  auto holdTail = [&]() {
    for (int32_t j = untrusted; j < N; ++j) {
      level[j] = std::max(level[j], tailHold);
      env[j] = std::max(env[j], tailHold);
    }
  };
  const float rate = sampleRate;
  if (rmsDetection) {
    // Half the RMS window in samples, rounded up to a multiple of 8: 5 ms at 44100 Hz gives 110,
    // then 112. The limit of N / 2 keeps the growing window at the start and the shrinking one at
    // the end from reading outside the frame.
    int32_t h2 = static_cast<int32_t>(h.rmsBlockMs * rate * 0.0005f);
    h2 = std::max(h2, 1);
    h2 = (h2 + 7) / 8 * 8;
    h2 = std::min(h2, N / 2);
    float E = 0.0f;
    for (int32_t k = 0; k < h2; ++k) E += Y[k] * Y[k];
    for (int32_t j = 0; j < h2; ++j) {
      E += Y[h2 + j] * Y[h2 + j];
      level[j] = env[j] = std::sqrt(E / static_cast<float>(h2 + j));
    }
    for (int32_t j = h2; j < N - h2; ++j) {
      // The running sum can slip below zero by rounding when a loud sample leaves it, and the
      // square root would then give NaN.
      E = std::max(E - Y[j - h2] * Y[j - h2], 0.0f);
      level[j] = env[j] = std::sqrt(E * 0.5f / static_cast<float>(h2));
      E += Y[j + h2] * Y[j + h2];
    }
    // No samples follow the frame, so the window shrinks and the divisor goes with it, from 2 * h2
    // down to h2 + 1.
    for (int32_t j = std::max(N - h2, h2); j < N; ++j) {
      E = std::max(E - Y[j - h2] * Y[j - h2], 0.0f);
      level[j] = env[j] = std::sqrt(E / static_cast<float>(N + h2 - j));
    }
    holdTail();
    return;
  }

  // Peak envelope, run backwards so that it rises ahead of every peak; the
  // release slows for bass, whose samples keep their sign for long spans.
  const int32_t m = std::clamp(h.bassPowerSmoothing, 0, 5);
  const float a = std::pow(0.70710677f, 999.99994f / (rate * h.peakSmoothingMs));
  const float beta = 1.0f - a;
  // The release weight w grows by this much per sample but drops to its target at once, so after a
  // fall to 0 it needs 200 samples to reach the full beta.
  const float rho = 0.005f * beta;
  const float b = std::pow(0.70710677f, 4.0f * h.peakBassHz / rate);
  const float b8 = std::pow(0.062499985f, 4.0f * h.peakBassHz / rate);
  // Both sums start at 1, so that the quotient in target is defined even when the frame ends in
  // silence.
  float sSum = 1.0f, qSum = 1.0f, w = 0.0f;
  auto target = [&]() {
    if (m == 0) return beta;
    // Samples of one sign make both sums equal, d goes to 0 and the envelope holds; quickly
    // alternating signs bring d near 1 and the full release. Example: d = 0.5 with m = 2 leaves a
    // quarter of beta.
    const float d = 1.0f - std::fabs(sSum) / qSum;
    float p = 1.0f;
    for (int32_t k = 0; k < m; ++k) p *= d;
    return beta * p;
  };
  const int32_t G = S / 8;
  float* gm = groupMax[c];
  float* gs = groupSignedSum[c];
  float* gq = groupMagnitudeSum[c];
  auto groupSums = [&](int32_t gi) {
    float mx = 0.0f, sum = 0.0f, mag = 0.0f;
    for (int32_t k = 0; k < 8; ++k) {
      const float v = Y[8 * gi + k];
      mx = std::max(mx, std::fabs(v));
      sum += v;
      mag += std::fabs(v);
    }
    gm[gi] = mx;
    gs[gi] = sum;
    gq[gi] = mag;
  };
  // One group step of the reduced-rate envelope: the bass sums, the release
  // ramp and the retention over the group's 8 samples.
  auto groupRetention = [&](int32_t gi) {
    if (m >= 1) {
      sSum = gs[gi] + b8 * sSum;
      qSum = gq[gi] + b8 * qSum;
    }
    w = std::min(w + 8.0f * rho, target());
    // Three squarings raise the per-sample retention to the 8th power, one factor for each sample
    // of the group.
    float r = 1.0f - w;
    r = r * r;
    r = r * r;
    return r * r;
  };
  // The expander's envelope has one value per group of 8 samples, in the first G places of env,
  // and levelSignal is not filled. The backward pass lets it rise ahead of a peak, the forward
  // pass lets it fall after one, and the larger of both is kept.
  if (h.expanderMode) {
    float e = 0.0f;
    for (int32_t gi = G - 1; gi >= 0; --gi) {
      groupSums(gi);
      const float r = groupRetention(gi);
      e = std::max((1.0f - r) * gm[gi] + r * e, gm[gi]);
      env[gi] = e;
    }
    float f = 0.0f;
    for (int32_t gi = 0; gi < G; ++gi) {
      const float r = groupRetention(gi);
      f = std::max((1.0f - r) * env[gi] + r * f, gm[gi]);
      env[gi] = std::max(env[gi], f);
    }
    return;
  }
  if (h.perSamplePeak) {
    float e = 0.0f;
    for (int32_t j = S - 1; j >= 0; --j) {
      const float x = std::fabs(Y[j]);
      level[j] = x;
      if (m >= 1) {
        sSum = Y[j] + b * sSum;
        qSum = x + b * qSum;
      }
      w = std::min(w + rho, target());
      e = std::max(w * x + (1.0f - w) * e, x);
      env[j] = e;
    }
    holdTail();
    return;
  }
  float e = 0.0f;
  for (int32_t gi = G - 1; gi >= 0; --gi) {
    groupSums(gi);
    if (m >= 1) {
      sSum = gs[gi] + b8 * sSum;
      qSum = gq[gi] + b8 * qSum;
    }
    w = std::min(w + 8.0f * rho, target());
    // The cap lets the envelope move at least 0.325 percent of the way to the group's peak in each
    // group, even where the bass sums ask for a complete hold.
    const float r = std::min(1.0f - w, 0.99675f);
    e = std::max((1.0f - r) * gm[gi] + r * e, gm[gi]);
    env[8 * gi] = e;
  }
  for (int32_t gi = 0; gi < G; ++gi) {
    // The next group's point is still as the pass above left it, since this loop writes only the
    // seven points between. The last group has no successor and stays level.
    const float e0 = env[8 * gi];
    const float e1 = gi + 1 < G ? env[8 * gi + 8] : e0;
    level[8 * gi] = std::fabs(Y[8 * gi]);
    for (int32_t k = 1; k < 8; ++k) {
      level[8 * gi + k] = std::fabs(Y[8 * gi + k]);
      const float f = static_cast<float>(k) / 8.0f;
      env[8 * gi + k] = (1.0f - f) * e0 + f * e1;
    }
  }
  holdTail();
}

// The first mode that is set wins: envelope gain, envelope copy, expander, then the dispatch table
// with the arguments from prepareKernels. The member is noted for channel 0 alone, so the reading
// does not depend on which channel ran last.
void MultibandGain::selectKernel(int32_t c, int32_t deferApply) {
  const CompressorSettings& h = *settings;
  const DynamicsBandSettings& s = *h.bandSettings;
  const int32_t N = blockSize;
  selections_[c].fetch_add(1, std::memory_order_relaxed);
  float* audio = bandSignal + c * kBandRow;
  if (h.envelopeGainMode) {
    const float k = s.drive * densityFactor * s.density;
    const float* env = levelEnvelope + c * kBandRow;
    // Brings the envelope to 8192 times k. The floor of 1024 limits the lift to 8: an envelope of
    // 4096 is doubled, one of 100 gets the factor 8.
    for (int32_t i = 0; i < N; ++i) audio[i] = k * audio[i] * 8192.0f / std::max(env[i], 1024.0f);
    if (c == 0) lastMember_.store(0, std::memory_order_relaxed);
    return;
  }
  if (h.envelopeCopyMode) {
    // The first channel's arrays, whichever channel asks.
    rowProduct(bandSignal, frameWindow, levelEnvelope, N);
    if (c == 0) lastMember_.store(0, std::memory_order_relaxed);
    return;
  }
  if (h.expanderMode) {
    if (c == 0) lastMember_.store(1, std::memory_order_relaxed);
    multibandKernelExpander(*this, c, deferApply);
    return;
  }
  const int32_t cell = kernelCell(kernelFeatures(h, deferApply));
  if (c == 0) lastMember_.store(kernelMemberOf(cell), std::memory_order_relaxed);
  kKernelDispatch[static_cast<size_t>(cell)](*this, c, deferApply, args_);
}

// Limits the gains in kernelGain to the band's ceiling and applies them. Drops act at once, while
// recovery is held to the factor limiterRelease per sample, counted from the last gain in hopGain.
void MultibandGain::limitBandGain(int32_t c, int32_t lookahead, float outputGain) {
  const int32_t N = blockSize;
  const int32_t u = N - overlap;
  const float L = settings->bandSettings->limit;
  // The output gain contains densityFactor, so the ceiling is divided by it beforehand: a limit of
  // 30000 with a factor of 0.84 becomes about 35700.
  const float ceiling = L / std::max(densityFactor, 0.01f);
  const float r = limiterRelease;
  const float x = outputGain;
  const bool smoothed = settings->gainSlopeLimit != 0;
  const bool restart = minGainRestart[c].load(std::memory_order_relaxed) != 0;
  lookahead = std::max(lookahead, 0);
  float* G = kernelGain[c];
  const float* A = kernelLevel + c * kBandRow;
  const float* B = levelEnvelope + c * kBandRow;
  float* X = bandSignal + c * kBandRow;
  float p = hopGain[c];
  float least = minGain[c].load(std::memory_order_relaxed);
  for (int32_t k = 0; k < N; ++k) {
    const int32_t ahead = std::min(k + lookahead, N - 1);
    // Takes the lower of the gain now and the one lookahead samples later, so a reduction starts
    // early. The later entry has not been overwritten yet, even when the loop stores back into G.
    const float m = std::min(G[k], G[ahead]);
    float a = ceiling / std::max(A[k] * m, 1.0f);
    a = std::min(a, 1.0f);
    a = std::min(a, r * p);
    // A zero level lifts the lower bound to 1.0; so does a zero ceiling,
    // which would otherwise divide zero by zero.
    const float level = B[k] * m;
    const float lower = level > ceiling ? ceiling / level : 1.0f;
    // The envelope's bound overrides the slow recovery: once the envelope fits under the ceiling,
    // lower is 1 and the gain returns there directly.
    const float g = std::max(a, lower);
    p = g;
    least = restart ? std::min(g, 1.0f) : std::min(least, g);
    if (smoothed) {
      G[k] = g * m;
    } else {
      X[k] = x * X[k] * m * g;
    }
    // The next frame starts at sample u, so it must continue from the gain just before it and not
    // from the end of this frame.
    if (k == u - 1) hopGain[c] = g;
  }
  minGain[c].store(least, std::memory_order_relaxed);
  if (smoothed && N >= 1) {
    // The backward pass spreads each dip to the samples before it and the forward pass slows the
    // rise after it. At 0.75 percent per sample, a halving of the gain takes about 93 samples.
    for (int32_t k = N - 2; k >= 0; --k) G[k] = std::min(G[k], 1.0075f * G[k + 1]);
    float v = G[0];
    for (int32_t k = 0; k < N; ++k) {
      v = k == 0 ? G[0] : std::min(G[k], 1.0075f * v);
      X[k] = X[k] * x * v;
    }
  }
  if (restart) minGainRestart[c].store(0, std::memory_order_relaxed);
}

// Needs levelStage finished for all channels. Example with separation 0.5 and levels 8000 and
// 2000: type 0 lifts the quieter to 5000 and leaves the louder, while the other types pull both
// towards the root mean square of 5831, to about 6915 and 3915. A separation of 1 skips the work.
void MultibandGain::linkChannelLevels() {
  const float s = settings->bandSettings->channelSeparation;
  const int32_t n = blockSize;
  if (s >= 1.0f || channelCount <= 1 || n <= 0) return;
  for (float* base : {levelSignal, levelEnvelope}) {
    for (int32_t i = 0; i < n; ++i) {
      if (peakType0) {
        float m = 0.0f;
        for (int32_t c = 0; c < channelCount; ++c) m = std::max(m, base[c * kBandRow + i]);
        for (int32_t c = 0; c < channelCount; ++c) {
          float& v = base[c * kBandRow + i];
          v = std::max((1.0f - s) * m + s * v, v);
        }
      } else {
        float sum = 0.0f;
        for (int32_t c = 0; c < channelCount; ++c)
          sum += base[c * kBandRow + i] * base[c * kBandRow + i];
        const float r = std::sqrt(sum / static_cast<float>(std::max(channelCount, 1)));
        for (int32_t c = 0; c < channelCount; ++c) {
          float& v = base[c * kBandRow + i];
          v = (1.0f - s) * r + s * v;
        }
      }
    }
  }
}

// Moves the expander's opening ahead by the look-ahead, rounded to the nearest multiple of 8 (11
// gives 8, 12 gives 16), then draws both channels towards the smaller gain. Holding comes first,
// so the link sees the final curves.
void MultibandGain::holdAndLinkGains() {
  const int32_t N = blockSize;
  const int32_t L = pointsOf(settings->lookAheadTime, sampleRate);
  const int32_t m = 8 * ((L + 4) / 8);
  if (m > 0) {
    for (int32_t c = 0; c < std::min(channelCount, 2); ++c) {
      float* g = gainCurve[c];
      // Going upwards reads entries that are not yet changed; going downwards would spread one
      // high gain over the whole curve before it.
      for (int32_t i = 0; i < N; ++i) g[i] = std::max(g[i], g[i + m < N ? i + m : N - 1]);
    }
  }
  const float s = settings->bandSettings->channelSeparation;
  if (channelCount != 2 || !(s < 1.0f)) return;
  for (int32_t i = 0; i < N; ++i) {
    const float n = std::min(gainCurve[0][i], gainCurve[1][i]);
    gainCurve[0][i] = (1.0f - s) * n + s * gainCurve[0][i];
    gainCurve[1][i] = (1.0f - s) * n + s * gainCurve[1][i];
  }
}

void MultibandGain::run(const FftWorkspace* workspace, const FrameGeometry& geometry,
                        float* channels, int32_t count, uint8_t* direction) {
  if (!setupBlock(workspace, geometry, channels, count)) return;
  const int32_t n = std::min(count, 2);
  auto loop = [&](auto body) {
    // The flag flips at every pass and belongs to the caller, so the channel order alternates from
    // pass to pass. Each pass therefore has to finish for both channels before the next begins.
    const bool reverse = *direction != 0;
    *direction ^= 1;
    for (int32_t k = 0; k < n; ++k) body(reverse ? n - 1 - k : k);
  };
  loop([&](int32_t c) { levelStage(c); });
  // The expander's envelope is one value per group, which the per-sample link does not fit; its
  // channels are linked on the gain curves instead.
  if (!settings->expanderMode) linkChannelLevels();
  loop([&](int32_t c) { selectKernel(c, 0); });
  if (settings->expanderMode) {
    holdAndLinkGains();
    loop([&](int32_t c) {
      float* x = channels + c * kBandRow;
      for (int32_t i = 0; i < blockSize; ++i) x[i] *= gainCurve[c][i];
    });
  }
  releaseBlockBuffers();
  staticGain.store(staticMakeupGain, std::memory_order_relaxed);
  for (int32_t c = 0; c < 2; ++c) {
    // With one channel, the second display slot repeats the first.
    const int32_t k = c < n ? c : 0;
    shownGain[c].store(kernelWords[k].committedGain * hopGain[k], std::memory_order_relaxed);
  }
  // Stored last and with release order, so a reader that acquires the flag also sees the gains
  // written above.
  shownFresh.store(1, std::memory_order_release);
}

void MultibandGain::process(StageCall& call) { compress(call, CompressorInputs{}); }

void MultibandGain::compress(StageCall& call, const CompressorInputs&) {
  // Calls with pairs, without a geometry or with another length than the frame go to the plain
  // stage, and no gain is computed for them.
  if (call.pairs || !call.geometry || call.n != call.geometry->size) {
    ChainStage::process(call);
    return;
  }
  if (call.out != call.in) ChainStage::process(call);  // work in place on the output
  // Without a toggle from the caller, a local one starts every block in forward channel order.
  uint8_t toggle = 0;
  run(call.workspace, *call.geometry, call.out, call.channels, call.toggle ? call.toggle : &toggle);
}

// The base receives the address of ownSettings before this body has filled it. That works because
// the MultibandGain constructor and its reset store the pointer without reading through it, a rule
// to keep when changing either.
WidebandGain::WidebandGain(uint8_t lowLatencyFlag)
    : MultibandGain(&ownSettings, lowLatencyFlag), equaliser_(new FilterDesign()) {
  ownSettings.bandSettings = &ownBand;
  neutralBandSettings(ownBand);
  ownBand.sidechainEq = equaliser_;
}

WidebandGain::~WidebandGain() { delete equaliser_; }

// The rows are stored first and the record last with release order, so a block that sees the new
// record in compress also sees its rows.
void WidebandGain::bindSettings(const ProcessingSettings* record, const MultibandRows* rows) {
  rows_.store(rows, std::memory_order_relaxed);
  record_.store(record, std::memory_order_release);
}

void WidebandGain::compress(StageCall& call, const CompressorInputs& inputs) {
  const ProcessingSettings* record = record_.load(std::memory_order_acquire);
  const MultibandRows* rows = rows_.load(std::memory_order_relaxed);
  // Loaded at the start of the block, so one block works with one set of values; with nothing
  // bound, the settings stay as they are.
  if (record && rows) loadGainRows(*rows, *record, ownBand, ownSettings);
  // Has to be set before the base call, where the factor scales the threshold for the curve tables
  // and the kernels.
  externalLevelFactor = externalLevel.load(std::memory_order_relaxed);
  MultibandGain::compress(call, inputs);
}

}  // namespace quillon
