/*
 * Splits a stereo frame into five frequency bands with FFT weights, raises the side signal of the
 * upper four where it is quiet against the band's level, and sums the bands back into the caller's
 * rows. process refreshes the parameters and calls run, which rebuilds the weight table when size
 * or rate changes, transforms both channels once, then makes each band's time signal and hands it
 * to sideGain. Gain trackers and overlapped detection rows carry over between frames, so frames
 * must arrive in time order. Meter sums reach readMeters through atomics, and restart flags go the
 * other way.
 */
#include "blocks/stereo/stereo_boost.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/dynamics/mb2_stage.h"
#include "blocks/stereo/side_boost.h"
#include "blocks/stereo/stereo_image_block.h"
#include "blocks/zeroed_floats.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kWeightRow = StereoBoost::kMaxSize / 2 + 8;
constexpr int32_t kSpectrum = StereoBoost::kMaxSize + 2;
constexpr int32_t kBoostRow = StereoBoost::kMaxSize;
// The band edges: 44,100 x m / 4,096 Hz.
constexpr double kEdgeHz[8] = {64.599609375, 215.33203125, 258.3984375, 861.328125,
                               1033.59375,   3445.3125,    4134.375,    13781.25};
constexpr float kGainBound = 4e27f;
constexpr float kGainFloor = -3.9e27f;
constexpr float kProtectionHeadroom = 1.175f;
constexpr int32_t kMeterWindow = 10001;

// Turns NaN, infinities and values at or beyond the bound into 1, so one bad frame cannot hold a
// tracker for good. The test is negated because comparisons with NaN are false. -3.95e27 passes it
// and is raised to -3.9e27.
float restored(float v) {
  if (!(v > -kGainBound && v < kGainBound)) return 1.0f;
  return std::max(v, kGainFloor);
}

// Moves the packed Nyquist value (slot 1) behind the N/2 bins.
void unpack(float* x, int32_t n) {
  // With n = 8, bins 0 to 4 now fill floats 0 to 9 as real and imaginary pairs, so one loop can
  // weight DC and Nyquist like the rest.
  x[n] = x[1];
  x[n + 1] = 0.0f;
  x[1] = 0.0f;
}
void pack(float* x, int32_t n) { x[1] = x[n]; }

}  // namespace

// Folds ten bands into five: volumes of neighbours are added, speeds averaged. Volumes 3 and 4 at
// 4000 and 6000 give the second band a soft limit of 10000. sideProcessing is not read from the
// record and returns to its default of 1.
StereoBoostParams readStereoBoostParams(const ProcessingSettings& r) {
  const float vol[10] = {loadSetting(r.PARAM_MultibandVol1), loadSetting(r.PARAM_MultibandVol2),
                         loadSetting(r.PARAM_MultibandVol3), loadSetting(r.PARAM_MultibandVol4),
                         loadSetting(r.PARAM_MultibandVol5), loadSetting(r.PARAM_MultibandVol6),
                         loadSetting(r.PARAM_MultibandVol7), loadSetting(r.PARAM_MultibandVol8),
                         loadSetting(r.PARAM_MultibandVol9), loadSetting(r.PARAM_MultibandVol10)};
  const float att[10] = {loadSetting(r.PARAM_MultibandAtt1), loadSetting(r.PARAM_MultibandAtt2),
                         loadSetting(r.PARAM_MultibandAtt3), loadSetting(r.PARAM_MultibandAtt4),
                         loadSetting(r.PARAM_MultibandAtt5), loadSetting(r.PARAM_MultibandAtt6),
                         loadSetting(r.PARAM_MultibandAtt7), loadSetting(r.PARAM_MultibandAtt8),
                         loadSetting(r.PARAM_MultibandAtt9), loadSetting(r.PARAM_MultibandAtt10)};
  const float dec[10] = {loadSetting(r.PARAM_MultibandDec1), loadSetting(r.PARAM_MultibandDec2),
                         loadSetting(r.PARAM_MultibandDec3), loadSetting(r.PARAM_MultibandDec4),
                         loadSetting(r.PARAM_MultibandDec5), loadSetting(r.PARAM_MultibandDec6),
                         loadSetting(r.PARAM_MultibandDec7), loadSetting(r.PARAM_MultibandDec8),
                         loadSetting(r.PARAM_MultibandDec9), loadSetting(r.PARAM_MultibandDec10)};
  StereoBoostParams p;
  for (int32_t b = 0; b < StereoBoost::kBands; ++b) {
    p.softLimit[b] = vol[2 * b] + vol[2 * b + 1];
    p.upSpeed[b] = 0.5f * (att[2 * b] + att[2 * b + 1]);
    p.downSpeed[b] = 0.5f * (dec[2 * b] + dec[2 * b + 1]);
  }
  p.strength = loadSetting(r.PARAM_StereoBoost_Strength);
  p.maxIncrease = loadSetting(r.PARAM_StereoBoost_MaxIncrease);
  p.multiplier = loadSetting(r.PARAM_StereoBoost_Multiply);
  p.neverBelow = loadSetting(r.PARAM_StereoBoost_NotBelowOriginal);
  p.protection = loadSetting(r.PARAM_StereoBoost_ExcessiveReverbProtection_Enabled);
  return p;
}

