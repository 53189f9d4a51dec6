/*
 * Levels interleaved stereo frames with several linked compressor states, in one of two forms. One
 * entry point runs one to three bands: a weighted copy of the input drives the gains, each band's
 * compressor applies its gain to the full input, and splits then cut the results to their bands
 * and add them. The other compares a wideband compressor with bass and highs compressors and adds
 * extra bass or highs to the input. Both take over a pending gain preset first, check the frame,
 * and pass it on unprocessed if a precondition fails. States and filters persist between frames.
 */
#include "blocks/dynamics/agc_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "blocks/common/block_pattern.h"
#include "blocks/compressor/history_block.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// NaN marks "no preset waiting". It compares unequal even to itself, so the test for it has to be
// std::isnan.
constexpr float kNoPreset = std::numeric_limits<float>::quiet_NaN();

// Band-split edges (lower, upper) in Hz: detector and output splits between
// bands 1 and 2, then between bands 2 and 3.
constexpr float kSplitEdges[4][2] = {
    {150.0f, 250.0f}, {250.0f, 400.0f}, {1000.0f, 5300.0f}, {1000.0f, 5300.0f}};

// A kernel block length the compressor accepts: a power of two from 256 on.
int32_t blockLength(int32_t v) { return v >= 256 && (v & (v - 1)) == 0 ? v : 16384; }

// Raises each channel's entry to the state's gain if that is larger. The result is the maximum
// over the bands only because run sets the pair to 0 first.
void maxPair(float* pair, const HistoryBlock& s) {
  pair[0] = std::max(pair[0], s.outputPair[0]);
  pair[1] = std::max(pair[1], s.outputPair[1]);
}

// Band b's level rows follow its source: the source's gains become the
// floors and multiplier reference, its raised gains (times `scale`) the
// ceilings.
void linkRows(HistoryBlock& to, const HistoryBlock& from, float scale) {
  // Relies on the order of the Row enum: rows 0, 1 and 2 (main, secondary, target) land in rows 3,
  // 4 and 5 (two floors and the multiplier reference).
  for (int32_t r = 0; r < 3; ++r)
    std::memcpy(to.rows[HistoryBlock::kRowFloorMain + r], from.rows[HistoryBlock::kRowMainGain + r],
                sizeof(to.rows[0]));
  // Rows 6 and 7 go to rows 9 and 10. With a raised gain of 0.8 and a scale of 1.5 the ceiling
  // becomes 1.2.
  for (int32_t r = 0; r < 2; ++r) {
    for (int32_t j = 0; j < HistoryBlock::kIndexes; ++j) {
      for (int32_t c = 0; c < 2; ++c)
        to.rows[HistoryBlock::kRowCeilingMain + r][j][c] =
            from.rows[HistoryBlock::kRowMainRaised + r][j][c] * scale;
    }
  }
}

// The compressor controls both AGC forms take alike from the settings.
AgcStateControls sharedAgcControls(const ProcessingSettings& r, float gate) {
  // Fields not set here keep the defaults of the struct, so each caller still has to fill in the
  // volume, separation, matrix and block size values.
  AgcStateControls c;
  c.attack = loadSetting(r.PARAM_DualbandAtt1);
  c.decay = loadSetting(r.PARAM_DualbandDec1);
  c.removePeaks = loadSetting(r.PARAM_Dualband_RemoveRemainingPeaksAbove);
  c.writeGate = true;
  c.gatingLevel = gate;
  c.writeCompanion = true;
  c.gatingCompanion = 1.0f;
  c.jumpThreshold = loadSetting(r.PARAM_agc_rms_jump_threshold);
  c.jumpWidth = loadSetting(r.PARAM_agc_rms_jump_steepness);
  return c;
}

}  // namespace

AgcStage::AgcStage() : pendingPreset_(kNoPreset) {
  // The edges are set before setFftOrder sizes the splits, and that call also needs weighting_ to
  // exist, so it comes last.
  for (int32_t k = 0; k < kSplits; ++k) {
    splits_[k] = new FftBlock();
    splits_[k]->band.lowerEdge = kSplitEdges[k][0];
    splits_[k]->band.upperEdge = kSplitEdges[k][1];
  }
  weighting_ = new HighsRcFilter(HighsRcFilter::kEmphasis, &flatChoice_);
  for (HistoryBlock*& s : states_) s = new HistoryBlock();
  setFftOrder(11);
}

