/*
 * Turns a block's new samples into one speech-or-music figure. detectVoice cuts the middle out of
 * a windowed frame and undoes the window, feed appends those samples to a ring per channel and
 * runs analyse for every 512 that have come due, and analyse transforms 2,048 samples and updates
 * the running estimates. The rings share one write and one read index. The stereo estimate, the
 * channel levels and result_ carry over between analyses until reset clears them.
 */
#include "blocks/analysis/voice_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr int32_t kBins = VoiceDetector::kAnalysis / 2;  // 1,024 (+ Nyquist)
constexpr int32_t kHistory = VoiceDetector::kAnalysis - VoiceDetector::kStep;

float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

}  // namespace

VoiceDetector::VoiceDetector() {
  // One allocation holds the rings, the window, the windowed frame and both spectra. A spectrum is
  // 1,025 real/imaginary pairs, 2,050 floats, so the extra 8 make room for the Nyquist pair.
  const size_t floats = 2 * size_t{kRing} + 2 * size_t{kAnalysis} + 2 * size_t{kAnalysis + 8};
  store_.reset(new float[floats]());
  float* p = store_.get();
  rings_[0] = p;
  rings_[1] = p + kRing;
  window_ = p + 2 * kRing;
  frame_ = window_ + kAnalysis;
  spectra_[0] = frame_ + kAnalysis;
  spectra_[1] = spectra_[0] + kAnalysis + 8;
  for (int32_t k = 0; k < kAnalysis; ++k)
    window_[k] = float(0.5 * (1.0 - std::cos((k + 0.5) * 2.0 * M_PI / kAnalysis)));
  reset();
}

VoiceDetector::~VoiceDetector() = default;

