/*
 * Extracts the low band from a frame of interleaved stereo pairs, bends it through a sine curve,
 * filters it again and adds it back in place of what was taken out. A stage call copies input to
 * output, refreshes the settings from the bound record and hands the output to run, which works in
 * place. Both filters are resized or retuned there before use, and one scratch claim holds the
 * band throughout. Level maxima are published through relaxed atomics at the end.
 */
#include "blocks/bass_treble/bass_boost_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/circle_constants.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kExtended = 4096;  // where the short frames' extended copy starts in the scratch

void filterPairs(FftBlock* filter, float* in, float* out) { analyzeBlock(filter, in, out); }

}  // namespace

BassBoostSettings readBassBoostSettings(const ProcessingSettings& r) {
  BassBoostSettings s;
  s.strength = loadSetting(r.PARAM_BassBoost_Strength2);
  s.drive = loadSetting(r.PARAM_BassBoost_Drive);
  s.inputStart = loadSetting(r.PARAM_BassBoost_Freq1);
  s.inputEnd = loadSetting(r.PARAM_BassBoost_Freq2);
  s.outputStart = loadSetting(r.PARAM_BassBoost_HarmonicsFreq1);
  s.outputEnd = loadSetting(r.PARAM_BassBoost_HarmonicsFreq2);
  s.preserveLouderPeaks = loadSetting(r.PARAM_BassBoost_PreserveLouderPeaks);
  s.difference = loadSetting(r.PARAM_BassBoost_Difference);
  s.strengthFactor = loadSetting(r.PARAM_QUICK_BB);
  return s;
}

BassBoostBlock::BassBoostBlock() : inputFilter_(new FftBlock()), outputFilter_(new FftBlock()) {
  reset();
}

BassBoostBlock::~BassBoostBlock() {
  delete inputFilter_;
  delete outputFilter_;
}

// Leaves the settings, the filters and order_ alone, so the next frame of the same order needs no
// resizing.
void BassBoostBlock::reset() {
  for (auto& bank : meters)
    for (auto& m : bank) m.store(0.0f, std::memory_order_relaxed);
  freshMeters[0].store(0, std::memory_order_relaxed);
  freshMeters[1].store(0, std::memory_order_relaxed);
  firstFrame_ = true;
}

void BassBoostBlock::processSecondary(StageCall& call, float clipLevel) {
  // The copy comes before the early returns, so the output holds the programme even when nothing
  // is processed.
  if (call.in != call.out) std::memcpy(call.out, call.in, sizeof(float) * 2 * size_t(call.n));
  if (!call.geometry || !call.pairs) return;
  // With no record bound, the settings keep whatever values they last had.
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    settings = readBassBoostSettings(*r);
  run(*call.geometry, call.workspace, call.pool ? call.pool : call.geometry->pool, call.out,
      clipLevel);
}