AgcStage::~AgcStage() {
  for (FftBlock* b : splits_) delete b;
  delete weighting_;
  for (HistoryBlock* s : states_) delete s;
}

// order_ remembers the size in use; the frame methods call this only when the frame's order
// differs from it, so the filters are not set up again on every frame.
void AgcStage::setFftOrder(int32_t order) {
  order_ = order;
  for (FftBlock* b : splits_) b->setSize(order, 0, 8);
  setOverlapBlockOrder(weighting_, order);
}

// Only leaves the value for the next frame, which applies it before touching the states. A second
// call before that frame replaces the first.
void AgcStage::presetGain(float value) { pendingPreset_.store(value, std::memory_order_release); }

void AgcStage::applyPendingPreset() {
  // The exchange takes the value and puts the marker back in one step, so a preset is applied once
  // and one stored meanwhile waits for the next frame.
  const float v = pendingPreset_.exchange(kNoPreset, std::memory_order_acq_rel);
  if (std::isnan(v)) return;
  for (HistoryBlock* s : states_) {
    s->mainGain[0] = s->mainGain[1] = v;
    s->secondaryGain[0] = s->secondaryGain[1] = v;
  }
  // The extra bass and highs gains restart at 1, which adds nothing to the input.
  std::fill(outputGains, outputGains + 4, 1.0f);
}

// Copies one set of controls into a state. The write flags let a caller hold back single values,
// in which case the state keeps what it already has; band 3 uses this to keep its own jump values.
void AgcStage::writeStateControls(HistoryBlock& s, const AgcStateControls& c) {
  s.targetLevel[0] = s.targetLevel[1] = c.maxVolume;
  s.riseSpeed = c.attack;
  s.fallSpeed = c.decay;
  s.peakFactor[0] = s.peakFactor[1] = c.removePeaks;
  s.holdBandDb = c.window;
  if (c.writeGate) s.fullRiseLevel = c.gatingLevel;
  if (c.writeCompanion) s.riseSpeedMul = c.gatingCompanion;
  s.deepMode = 1;
  s.secondaryOn = 1;
  if (c.writeJumpValues) {
    s.secondaryRatioStart = c.jumpThreshold;
    s.secondaryRatioSpan = c.jumpWidth;
  }
  s.stereoIndependence = c.channelSeparation;
  s.riseAcceleration = c.upPush;
  s.stereoPeakLink = c.peaksInMono;
  s.compositePower = c.bs412Prepare;
  s.altRiseLaw = c.improvedRelease;
  // A length that is not a power of two from 256 on becomes 16384: 512 passes since 512 & 511 is
  // 0, while 300 is replaced.
  s.kernelBlockLength = blockLength(c.blockSize);
  s.detectionLink = c.matrix;
  s.stereoReduction = c.stereoReduction;
  s.linkFloorFactor = std::max(c.channelMix, 0.0f);
  s.linkFloorMax = c.channelMax;
}

void AgcStage::processGain(StageCall& call) {
  applyPendingPreset();
  const FrameGeometry* g = call.geometry;
  // Unlike process, this form also requires separate input and output buffers, because the
  // difference output at the end of runSeparate subtracts the untouched input.
  const bool runs = settings() && g && call.workspace && call.workspace->work &&
                    call.staticBuffer && call.n <= HistoryBlock::kMaxPairs && call.n == g->size &&
                    g->order <= 12 && call.out != call.in;
  if (!runs) {
    if (call.out != call.in) std::memcpy(call.out, call.in, sizeof(float) * 2 * size_t(call.n));
    return;
  }
  runSeparate(call);
}