void VoiceDetector::reset() {
  // Starting fully stereo makes the mono test answer 0 (music) until near-identical channels have
  // worn stereo_ down.
  stereo_ = 1.0f;
  // Filled by position: the four levels start at 1, the two cross measures, the correlation and
  // the decision at 0.
  for (Channel& c : channels_) c = Channel{1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (auto& s : shown) s.store(1.0f, std::memory_order_relaxed);
  result_ = 0.0f;
  shownResult.store(0.0f, std::memory_order_relaxed);
  // One fill clears both rings because the constructor lays them end to end.
  std::fill(rings_[0], rings_[0] + 2 * kRing, 0.0f);
  write_ = read_ = 0;
}

// monoReference is not taken from the record, so it keeps its default of 0.05.
VoiceDetector::Settings VoiceDetector::readSettings(const ProcessingSettings& r) {
  Settings s;
  s.sibilanceTest = loadSetting(r.PARAM_VoiceDetection_VoiceSibilanceOn);
  s.monoTest = loadSetting(r.PARAM_VoiceDetection_VoiceMonoOn);
  s.monoAdjustSeconds = loadSetting(r.PARAM_VoiceDetection_mono_adjust_time_seconds);
  s.stereoVoiceBelowDb = loadSetting(r.PARAM_VoiceDetection_stereo_voice_below);
  s.stereoMusicAboveDb = loadSetting(r.PARAM_VoiceDetection_stereo_music_above);
  s.vowelsHz[0] = loadSetting(r.PARAM_VoiceDetection_VoiceVowelsStart);
  s.vowelsHz[1] = loadSetting(r.PARAM_VoiceDetection_VoiceVowelsStop);
  s.sibilancesHz[0] = loadSetting(r.PARAM_VoiceDetection_VoiceSiliblesStart);
  s.sibilancesHz[1] = loadSetting(r.PARAM_VoiceDetection_VoiceSiliblesStop);
  s.vocalsThreshold = loadSetting(r.PARAM_VoiceDetection_threshold_vocals);
  s.sibilancesThreshold = loadSetting(r.PARAM_VoiceDetection_threshold_sillables);
  s.sibilanceMultiplier = loadSetting(r.PARAM_VoiceDetection_sil_multiplier);
  s.slidersSeconds = loadSetting(r.PARAM_VoiceDetection_time_to_move_top_sliders_seconds);
  s.speechThreshold = loadSetting(r.PARAM_VoiceDetection_voice_threshold);
  s.musicThreshold = loadSetting(r.PARAM_VoiceDetection_music_threshold);
  s.decidedSeconds = loadSetting(r.PARAM_VoiceDetection_voice_decided_speed_seconds);
  return s;
}

// At most 2,047 samples stay held between calls and a window reaches 1,536 behind the read index,
// so n may be up to 12,801 before a write overruns samples still to be analysed.
float VoiceDetector::feed(const Settings& s, const float* rows, int32_t channels, int32_t n,
                          float rate, float* fftWork) {
  channels = std::clamp(channels, 1, 2);
  for (int32_t c = 0; c < channels; ++c) {
    const float* x = rows + c * kChannelRowStride;
    int32_t w = write_;
    for (int32_t i = 0; i < n; ++i) {
      rings_[c][w] = x[i];
      w = (w + 1) & (kRing - 1);
    }
  }
  // Moved once, after the channel loop, because both rings use the same index.
  write_ = (write_ + n) & (kRing - 1);
  // Samples held beyond the read index; before the first 1,536 have
  // arrived nothing is due (counting modulo the ring there would run the
  // whole ring through the analysis at once).
  const int32_t held = (write_ - read_) & (kRing - 1);
  // With 2,100 samples held, (2,100 - 1,536) / 512 gives one analysis, which leaves 1,588 held for
  // the next call.
  const int32_t due = held >= kHistory ? (held - kHistory) / kStep : 0;
  for (int32_t k = 0; k < due; ++k) {
    analyse(s, channels, rate, fftWork);
    read_ = (read_ + kStep) & (kRing - 1);
  }
  shownResult.store(result_, std::memory_order_relaxed);
  return result_;
}

void VoiceDetector::analyse(const Settings& s, int32_t channels, float rate, float* fftWork) {
  // The 2,048 samples ending 512 after the read index.
  const int32_t start = (read_ + kStep - kAnalysis) & (kRing - 1);
  // The first window after a reset is 1,536 cleared samples followed by the first 512 new ones.
  for (int32_t c = 0; c < channels; ++c) {
    for (int32_t k = 0; k < kAnalysis; ++k)
      frame_[k] = rings_[c][(start + k) & (kRing - 1)] * window_[k];
    forwardSpectrum(11, frame_, spectra_[c], fftWork);
  }
  if (!s.monoTest && !s.sibilanceTest) {
    result_ = 1.0f;
    return;
  }
  const float r = rate > 0.0f ? rate : 44100.0f;
  if (s.monoTest && channels >= 2) {
    const float* l = spectra_[0];
    const float* rr = spectra_[1];
    double total = 0.0, side = 0.0;
    for (int32_t k = 0; k <= kBins; ++k) {
      const double lr = l[2 * k], li = l[2 * k + 1], rre = rr[2 * k], ri = rr[2 * k + 1];
      total += lr * lr + li * li + rre * rre + ri * ri;
      // Energy of right minus left: 0 for identical channels, about equal to total for unrelated
      // ones, twice total for opposite ones.
      side += (rre - lr) * (rre - lr) + (ri - li) * (ri - li);
    }
    const float a = float(std::sqrt(total) / kBins);
    const float b = float(std::sqrt(side) / kBins);
    // Quiet input shrinks the step, so stereo_ almost holds its value through silence.
    const float q = std::min(a / s.monoReference, 1.0f);
    const float step = 2.0f * q * float(kStep) / (r * s.monoAdjustSeconds);
    const float ratio = a > 0.0f ? b / a : 0.0f;
    // At the default -25 dB the factor is 17.8: x is 0 up to a ratio of 0.056, 0.5 at 0.084 and 1
    // from 0.112. Above the midpoint stereo_ rises, below it falls, and at full step a complete
    // swing takes monoAdjustSeconds.
    const float x = clamp01(std::pow(10.0f, -s.stereoVoiceBelowDb / 20.0f) * ratio - 1.0f);
    const float y = clamp01(std::pow(10.0f, -s.stereoMusicAboveDb / 20.0f) * b / 32768.0f - 1.0f);
    stereo_ += (x - 0.5f) * step;
    // A difference signal that is both loud and wide lifts stereo_ at once instead of waiting for
    // the slow steps.
    stereo_ = std::max(stereo_, y * x);
    stereo_ = clamp01(stereo_);
  }
  const float mono = s.monoTest ? 1.0f - stereo_ : 1.0f;
  if (!s.sibilanceTest) {
    result_ = mono;
    return;
  }
  auto bin = [&](float hz) {
    return std::clamp(static_cast<int32_t>(hz / r * float(kAnalysis)), 0, kBins);
  };
  const int32_t v0 = bin(s.vowelsHz[0]), v1 = bin(s.vowelsHz[1]);
  const int32_t s0 = bin(s.sibilancesHz[0]), s1 = bin(s.sibilancesHz[1]);
  // The decay factors are per analysis at 44,100 Hz. At 88,200 Hz analyses come twice as often, so
  // 0.9 becomes its square root, 0.949, and the decay per second stays the same.
  const float scale = 44100.0f / r;
  const float k0 = std::pow(0.9f, scale), k1 = std::pow(0.99f, scale),
              k2 = std::pow(0.99875f, scale);
  const float sliders = float(kStep) / (r * s.slidersSeconds);
  const float decided = float(kStep) / (r * s.decidedSeconds);
  float means[4] = {};
  float decisions = 0.0f;
  for (int32_t c = 0; c < channels; ++c) {
    const float* x = spectra_[c];
    auto level = [&](int32_t from, int32_t to) {
      double e = 0.0;
      for (int32_t k = from; k < to; ++k)
        e += double(x[2 * k]) * x[2 * k] + double(x[2 * k + 1]) * x[2 * k + 1];
      return float(std::sqrt(e));
    };
    const float v = level(v0, v1), sib = level(s0, s1);
    Channel& ch = channels_[c];
    ch.vowelSlow = 0.001f * v + k2 * ch.vowelSlow;
    // The peak follows the level but falls by no more than k1 per analysis, and the slow average
    // holds it up through long pauses. At 44,100 Hz a steady level v settles at a peak of v, so a
    // below tends to 1.
    ch.vowelPeak =
        std::max({0.1f * v + k0 * ch.vowelPeak, k1 * ch.vowelPeak, 0.25f * ch.vowelSlow});
    ch.sibilanceSlow = 0.001f * v + k2 * ch.sibilanceSlow;
    ch.sibilancePeak = std::max({0.1f * sib + k0 * ch.sibilancePeak, k1 * ch.sibilancePeak,
                                 0.075f * ch.vowelPeak, 0.25f * ch.sibilanceSlow});
    // Each band's peak is kept at 0.075 of the other's or more, so faint residue in a nearly empty
    // band does not count as a full-strength vowel or sibilant.
    ch.vowelPeak = std::max(ch.vowelPeak, 0.075f * ch.sibilancePeak);
    const float a = ch.vowelPeak > 0.0f ? v / ch.vowelPeak : 0.0f;
    const float b = ch.sibilancePeak > 0.0f ? sib / ch.sibilancePeak * s.sibilanceMultiplier : 0.0f;
    // While vowels are near their peak, the sibilance measure slides towards the current sibilant
    // level. Music with both bands sounding together drives it up; speech, which alternates, keeps
    // it low. With a threshold of 0.8, a = 0.9 gives half speed. The next test does the same with
    // the bands swapped.
    if (a > s.vocalsThreshold) {
      const float u = std::min((a - s.vocalsThreshold) / (1.0f - s.vocalsThreshold), 1.0f);
      ch.sibilanceWhileVowels += (b - ch.sibilanceWhileVowels) * u * sliders;
    }
    if (b > s.sibilancesThreshold) {
      const float u = std::min((b - s.sibilancesThreshold) / (1.0f - s.sibilancesThreshold), 1.0f);
      ch.vowelsWhileSibilance += (a - ch.vowelsWhileSibilance) * u * sliders;
    }
    // Taking the larger means both measures must be low before the channel counts as speech.
    ch.correlation = std::max(ch.sibilanceWhileVowels, ch.vowelsWhileSibilance);
    float e = 0.0f;
    // With the default thresholds, a correlation of 0.3 gives e = 1, which carries the decision
    // from 0 to 1 in decidedSeconds, and 0.9 gives -1.6. Between 0.6 and 0.8 e stays 0 and the
    // last decision holds.
    if (ch.correlation < s.speechThreshold) {
      e = 2.0f * (1.0f - ch.correlation / s.speechThreshold);
    } else if (ch.correlation > s.musicThreshold) {
      e = -16.0f * std::min(ch.correlation - s.musicThreshold, 1.0f);
    }
    ch.decision = clamp01(ch.decision + e * decided);
    decisions += ch.decision;
    means[0] += ch.vowelsWhileSibilance;
    means[1] += ch.sibilanceWhileVowels;
    means[2] += ch.correlation;
    means[3] += ch.decision;
  }
  const float inv = 1.0f / float(channels);
  for (int32_t k = 0; k < 4; ++k) shown[k].store(means[k] * inv, std::memory_order_relaxed);
  // A product, so either test alone can pull the result down to music.
  result_ = mono * decisions * inv;
}

void VoiceDetector::process(StageCall& call) {
  ChainStage::process(call);
  detectVoice(call);
}

float VoiceDetector::detectVoice(StageCall& call) {
  const ProcessingSettings* r = settings();
  const FrameGeometry* g = call.geometry;
  // Without a record or a work area nothing is fed, and result_ keeps its earlier value although 0
  // is returned.
  if (!r || !g || !g->windows || !call.workspace || !call.workspace->work) return 0.0f;
  // The frame came in weighted by the output window and overlaps its
  // neighbours: the new samples are the `advance` ones around its middle,
  // where the weight is at least one half, taken back to full level.
  const int32_t n = std::min(call.n, int32_t{kChannelRowStride});
  // A 4,096-sample frame with an overlap of 2,048 yields samples 1,024 to 3,071.
  const int32_t a = std::clamp(n - g->overlap, 1, n);
  const int32_t from = (n - a) / 2;
  ScratchClaim claim(call.pool);
  float* rows = claim.get();
  // With no scratch buffer to be had, this block's samples are skipped and the previous result
  // stands.
  if (!rows) return result_;
  const float* w = g->windows->Wo;
  const int32_t channels = std::clamp(call.channels, 1, 2);
  for (int32_t c = 0; c < channels; ++c) {
    for (int32_t i = 0; i < a; ++i) {
      const float wi = w[from + i];
      rows[c * kChannelRowStride + i] =
          wi > 1e-6f ? call.in[c * kChannelRowStride + from + i] / wi : 0.0f;
    }
  }
  return feed(readSettings(*r), rows, channels, a, g->sampleRate, call.workspace->work);
}

}  // namespace quillon