StereoBoost::StereoBoost()
    : guard_(new BandLimiterBlock()),
      weights_(zeroedFloats(size_t(kBands * kWeightRow), "StereoBoost")),
      spectra_(zeroedFloats(size_t(2 * kSpectrum), "StereoBoost")),
      bands_(zeroedFloats(size_t(kBands * 2 * kBoostRow), "StereoBoost")),
      overlapped_(zeroedFloats(size_t(kBands * 2 * kBoostRow), "StereoBoost")),
      output_(zeroedFloats(size_t(2 * kBoostRow), "StereoBoost")) {
  guard_->setGeometry(BandLimiterBlock::kOrder);
  guard_->reset();
  guard_->limiterOn = 1;
}

StereoBoost::~StereoBoost() {
  delete guard_;
  for (float* p : {weights_, spectra_, bands_, overlapped_, output_}) alignedFree(p);
}

// A band's falling slope spans the same bins as the next band's rising slope, and the two raised
// cosines add up to 1 there. At a positive rate the five rows therefore sum to 1 in each bin, and
// unboosted bands rebuild the frame.
void StereoBoost::buildTable(int32_t n, float rate) {
  tableRate_ = rate;
  tableSize_ = n;
  const int32_t top = n / 2 + 1;
  auto bin = [&](double hz) {
    if (rate <= 0.0f) return 0;
    // Truncates, and caps at one past Nyquist to keep the fills inside the row. At 48,000 Hz and n
    // = 4,096, 64.6 Hz lies at 5.51 and becomes bin 5; 215.3 Hz lies at 18.4 and becomes 18.
    return std::min(static_cast<int32_t>(((1.0 / rate) * hz) * n), top);
  };
  for (int32_t b = 0; b < kBands; ++b) {
    int32_t* e = edges[b];
    e[0] = b == 0 ? 0 : bin(kEdgeHz[2 * b - 2]);
    e[1] = b == 0 ? 0 : bin(kEdgeHz[2 * b - 1]);
    // The last band has no upper slope: ending one past Nyquist makes the flat loop cover bin n /
    // 2 itself.
    e[2] = b == kBands - 1 ? (rate <= 0.0f ? 0 : top) : bin(kEdgeHz[2 * b]);
    e[3] = b == kBands - 1 ? (rate <= 0.0f ? 0 : top) : bin(kEdgeHz[2 * b + 1]);
    float* w = weights_ + b * kWeightRow;
    std::fill(w, w + kWeightRow, 0.0f);
    const float up = e[1] > e[0] ? 1.0f / float(e[1] - e[0]) : 1.0f;
    float pos = 0.0f;
    for (int32_t k = e[0]; k < e[1]; ++k, pos += up)
      w[k] = static_cast<float>(0.5 * (1.0 - std::cos(M_PI * pos)));
    for (int32_t k = e[1]; k < e[2]; ++k) w[k] = 1.0f;
    const float down = e[3] > e[2] ? -1.0f / float(e[3] - e[2]) : -1.0f;
    pos = 1.0f;
    for (int32_t k = e[2]; k < e[3]; ++k, pos += down)
      w[k] = static_cast<float>(0.5 * (1.0 - std::cos(M_PI * pos)));
  }
}

void StereoBoost::process(StageCall& call) {
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry || call.channels < 2) return;
  // The acquire load pairs with the release store in bindSettings. Without a bound record the
  // current params stay in force.
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    params = readStereoBoostParams(*r);
  run(*call.geometry, call.workspace, call.pool ? call.pool : call.geometry->pool, call.out);
}