void AgcStage::updateHighsTables(int32_t v, float base) {
  const float full = std::pow(base, -1.0f / float(std::max(1, v)));
  const float half = std::pow(base, -0.5f / float(std::max(1, v)));
  // The two powers stand for the base in the cache key, so the table loop runs again only after
  // the corner bin or the steepness changes.
  if (v == highsKey_ && full == highsCache_[0] && half == highsCache_[1]) return;
  highsKey_ = v;
  highsCache_[0] = full;
  highsCache_[1] = half;
  // Bins above the corner keep a factor of 1. With v at 0 the whole table stays at 1 and no
  // filtering takes place.
  std::fill(highsHalf_, highsHalf_ + kHighsTable, 1.0f);
  std::fill(highsFull_, highsFull_ + kHighsTable, 1.0f);
  if (v < 1) return;
  // Running products from the highs bin down: the attenuation grows by the
  // slope for every factor e of frequency below the corner.
  float h = 1.0f, f = 1.0f;
  // With v = 3 and base = 10, highsFull_[3] is 10^(-1/4) = 0.562 and highsFull_[2] is 10^(-1/4 -
  // 1/3) = 0.261. highsHalf_ holds the square roots, half the attenuation in dB. The caller keeps
  // v below kHighsTable, so the writes stay inside the arrays.
  for (int32_t j = v; j >= 0; --j) {
    h *= std::pow(base, -0.5f / float(j + 1));
    f *= std::pow(base, -1.0f / float(j + 1));
    highsHalf_[j] = h;
    highsFull_[j] = f;
  }
}

namespace {

// Scales bins 0 .. count - 1 of a stereo record spectrum (four floats a bin).
void scaleBins(float* spectrum, const float* factors, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t q = 0; q < 4; ++q) spectrum[4 * k + q] *= factors[k];
  }
}

// The bass factors over bins aL + 1 .. top: base^(-slope (phi + k - aL - 1) / a').
void scaleBass(float* spectrum, int32_t first, int32_t top, float phi, float width, float base,
               float slope) {
  // Multiplying by a constant step replaces a power per bin. With first = 2, phi = 0.5, width =
  // 2.5, base = 10 and slope = 1, bin 3 gets 10^(-0.2) = 0.631 and bin 4 gets 10^(-0.6) = 0.251.
  // Bins up to first stay unchanged.
  const float step = std::pow(base, -slope / width);
  float f = std::pow(base, -slope * phi / width);
  for (int32_t k = first + 1; k <= top; ++k) {
    for (int32_t q = 0; q < 4; ++q) spectrum[4 * k + q] *= f;
    f *= step;
  }
}

}  // namespace