void BassBoostBlock::run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool,
                         float* x, float clipLevel) {
  const int32_t n = g.size;
  const bool shortFrames = g.order <= 9;
  const int32_t order = shortFrames ? g.order + 1 : g.order;
  const int32_t pairs = shortFrames ? 2 * n : n;  // pairs the filters see
  // Short frames need filter output and extended copy side by side in one claim: 512 pairs become
  // 1024, or 2048 floats, which fit below kExtended.
  if (!pool || !ws || !ws->work || !g.windows || g.order < 4 ||
      (shortFrames ? 2 * pairs > kExtended : 2 * n > kScratchFloats))
    return;
  const WindowSet& w = *g.windows;
  const float* wa = w.interleavedInput;
  const float* wb = w.interleavedOutput;
  const float* wc = w.interleavedClamp;
  if (!wa || !wb || !wc) return;
  ScratchClaim claim(pool);
  if (!claim) return;  // no scratch: the frame passes unchanged
  const BassBoostSettings& p = settings;
  // The floor keeps the division by drive at the end finite; a setting of 0.5 gives a gain of 1.
  const float d = std::max(p.drive, 0.01f), drive = 2.0f * d;
  const float s = p.strength * p.strengthFactor;
  const float cl = clipLevel;
  const float clSafe = std::max(cl, 0.000001f);
  // order_ starts at -1, so the first frame that gets here sizes both filters.
  if (order != order_) {
    order_ = order;
    inputFilter_->setSize(order, 0, 8);
    outputFilter_->setSize(order, 0, 8);
  }
  for (FftBlock* f : {inputFilter_, outputFilter_}) {
    FftBlock::bindWorkspace(f, ws);
    f->sampleRate = g.sampleRate;
  }
  inputFilter_->band.lowerEdge = p.inputStart;
  inputFilter_->band.upperEdge = p.inputEnd;
  // The output band never starts below the input band's end and spans at least 50 Hz: an input end
  // of 200 with outputs 120 and 210 gives 200 to 250.
  const float a = std::max(p.outputStart, p.inputEnd);
  outputFilter_->band.lowerEdge = a;
  outputFilter_->band.upperEdge = std::max(p.outputEnd, a + 50.0f);

  float* o = claim.get();
  // The frame the filters see: the frame itself, or for short frames the
  // windowed frame followed by its mirror image.
  float* v = x;
  const int32_t floats = 2 * n;
  if (shortFrames) {
    v = o + kExtended;
    for (int32_t i = 0; i < floats; ++i) v[i] = x[i] * wa[i] * drive;
    for (int32_t j = 0; j < n; ++j) {
      v[floats + 2 * j] = v[2 * (n - 1 - j)] * drive;
      v[floats + 2 * j + 1] = v[2 * (n - 1 - j) + 1] * drive;
    }
  } else {
    rowScale(x, x, drive, floats);
  }
  filterPairs(inputFilter_, v, o);
  if (p.preserveLouderPeaks) {
    for (int32_t i = 0; i < 2 * pairs; ++i) {
      const float limit = shortFrames ? cl : cl * wc[i];
      o[i] = std::clamp(o[i], -limit, limit);
    }
    // The clamp creates harmonics, so the band is filtered again before it is subtracted; what
    // exceeded the limit stays in v.
    filterPairs(inputFilter_, o, o);
  }
  const bool exact = s > 0.99f && s < 1.01f && !p.preserveLouderPeaks;
  double energyIn[2] = {0.0, 0.0};
  for (int32_t i = 0; i < floats; ++i) {
    // For long frames v is x itself, so from here on x holds the remainder. Only the first n pairs
    // matter; a mirrored half is not read back.
    v[i] = exact ? v[i] - o[i] : v[i] - s * o[i];
    energyIn[i & 1] += double(o[i]) * o[i];
  }
  // The soft clip: a sine up to the clip level.
  const float scale = kHalfPiF / clSafe;
  for (int32_t i = 0; i < 2 * pairs; ++i) {
    if (shortFrames) {
      // Half the clip level comes out as sin(pi/4), about 0.71 of it; anything at or above the
      // level comes out as the level.
      o[i] = cl * std::sin(std::clamp(o[i] * scale, -kHalfPiF, kHalfPiF));
    } else {
      o[i] = cl * std::sin(std::clamp(o[i] * wa[i] * scale, -kHalfPiF, kHalfPiF)) * wb[i];
    }
  }
  filterPairs(outputFilter_, o, o);
  const bool differenceOut = p.difference && blockFlag.load(std::memory_order_relaxed);
  double energyOut[2] = {0.0, 0.0};
  for (int32_t i = 0; i < floats; ++i) {
    const float added = s * o[i];
    const float y = differenceOut ? added : v[i] + added;
    // Dividing the drive out again means it sets how hard the curve is hit, not the overall gain.
    // Long frames had wb applied to the clipped band already.
    x[i] = shortFrames ? y * wb[i] / drive : y / drive;
    energyOut[i & 1] += double(o[i]) * o[i];
  }
  // Meters.
  const float c = 1.4144f / std::max(cl, 0.00001f), r = 1.0f / float(n);
  float values[4];
  for (int32_t ch = 0; ch < 2; ++ch) {
    const float in = std::sqrt(float(energyIn[ch]) * r);
    values[ch] = in * c;
    values[2 + ch] = (s * std::sqrt(float(energyOut[ch]) * r) + (1.0f - s) * in) * c;
  }
  for (int32_t k = 0; k < 4; ++k) {
    meters[0][k].store(std::max(meters[0][k].load(std::memory_order_relaxed), values[k]),
                       std::memory_order_relaxed);
    meters[1][k].store(
        firstFrame_ ? values[k] : std::max(meters[1][k].load(std::memory_order_relaxed), values[k]),
        std::memory_order_relaxed);
  }
  firstFrame_ = false;
  freshMeters[0].store(1, std::memory_order_relaxed);
  freshMeters[1].store(1, std::memory_order_relaxed);
}

}  // namespace quillon