void StereoBoost::sideGain(const FrameGeometry& g, int32_t b) {
  const int32_t n = g.size, v = g.overlap;
  const int32_t hopPoint = n - v;
  float* l = bands_ + b * 2 * kBoostRow;
  float* r = l + kBoostRow;
  float* out = output_;
  if (b == 0 || !params.sideProcessing) {
    for (int32_t k = 0; k < n; ++k) {
      out[k] += l[k];
      out[kBoostRow + k] += r[k];
    }
    return;
  }
  const float* dl = overlapped_ + b * 2 * kBoostRow;
  const float* dr = dl + kBoostRow;
  const float* detect = g.windows->Wq;
  // Steps a copy, because the state to keep is the one near the hop point, not the one at the
  // frame's end.
  Tracker t = saved_[b];
  t.x = restored(t.x);
  t.y = restored(t.y);
  t.kx = restored(t.kx);
  t.ky = restored(t.ky);
  const float strength = std::max(params.strength, 0.001f);
  const float vol = params.softLimit[b], up = params.upSpeed[b], down = params.downSpeed[b];
  const float most = params.maxIncrease, mult = params.multiplier;
  const bool neverBelow = params.neverBelow != 0;
  float levels = 0.0f, sides = 0.0f, boosted = 0.0f;
  for (int32_t k = 0; k < n; ++k) {
    const float x0 = l[k], x1 = r[k];
    // Detection takes the overlapped sum where the previous frame reaches in and the windowed band
    // after that; the audio itself comes from the plain band rows.
    const float d0 = k < v ? dl[k] : detect[k] * x0;
    const float d1 = k < v ? dr[k] : detect[k] * x1;
    const float level = (std::fabs(d0) + std::fabs(d1)) / 2.0f;
    const float s = (x0 - x1) / 2.0f, m = (x0 + x1) / 2.0f, ds = (d0 - d1) / 2.0f;
    levels += level;
    sides += std::fabs(s);
    // The peak jumps to a higher level at once, decays at the up speed and stays at 1e-7 or more,
    // which keeps the next division defined in silence.
    t.peak = std::max({(1.0f - up) * t.peak, level, 1e-7f});
    const float norm = 32768.0f / t.peak;
    const float u = std::fabs(strength * level * norm);
    const float e = std::fabs(strength * ds * norm);
    // With strength 1, limit 10000 and a level of 1000 at its peak, u is 32768 and x heads for
    // 10000 / 42768 = 0.23. A side of 100 gives e = 3277 and y heads for 0.75. Their ratio, 3.2,
    // is then cut to a maxIncrease of 3.
    trackSideGain(u, vol, up, down, t.x, t.kx);
    trackSideGain(e, vol, up, down, t.y, t.ky);
    const float sb = boostSide(s, t.x, t.y, most, mult, neverBelow);
    boosted += std::fabs(sb);
    out[k] += m + sb;
    out[kBoostRow + k] += m - sb;
    // The next frame starts with this frame's last v samples again, so it must resume from here.
    // Without overlap the loop never meets hopPoint and the line after it saves the state.
    if (k == hopPoint) saved_[b] = t;
  }
  if (hopPoint >= n) saved_[b] = t;
  trackers_[b] = t;
  // Meters: restarted by the reader through the flags.
  const bool restart = restartLevel.exchange(0, std::memory_order_relaxed) != 0;
  const bool restartB = restartBoosted.exchange(0, std::memory_order_relaxed) != 0;
  // A pending flag makes the new value replace the old total. The exchange clears the flag, so
  // later bands add again. Load and store are separate steps, which holds only while one thread
  // writes the sums.
  auto add = [&](std::atomic<float>& sum, float value, bool fresh) {
    sum.store(fresh ? value : sum.load(std::memory_order_relaxed) + value,
              std::memory_order_relaxed);
  };
  add(levelSum, levels, restart);
  add(sideSum, sides, restart);
  meterCount.store(restart ? n : meterCount.load(std::memory_order_relaxed) + n,
                   std::memory_order_relaxed);
  add(boostedSum, boosted, restartB);
}