// Three states measure the whole input, its bass and its highs, but all apply their gain to the
// same full input. Comparing their outputs sample by sample therefore compares the gains, and the
// ratio decides how much filtered bass or highs is added to the input.
void AgcStage::runSeparate(StageCall& call) {
  const ProcessingSettings& r = *settings();
  const FrameGeometry& g = *call.geometry;
  const FftWorkspace* ws = call.workspace;
  const int32_t n = call.n;
  FftBlock* fft = splits_[kDetect12];
  for (FftBlock* b : splits_) {
    FftBlock::bindWorkspace(b, ws);
    b->sampleRate = g.sampleRate;
  }
  if (g.order != order_) setFftOrder(g.order);
  const bool bassOn = loadSetting(r.PARAM_Dualband_SeparateBass) != 0;
  const bool highsOn = loadSetting(r.PARAM_Dualband_SeparateHigh) != 0;
  const float rate = std::max(g.sampleRate, 1.0f);
  const int32_t m = 1 << g.order, top = m / 2;
  const float drive = loadSetting(r.PARAM_DualbandDrive);
  float gate = loadSetting(r.PARAM_Dualband_GatingLevel) * drive;
  if (loadSetting(r.PARAM_Agc_gating_no_preamp)) gate *= preAmpGain;
  // The corner frequency as the nearest bin: 3000 Hz at 44,100 Hz and m = 2048 gives 139.3, so bin
  // 139.
  const int32_t v =
      std::min(static_cast<int32_t>(
                   float(m) * loadSetting(r.PARAM_Dualband_SeparateHigh_freq) / rate + 0.5f),
               kHighsTable - 1);
  // The bass corner keeps its fraction: 100 Hz in the same setting gives 4.64, split into aL = 4
  // and phi = 0.64. The lower limit on width keeps the divisions in scaleBass defined for a corner
  // of 0 Hz.
  const float a = float(m) * loadSetting(r.PARAM_Dualband_SeparateBass_freq) / rate;
  const int32_t aL = static_cast<int32_t>(a);
  const float phi = a - float(aL), width = std::max(a, 0.1f);
  // Converts dB to an amplitude factor, 20 dB to 10. The limit of 1 means a negative steepness
  // cannot turn the attenuation into a boost.
  const float highsBase = std::max(
      1.0f, std::pow(10.0f, loadSetting(r.PARAM_Dualband_SeparateHigh_freq_steepness) / 20.0f));
  const float bassBase = std::max(
      1.0f, std::pow(10.0f, loadSetting(r.PARAM_Dualband_SeparateBass_freq_steepness) / 20.0f));
  // Rounds up to a multiple of eight, 139 to 144. The added bins hold a table factor of 1 and do
  // not change.
  const int32_t scaled = std::min((v + 7) / 8 * 8, top);
  updateHighsTables(v, highsBase);

  const float* in = call.in;
  float* out = call.out;
  float* s = call.staticBuffer;  // the spectrum S, 2m + 4 floats
  ScratchClaim e(call.pool), bass(call.pool), highs(call.pool), fullHighs(call.pool),
      fullBass(call.pool);
  if (!e || !bass || !highs || !fullHighs || !fullBass) {
    std::memcpy(out, in, sizeof(float) * 2 * size_t(n));
    return;
  }
  fft->forwardStereo(s, g.order, in);
  // Highs come first and work on a copy, since the bass branch scales the spectrum s in place.
  if (highsOn) {
    std::memcpy(highs.get(), s, sizeof(float) * (2 * size_t(m) + 4));
    scaleBins(highs.get(), highsHalf_, scaled);
    fft->inverseStereo(highs.get(), g.order, highs.get());
  }
  if (bassOn) {
    // Detection uses half the slope; the signals that are added later are filtered with the full
    // slope.
    if (aL < top) scaleBass(s, aL, top, phi, width, bassBase, 0.5f);
    fft->inverseStereo(s, g.order, bass.get());
  }
  AgcStateControls c = sharedAgcControls(r, gate);
  c.maxVolume = loadSetting(r.PARAM_DualbandVol1);
  const uint8_t matrix = loadSetting(r.PARAM_multibandAgc_matrix);
  // With the matrix on, the channels run fully independent and the mono peak setting is ignored.
  c.channelSeparation = matrix ? 1.0f : loadSetting(r.PARAM_Dualband_ChannelSeparation);
  c.upPush = loadSetting(r.PARAM_Dualband_UpPush);
  c.peaksInMono = matrix ? 0 : loadSetting(r.PARAM_Dualband_RemoveRemainingPeaksMono);
  c.bs412Prepare = bs412Flag ? loadSetting(r.PARAM_agc_bs412_prepare_on) : uint8_t{0};
  c.improvedRelease = loadSetting(r.PARAM_AGC_improved_release);
  c.blockSize = loadSetting(r.PARAM_AgcBlockLatencySize);
  c.matrix = matrix;
  c.stereoReduction = loadSetting(r.PARAM_multibandAgc_matrix_reducestereo);
  c.channelMix = loadSetting(r.PARAM_multibandAgc_matrix_reducestereo_channelmix);
  c.channelMax = loadSetting(r.PARAM_multibandAgc_matrix_reducestereo_channelmix_max);
  for (int32_t k = kSeparateFull; k <= kSeparateHighs; ++k) writeStateControls(*states_[k], c);
  for (int32_t k = kSeparateBass; k <= kSeparateHighs; ++k) {
    states_[k]->couplingOn = 0;
    states_[k]->couplingFactor = 1.0f;
    states_[k]->ceilingMode = 0;
  }
  // Results go to scratch buffers so that `in` stays intact: the next two runs, the second
  // spectrum and the final mix all read it again.
  runCompressorStage(states_[kSeparateFull], ws, &g, 0.0f, in, in, e.get(), n, 0);
  if (bassOn)
    runCompressorStage(states_[kSeparateBass], ws, &g, 0.0f, bass.get(), in, bass.get(), n, 0);
  if (highsOn)
    runCompressorStage(states_[kSeparateHighs], ws, &g, 0.0f, highs.get(), in, highs.get(), n, 0);
  // Scaling the bass changed s, so the full-slope filters need a fresh spectrum of the input.
  fft->forwardStereo(s, g.order, in);
  if (highsOn) {
    std::memcpy(fullHighs.get(), s, sizeof(float) * (2 * size_t(m) + 4));
    scaleBins(fullHighs.get(), highsFull_, scaled);
    fft->inverseStereo(fullHighs.get(), g.order, fullHighs.get());
  }
  if (bassOn) {
    if (aL < top) scaleBass(s, aL, top, phi, width, bassBase, 1.0f);
    fft->inverseStereo(s, g.order, fullBass.get());
  }

  float gb[2], gh[2];
  for (int32_t ch = 0; ch < 2; ++ch) {
    gb[ch] = restoreGainOrUnity(outputGains[ch]);
    gh[ch] = restoreGainOrUnity(outputGains[2 + ch]);
  }
  // The largest growth of the gain per sample. The rate factor halves the step at 88,200 Hz, where
  // there are twice as many samples per second.
  const float riseBass = 1.0f + (44100.0f / rate) * c.attack *
                                    loadSetting(r.PARAM_DualBand_SeparateBass_increase_release);
  const float riseHighs = 1.0f + (44100.0f / rate) * c.attack *
                                     loadSetting(r.PARAM_DualBand_SeparateHigh_increase_release);
  const float offsetBass = loadSetting(r.PARAM_Dualband_SeparateBass_agcbass_offset);
  const float offsetHighs = loadSetting(r.PARAM_Dualband_SeparateHigh_agchigh_offset);
  const float maxBass = loadSetting(r.PARAM_Dualband_SeparateBass_agcbass_extra_loudness);
  const float maxHighs = loadSetting(r.PARAM_Dualband_SeparateHigh_agchigh_extra_loudness);
  // The next frame starts at this sample because the last g.overlap samples are covered again.
  // Saving the gains here, not at the end, stops the overlap from being counted twice: with 2048
  // samples and an overlap of 1024 they are saved before sample 1024.
  const int32_t saveAt = n - std::clamp(g.overlap, 0, n);
  float peakBass[2] = {}, peakHighs[2] = {};
  const float* ev = e.get();
  const float* bv = bass.get();
  const float* hv = highs.get();
  const float* fv = fullHighs.get();
  const float* gv = fullBass.get();
  for (int32_t i = 0; i < n; ++i) {
    if (i == saveAt) {
      if (bassOn) outputGains[0] = gb[0], outputGains[1] = gb[1];
      if (highsOn) outputGains[2] = gh[0], outputGains[3] = gh[1];
    }
    for (int32_t ch = 0; ch < 2; ++ch) {
      const int32_t k = 2 * i + ch;
      const float level = std::fabs(ev[k]);
      float y = in[k];
      if (bassOn) {
        // At a wideband output of 1 or less the gain holds, which also avoids dividing by values
        // near zero.
        if (level > 1.0f) {
          // With level = 1000, a bass output of 2000, a gain of 1 and an offset of 0.5, t is 2.001
          // - 0.5 = 1.501.
          float t = (std::fabs(bv[k]) + gb[ch]) / level - offsetBass;
          t = std::max(std::min(t, maxBass), 1.0f);
          // Rises are limited by riseBass, falls take effect at once: from a gain of 1 with
          // riseBass = 1.01 and t = 1.501 the new gain is 1.01.
          gb[ch] = std::min(riseBass * gb[ch], t);
        }
        // Only the part above 1 is added, so a gain of 1 leaves the sample as it came in.
        y += (gb[ch] - 1.0f) * gv[k];
        peakBass[ch] = std::max(peakBass[ch], gb[ch]);
      }
      if (highsOn) {
        if (level > 1.0f) {
          float t = (std::fabs(hv[k]) + gh[ch]) / level - offsetHighs;
          t = std::max(std::min(t, maxHighs), 1.0f);
          gh[ch] = std::min(riseHighs * gh[ch], t);
        }
        y += (gh[ch] - 1.0f) * fv[k];
        peakHighs[ch] = std::max(peakHighs[ch], gh[ch]);
      }
      out[k] = y;
    }
  }
  // The first four meters hold the bass peaks and the last four the highs peaks, channels
  // alternating. A part that is switched off reports 0.
  for (int32_t k = 0; k < 4; ++k) {
    separateMeters[k].store(peakBass[k % 2], std::memory_order_relaxed);
    separateMeters[4 + k].store(peakHighs[k % 2], std::memory_order_relaxed);
  }
  // Leaves only what was added to the input, the extra bass and highs.
  if (loadSetting(r.PARAM_Dualband_SeparateBass_diff)) {
    rowSubtract(out, in, 2 * n);
  }
}