void StereoBoost::run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool,
                      float* rows) {
  const int32_t n = g.size, v = g.overlap, half = n / 2;
  const FftSetup* setup = fftSetupForSize(n);
  if (!g.windows || !ws || !ws->work || n > kMaxSize || n < 8 || !setup) return;
  float* left = rows;
  float* right = rows + kChannelRowStride;
  // The protection's reference: the unprocessed frame with some headroom.
  float* reference = params.protection && pool ? claim_ss(pool) : nullptr;
  // The copy must be made before rows is overwritten. With no pool or no free claim the frame is
  // boosted without the protection.
  if (reference) {
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t k = 0; k < n; ++k)
        reference[c * kChannelRowStride + k] =
            kProtectionHeadroom * rows[c * kChannelRowStride + k];
  }
  if (g.sampleRate != tableRate_ || n != tableSize_) buildTable(n, g.sampleRate);

  float* spectrum[2] = {spectra_, spectra_ + kSpectrum};
  float* bandSpectrum = ws->block ? ws->block + kSpectrumAOffsetFloats : nullptr;
  // rows has not been written yet, so the frame passes unchanged, but the claim must still be
  // given back.
  if (!bandSpectrum) {
    if (reference) release_ss(pool, &reference);
    return;
  }
  for (int32_t c = 0; c < 2; ++c) {
    realFftForward(setup, c ? right : left, spectrum[c], ws->work);
    unpack(spectrum[c], n);
  }
  std::fill(output_, output_ + 2 * kBoostRow, 0.0f);
  const float* blend = g.windows->Wc;
  const int32_t carried = std::min(v, n - v);
  for (int32_t b = 0; b < kBands; ++b) {
    const float* w = weights_ + b * kWeightRow;
    float* a = bands_ + b * 2 * kBoostRow;
    float* o = overlapped_ + b * 2 * kBoostRow;
    for (int32_t c = 0; c < 2; ++c) {
      const float* x = spectrum[c];
      // Weights a copy, since the channel spectrum is needed intact for the next band.
      for (int32_t k = 0; k <= half; ++k) {
        bandSpectrum[2 * k] = x[2 * k] * w[k];
        bandSpectrum[2 * k + 1] = x[2 * k + 1] * w[k];
      }
      pack(bandSpectrum, n);
      float* row = a + c * kBoostRow;
      realFftBackward(setup, bandSpectrum, row, ws->work);
      const float scale = 1.0f / float(n);
      rowScale(row, row, scale, n);
      float* ov = o + c * kBoostRow;
      // Adds the previous frame's tail to the new head: with n = 4,096 and v = 1,024, slots 3072
      // to 4095 move onto 0 to 1023. This has to run before the next loop, which overwrites that
      // tail.
      for (int32_t k = 0; k < carried; ++k) ov[k] = ov[k + n - v] + blend[k] * row[k];
      for (int32_t k = carried; k < n; ++k) ov[k] = blend[k] * row[k];
    }
    sideGain(g, b);
  }
  std::memcpy(left, output_, sizeof(float) * size_t(n));
  std::memcpy(right, output_ + kBoostRow, sizeof(float) * size_t(n));
  if (reference) {
    guard_->sampleRate = g.sampleRate;
    StereoSections::processBands(guard_, pool, rows, reference, g.order, g.overlap, g.overlap2,
                                 false);
    release_ss(pool, &reference);
  }
  staticGain.store(1.0f, std::memory_order_relaxed);
}

void StereoBoost::readMeters(float* before, float* after, Mb2StereoMeasures* bands) {
  const int32_t bandCount = bands ? bands->count.load(std::memory_order_relaxed) : 0;
  // Below the window the last ratios are returned again, 0 before the first full one.
  if (meterCount.load(std::memory_order_relaxed) + bandCount >= kMeterWindow) {
    const float bandLevels = bands ? bands->totalLevel() : 0.0f;
    const float bandBefore = bands ? bands->totalBefore() : 0.0f;
    const float bandAfter = bands ? bands->totalAfter() : 0.0f;
    // The same small term above and below the line makes silence read as a ratio of 1 and avoids 0
    // / 0.
    const float levels = bandLevels + 1e-6f + levelSum.load(std::memory_order_relaxed);
    lastBefore_ = (bandBefore + 1e-6f + sideSum.load(std::memory_order_relaxed)) / levels;
    lastAfter_ = (bandAfter + 1e-6f + boostedSum.load(std::memory_order_relaxed)) / levels;
    // The sums are not cleared here: the audio side does that at its next boosted band, so it
    // stays their only writer.
    restartLevel.store(1, std::memory_order_relaxed);
    restartBoosted.store(1, std::memory_order_relaxed);
    if (bands) bands->firstSample.store(1, std::memory_order_relaxed);
  }
  *before = lastBefore_;
  *after = lastAfter_;
}

}  // namespace quillon