void AgcStage::process(StageCall& call) {
  applyPendingPreset();
  const FrameGeometry* g = call.geometry;
  const bool runs = settings() && g && call.pairs && call.workspace && call.workspace->work &&
                    call.staticBuffer && call.n <= HistoryBlock::kMaxPairs && call.n == g->size &&
                    g->order <= 12;
  if (!runs) {
    if (call.out != call.in) std::memcpy(call.out, call.in, sizeof(float) * 2 * size_t(call.n));
    return;
  }
  run(call);
  staticGain.store(std::max(outputPair[0], outputPair[1]), std::memory_order_release);
  // A frame that could not run leaves the pair at 0 and the meter alone.
  if (outputPair[0] > 0.0f || outputPair[1] > 0.0f) {
    for (int32_t c = 0; c < 2; ++c)
      widebandGains[c].store(outputPair[c], std::memory_order_relaxed);
  }
}

void AgcStage::showGains(int32_t band, const HistoryBlock& s) {
  for (int32_t c = 0; c < 2; ++c)
    bandGains[band][c].store(s.outputPair[c], std::memory_order_relaxed);
}

void AgcStage::run(StageCall& call) {
  const ProcessingSettings& r = *settings();
  const FrameGeometry& g = *call.geometry;
  const FftWorkspace* ws = call.workspace;
  const int32_t n = call.n;
  for (FftBlock* b : splits_) {
    FftBlock::bindWorkspace(b, ws);
    b->sampleRate = g.sampleRate;
  }
  FftBlock::bindWorkspace(weighting_, ws);
  if (g.order != order_) setFftOrder(g.order);
  // Cleared before any early return, so process can tell from a pair of zeros that no compressor
  // ran.
  outputPair[0] = outputPair[1] = 0.0f;

  const float drive = loadSetting(r.PARAM_DualbandDrive);
  float gate = loadSetting(r.PARAM_Dualband_GatingLevel) * drive;
  if (loadSetting(r.PARAM_Agc_gating_no_preamp)) gate *= preAmpGain;
  const float volume = loadSetting(r.PARAM_DualbandVol1) * 1.2f;
  const float scale = 1.0f / std::max(1.0f, loadSetting(r.PARAM_Dualband_Ratio));
  const uint8_t ratioType = loadSetting(r.PARAM_Dualband_RatioType);
  const int32_t count = loadSetting(r.PARAM_Dualband_UseTwoBands);
  // A setting of 1 means one band, 3 or more means three, and anything else, 0 included, means
  // two.
  const int32_t bands = count == 1 ? 1 : count >= 3 ? 3 : 2;
  const uint8_t matrix = loadSetting(r.PARAM_multibandAgc_matrix);
  const float highsRelative = loadSetting(r.PARAM_Dualband_HighsRelativeVolume);
  const float veryHighsRelative = loadSetting(r.PARAM_Dualband_VeryHighsMaxRelativeVolume);
  const float highsMax = loadSetting(r.PARAM_Dualband_HighsMaxRelativeVolume);
  const float lock = loadSetting(r.PARAM_Agc_Dualband_LockBassToBand2Strength);
  const float peaks2 = loadSetting(r.PARAM_Dualband_RemoveRemainingPeaksAbove2);

  AgcStateControls c = sharedAgcControls(r, gate);
  c.maxVolume = volume;
  c.window = loadSetting(r.PARAM_Dualband_Window);
  c.channelSeparation = matrix ? 1.0f : loadSetting(r.PARAM_Dualband_ChannelSeparation);
  c.upPush = loadSetting(r.PARAM_Dualband_UpPush);
  c.peaksInMono = matrix ? 0 : loadSetting(r.PARAM_Dualband_RemoveRemainingPeaksMono);
  c.bs412Prepare = bs412Flag ? loadSetting(r.PARAM_agc_bs412_prepare_on) : uint8_t{0};
  c.improvedRelease = loadSetting(r.PARAM_AGC_improved_release);
  c.blockSize = loadSetting(r.PARAM_AgcBlockLatencySize);
  c.matrix = matrix;
  c.stereoReduction = loadSetting(r.PARAM_multibandAgc_matrix_reducestereo);
  c.channelMix = loadSetting(r.PARAM_multibandAgc_matrix_reducestereo_channelmix);
  c.channelMax = loadSetting(r.PARAM_multibandAgc_matrix_reducestereo_channelmix_max);
  HistoryBlock& band1 = *states_[kBand1];
  HistoryBlock& bassLock = *states_[kBassLock];
  HistoryBlock& band2 = *states_[kBand2];
  HistoryBlock& band3 = *states_[kBand3];
  // Both states get the same controls because either may lead: bassLock when the lock strength is
  // above 0, band1 otherwise.
  writeStateControls(band1, c);
  writeStateControls(bassLock, c);

  const float* in = call.in;
  float* out = call.out;
  ScratchClaim d0(call.pool);
  if (!d0) {
    std::memcpy(out, in, sizeof(float) * 2 * size_t(n));
    return;
  }
  // The detector: the input through the level weighting.
  LevelWeighting weighting;
  weighting.ituHead = loadSetting(r.PARAM_Dualband_ITU1770);
  weighting.ituBass = loadSetting(r.PARAM_Dualband_ITU1770Bass);
  weighting.loudAllowanceDb = loadSetting(r.PARAM_agc_reduce_loud_freqs);
  // The weighting shapes only the detector signal d0. The compressors take `in` as their source,
  // so it affects the gain and not the tone directly.
  runFrameVariant(weighting_, ws, &g, call.staticBuffer, in, d0.get(), n, &weighting);

  agcWidebandStatus.store(bands == 1 ? 1 : 0, std::memory_order_relaxed);
  if (bands == 1) {
    // A locked frame leaves ceilingMode at 1 in band1, so a change to one band has to clear it.
    band1.floorMode = band1.ceilingMode = 0;
    bassLock.floorMode = bassLock.ceilingMode = 0;
    runCompressorStage(&band1, ws, &g, scale, d0.get(), in, out, n, ratioType);
    outputPair[0] = band1.outputPair[0];
    outputPair[1] = band1.outputPair[1];
    showGains(0, band1);
    return;
  }
  ScratchClaim d1(call.pool), d2(call.pool);
  if (!d1 || !d2) {
    std::memcpy(out, in, sizeof(float) * 2 * size_t(n));
    return;
  }
  runFrame(splits_[kDetect12], ws, call.staticBuffer, d0.get(), d1.get(), n, 3);
  if (bands == 3) runFrame(splits_[kDetect23], ws, call.staticBuffer, d0.get(), d2.get(), n, 3);

  const bool locked = lock > 0.0f;
  AgcStateControls c2 = c;
  c2.maxVolume = volume * highsRelative;
  // Dividing by the relative volume cancels it out of target times peak factor: at 0.5 the target
  // halves and the factor doubles, and their product stays volume times peaks2.
  c2.removePeaks = peaks2 / highsRelative;
  c2.writeGate = false;
  // The leading state has not run yet in this frame, so band 2 takes the speed factor of its
  // previous run. The gating level itself is not written to band 2.
  c2.gatingCompanion = (locked ? bassLock : band1).levelSpeedFactor;
  writeStateControls(band2, c2);
  if (!locked) {
    band1.multiplierOn = 0;
    // Has to run before linkRows, which copies the gain rows this run writes into the floors and
    // ceilings of band 2.
    runCompressorStage(&band1, ws, &g, scale, d0.get(), in, out, n, ratioType);
    maxPair(outputPair, band1);
    band2.floorMode = band2.ceilingMode = 1;
    linkRows(band2, band1, highsMax);
    runCompressorStage(&band2, ws, &g, scale, d1.get(), in, d1.get(), n, ratioType);
    maxPair(outputPair, band2);
  } else {
    // With no source and no output this run only advances the gains. Band 2 follows them, and
    // band1 runs last so that it can be tied to the finished rows of band 2.
    runCompressorStage(&bassLock, ws, &g, scale, d0.get(), nullptr, nullptr, n, ratioType);
    maxPair(outputPair, bassLock);
    band2.floorMode = band2.ceilingMode = 1;
    linkRows(band2, bassLock, highsMax);
    runCompressorStage(&band2, ws, &g, scale, d1.get(), in, d1.get(), n, ratioType);
    maxPair(outputPair, band2);
    band1.multiplierOn = 1;
    band1.multiplierBlend = highsMax;
    linkRows(band1, band2, 1.0f);
    // A strength of 0.5 gives a multiplier of 1.5. Strengths of 0 or below never get here, so it
    // is above 1.
    band1.multiplier = lock + 1.0f;
    band1.ceilingMode = 1;
    runCompressorStage(&band1, ws, &g, scale, d0.get(), in, out, n, ratioType);
  }
  showGains(0, band1);
  showGains(1, band2);
  if (bands == 3) {
    AgcStateControls c3 = c;
    c3.maxVolume = volume * veryHighsRelative;
    c3.attack = loadSetting(r.PARAM_DualbandAtt2);
    c3.decay = loadSetting(r.PARAM_DualbandDec2);
    c3.removePeaks = peaks2 / veryHighsRelative;
    c3.writeGate = false;
    c3.writeCompanion = false;
    c3.writeJumpValues = false;
    writeStateControls(band3, c3);
    band3.couplingOn = 1;
    // Points into the table that band 2 has just filled, so band 3 must run after it. Both states
    // live as long as the stage, which keeps the pointers valid.
    for (int32_t j = 0; j < HistoryBlock::kIndexes; ++j) band3.coupledRows[j] = &band2.peakRatio[j];
    std::memcpy(band3.coupledGainLimit, band2.targetGainRow, sizeof(band3.coupledGainLimit));
    // Takes the ceilings only, unscaled; unlike band 2, band 3 gets no floors, hence floorMode 0.
    for (int32_t k = 0; k < 2; ++k)
      std::memcpy(band3.rows[HistoryBlock::kRowCeilingMain + k],
                  band2.rows[HistoryBlock::kRowMainRaised + k], sizeof(band3.rows[0]));
    band3.floorMode = 0;
    band3.ceilingMode = 1;
    runCompressorStage(&band3, ws, &g, scale, d2.get(), in, d2.get(), n, ratioType);
    maxPair(outputPair, band3);
    showGains(2, band3);
  }
  // The band outputs through complementary splits, then added.
  runFrameVariant(splits_[kOutput12], ws, d1.get(), n);
  // Each compressor output still covers the full spectrum, so the bands are cut out only here,
  // after the gains. With three bands, band 2 passes through both output splits.
  analyzeBlock(splits_[kOutput12], out, out);
  if (bands == 3) {
    runFrameVariant(splits_[kOutput23], ws, d2.get(), n);
    analyzeBlock(splits_[kOutput23], d1.get(), d1.get());
  }
  const float* a = d1.get();
  const float* b = d2.get();
  // With two bands d2 was claimed but never filled, so it must not enter the sum.
  for (int32_t i = 0; i < 2 * n; ++i) out[i] += bands == 3 ? a[i] + b[i] : a[i];
}

}  // namespace quillon
