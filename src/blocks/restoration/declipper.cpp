/*
 * Drives the declipping of one frame at a time for up to two channels, while the detection and
 * rebuilding themselves run in the channel objects. Each frame loads the settings, picks the
 * window weights, hands capped setting copies to the channels and un-windows the rows. The channel
 * runs then go out as worker jobs or run in turn here, and both paths end in the same per-channel
 * routine. Afterwards the verdicts decide between rebuilt and received rows, and the markers,
 * scopes and peak holds are filled for display. Row preparation has to be complete before any
 * channel runs, and the scopes have to be filled before the rows are overwritten.
 */
#include "blocks/restoration/declipper.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "blocks/common/bin_lanes.h"
#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// v held to [lo, hi]; NaN takes lo.
float held(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

}  // namespace

Declipper::Declipper() {
  // Has to match the pointer walk below: four rows for each of two channels, three raised-window
  // rows, and six scopes with room for two channels each. A row added to the walk without being
  // counted here would run past the block.
  const size_t floats = 8 * size_t{kChannelRowStride} + 3 * size_t{kChannelRowStride} +
                        6 * 2 * size_t{DeclipperBuffers::kScopeLength};
  storage_ = static_cast<float*>(alignedZeroedAllocOrDie(sizeof(float) * floats, "Declipper"));
  float* p = storage_;
  for (int32_t c = 0; c < 2; ++c) {
    raw_[c] = p;
    received_[c] = p + kChannelRowStride;
    frameCopy_[c] = p + 2 * kChannelRowStride;
    output_[c] = p + 3 * kChannelRowStride;
    p += 4 * kChannelRowStride;
  }
  for (float*& w : buffers.raised) {
    w = p;
    p += kChannelRowStride;
  }
  // One scope holds both channels back to back: channel 1 starts kScopeLength floats after channel
  // 0, the offset that process uses when it fills them.
  for (float*& scope : buffers.scopes) {
    scope = p;
    p += 2 * DeclipperBuffers::kScopeLength;
  }
  detectionBytes_ =
      static_cast<uint8_t*>(alignedAllocOrDie(kChannelRowStride, "Declipper detection"));
  // Unlike the zeroed float block, this one is cleared by hand, so the markers read as "nothing
  // clipped" until the first frame is processed.
  std::memset(detectionBytes_, 0, kChannelRowStride);
  detection = detectionBytes_;
  if (!deferBuffers()) allocateBuffers();
}

// When the constructor calls this, the virtual call binds to this class's version. If the buffers
// are deferred it has to run before the first processed frame, because process writes into the
// channels' arrays.
void Declipper::allocateBuffers() {
  for (DeclipChannel& ch : channel) ch.allocate();
}

// The raw, received, copy, output, raised and scope rows are all pointers into storage_, so these
// two blocks are all there is to free here.
Declipper::~Declipper() {
  alignedFree(storage_);
  alignedFree(detectionBytes_);
}

// Higher levels make the threshold shrink faster and start lower, with fewer steps, so a frame
// costs fewer passes. A level outside the table takes the nearest row: -3 uses row 0 and 9 uses
// row 5.
Declipper::Caps Declipper::capsOf(int32_t level) {
  static constexpr Caps kCaps[6] = {{0.99f, 0.25f, 1000}, {0.93f, 0.12f, 40}, {0.87f, 0.10f, 32},
                                    {0.82f, 0.09f, 30},   {0.78f, 0.08f, 26}, {0.71f, 0.06f, 20}};
  return kCaps[std::clamp(level, 0, 5)];
}

// Turns the quality into an even step budget q, shifts it by how far the first threshold lies from
// 0.1, and divides by the decay of one pass. With quality 25, distortion 0.11 and reduction 0.87,
// q is 24, then 26, and 26 / (0.1393 * 5.198) rounds to 36 passes. The step limit bounds q before
// the shift, not the returned count.
int32_t Declipper::iterationCount(float quality, float maxDistortion, float stepReduction,
                                  int32_t stepLimit) {
  int32_t q = 2 * static_cast<int32_t>(std::floor(held(quality, 0.0f, 1000.0f) / 2.0f));
  q = std::min(q, stepLimit);
  float m = std::max(held(maxDistortion, 0.0f, 1.0f), 0.01f);
  // Each pass moves m by a factor 0.825^2 toward 0.1 and q by 2.
  if (m > 0.1f) {
    // The test looks at the value before the step, and 0.1469238 * 0.680625 is 0.1, so the loop
    // ends with the step that reaches or crosses 0.1. From 0.25 the values run 0.170, 0.116,
    // 0.079: three steps, q + 6.
    float before;
    do {
      before = m;
      q += 2;
      m *= 0.680625f;
    } while (before > 0.1469238f);
  } else if (m < 0.1f) {
    // The mirror case climbs by the reciprocal factor. From 0.01 it takes six steps to pass 0.1,
    // so q drops by 12 and may turn negative; the clamp at the end then yields 8.
    float before;
    do {
      before = m;
      q -= 2;
      m *= 1.4692379f;
    } while (before < 0.0680625f);
  }
  const float s = held(stepReduction, 0.0f, 0.99f);
  // Also keeps log(0) out of the division. The ceiling of 0.99 above does the same at the other
  // end, where log(1) would give a zero divisor.
  if (s <= 0.0f) return 8;
  const long count = std::lroundf(static_cast<float>(q) / (-std::log(s) * 5.198264602161067f));
  return static_cast<int32_t>(std::clamp<long>(count, 8, 1000));
}

// Without a bound record the settings keep their present values. Values are stored as loaded;
// process applies the ranges to its own copy.
void Declipper::loadSettings() {
  const ProcessingSettings* r = boundRecord();
  if (!r) return;
  DeclipperSettings& s = settings;
  s.analogInput = loadSetting(r->PARAM_declipper_analog_input);
  s.maxRestoredPeak = loadSetting(r->PARAM_declipper_max_restored_peak);
  s.quality = loadSetting(r->PARAM_declipper_quality);
  s.stepReduction = loadSetting(r->PARAM_declipper_stepreduction);
  s.maxDistortion = loadSetting(r->PARAM_declipper_maxdistortion);
  s.marginDefinitely = loadSetting(r->PARAM_declip_margin_definitely);
  s.marginLikely = loadSetting(r->PARAM_declip_margin_likely);
  s.marginMaybe = loadSetting(r->PARAM_declip_margin_maybe);
  s.notClippedBelow = loadSetting(r->PARAM_not_clipped_if_below);
  s.onlyWithTilt = loadSetting(r->PARAM_only_declip_if_tilt_found);
  s.straightLineMargin = loadSetting(r->PARAM_straight_line_margin);
  s.shortTermMargin = loadSetting(r->PARAM_clipped_if_below_short_term_margin);
  s.shortTermMarginOn = loadSetting(r->PARAM_clipped_if_below_short_term_margin_on);
  s.forceHigher = loadSetting(r->PARAM_declipper_do_not_allow_peaks_to_become_lower);
  s.peakThreshold = loadSetting(r->PARAM_declipping_do_not_declip_if_not_needed_strength);
  s.textureThreshold = loadSetting(r->PARAM_declipping_do_not_declip_if_not_needed_strength_more);
  s.ignoreLoudestLong = loadSetting(r->PARAM_percentage_of_samples_in_history_to_remove);
  s.ignoreLoudestShort = loadSetting(r->PARAM_percentage_of_samples_in_history_to_remove_short);
  s.defaultTilt = loadSetting(r->PARAM_default_center_tilt);
  s.tiltMotion = loadSetting(r->PARAM_tilt_maximum_motion);
  s.tiltDetection = loadSetting(r->PARAM_tilt_level_detection);
  s.tiltMinimum = loadSetting(r->PARAM_tilt_minimum_level);
  s.tiltMaximum = loadSetting(r->PARAM_tilt_maximum_level);
  s.symmetricOnly = loadSetting(r->PARAM_histogram_clipping_must_be_symmetrical);
  s.declipIf = loadSetting(r->PARAM_declip_if);
  s.longTermMargin = loadSetting(r->PARAM_declip_if_long_margin);
  s.adjustLikely = loadSetting(r->PARAM_dynamically_adjust_likely);
  s.adjustMaybe = loadSetting(r->PARAM_dynamically_adjust_maybe);
  s.moreDynamicsStatic = loadSetting(r->PARAM_declipper_AllowAddDynamics_static);
  s.moreDynamicsDynamic = loadSetting(r->PARAM_declipper_AllowAddDynamics_dynamic);
  s.veilNormalDown = loadSetting(r->PARAM_veil_normal_downspeed_dB_ms);
  s.veilSpikeDown = loadSetting(r->PARAM_veil_after_spike_downspeed_dB_ms);
  s.veilSpeedDropTime = loadSetting(r->PARAM_veil_downspeed_reduction_time_ms);
  s.veilMargin = loadSetting(r->PARAM_veil_margin);
  s.lossyInput = loadSetting(r->PARAM_declipper_mp3);
  s.lossyMargin = loadSetting(r->PARAM_declipper_mp3_margin);
  s.lossySpread = loadSetting(r->PARAM_declipper_mp3_margin_samples);
}

namespace {

// Copies a frame row to `received`, weighs it by `inverse` into `raw` and
// answers the largest |raw[i]| (0 for none), as the running std::max from
// 0 gives it: magnitudes are never -0 and a NaN never wins, so the order
// the lanes take them in does not matter.
float receiveFrame(const float* x, const float* inverse, float* received, float* raw, int32_t n) {
  int32_t i = 0;
  float peak = 0.0f;
#if QL_BIN_LANES
  using namespace bin_lanes;
  F8 lanes = F8{};
  for (; i + kLanes <= n; i += kLanes) {
    const F8 v = load(x + i), r = v * load(inverse + i);
    store(received + i, v);
    store(raw + i, r);
    lanes = max(lanes, fabs(r));
  }
  for (int32_t j = 0; j < kLanes; ++j) peak = std::max(peak, lanes[j]);
#endif
  for (; i < n; ++i) {
    received[i] = x[i];
    raw[i] = x[i] * inverse[i];
    peak = std::max(peak, std::fabs(raw[i]));
  }
  return peak;
}

}  // namespace

void Declipper::process(StageCall& call) {
  const FrameGeometry* g = call.geometry;
  const int32_t n = call.n;
  const WindowSet* ws = g ? g->windows : nullptr;
  // The order range is tested before the table lookup, so the index stays between 6 and 12. Table
  // 8 is required whatever the frame's own order is.
  if (call.pairs || !g || !ws || !ws->Wo || !ws->Wi || !ws->inverse || !ws->deviation ||
      n != g->size || g->order < 6 || g->order > 12 || n != (1 << g->order) || call.channels < 1 ||
      !fftSetupTable[g->order] || !fftSetupTable[8]) {
    ChainStage::process(call);
    return;
  }
  // Everything below reads and writes call.out only, so a call with separate input and output has
  // to go through the base stage first.
  if (call.in != call.out) ChainStage::process(call);
  loadSettings();
  const int32_t channels = std::min(call.channels, 2);
  // Only on a change, since setOrder drops the long-term history and the tilt state. order_ starts
  // at 0, which no accepted frame has, so the first frame always gets here.
  if (g->order != order_) {
    order_ = g->order;
    for (DeclipChannel& ch : channel) ch.setOrder(order_);
  }
  DeclipperBuffers& b = buffers;
  // Read once, so that the caps and both channels use the same level even if setCpuLevel is called
  // during the frame.
  b.cpuLevel = cpuLevel_.load(std::memory_order_relaxed);

  // Frame weights.
  const bool alternate = b.alternateWindow && ws->alternate && ws->alternateInverse &&
                         ws->alternateCompanion && ws->pre && ws->post;
  const float* w = alternate ? ws->alternate : ws->Wo;
  const float* inverse = alternate ? ws->alternateInverse : ws->inverse;
  // Lifts the window by a floor f that grows with the frame's edge level relative to its highest
  // sample, shared by both channels. An edge of 1000 under a peak of 20000 gives f = 0.2, so a
  // weight of 0 becomes 0.2 and 1 stays 1. Silent edges give f = 0 and leave the window as it was.
  // p starts at 1, which keeps the division defined on a silent frame. This must precede the
  // pre-weighting below, as it measures the rows as received.
  if (b.raisedWindow) {
    float e = 0.0f, p = 1.0f;
    for (int32_t c = 0; c < channels; ++c) {
      const float* x = call.out + c * kChannelRowStride;
      e = std::max(e, std::max(std::fabs(x[0]), std::fabs(x[n - 1])));
      for (int32_t i = 0; i < n; ++i) p = std::max(p, x[i]);
    }
    const float f = std::min(4.0f * e / p, 0.5f);
    const float m = ws->blend;
    for (int32_t k = 0; k < n; ++k) {
      const float w1 = f + (1.0f - f) * w[k];
      b.raised[0][k] = w1;
      b.raised[1][k] = 1.0f / (m + (1.0f - m) * w1);
      b.raised[2][k] = 1.0f / std::max(w1, 1e-10f);
    }
    // Switched only after the loop, which still reads the unraised weights through w.
    w = b.raised[0];
    inverse = b.raised[2];
  }

  for (int32_t c = 0; c < channels; ++c) {
    float* x = call.out + c * kChannelRowStride;
    // The frame as it came: without the alternate window's weights it is
    // the row itself, which nothing writes before the output.
    unweighted_[c] = x;
    if (alternate) {
      std::memcpy(frameCopy_[c], x, sizeof(float) * n);
      unweighted_[c] = frameCopy_[c];
      for (int32_t i = 0; i < n; ++i) x[i] *= ws->pre[i];
    }
    frameRow_[c] = x;
  }

  // Setting copies, capped by the CPU level.
  const Caps caps = capsOf(b.cpuLevel);
  DeclipperSettings s = settings;
  s.maxRestoredPeak = held(s.maxRestoredPeak, 1.0f, 8.0f);
  s.quality = held(s.quality, 1.0f, 40.0f);
  // With lossy input off, a margin of 1 and a spread of 0 replace whatever the settings hold.
  s.lossyMargin = s.lossyInput ? held(s.lossyMargin, 0.0f, 1.0f) : 1.0f;
  s.lossySpread = s.lossyInput ? std::clamp(s.lossySpread, 0, 10) : 0;
  s.tiltMinimum = held(s.tiltMinimum, -0.5f, 0.5f);
  // The lower bound is the minimum just limited, so the range cannot invert: a minimum of 0.3 with
  // a maximum of 0.1 gives 0.3 for both.
  s.tiltMaximum = held(s.tiltMaximum, s.tiltMinimum, 0.5f);
  s.tiltMotion = held(s.tiltMotion, 0.0f, 1.0f);
  s.veilSpeedDropTime = held(s.veilSpeedDropTime, 0.0f, 10.0f);
  // The setting applies until the level's cap is lower: 0.87 stays at level 0 and becomes 0.78 at
  // level 4.
  const float step = std::min(held(settings.stepReduction, 0.0f, 0.98f), caps.stepReduction);
  const float distortion =
      std::max(std::min(held(settings.maxDistortion, 0.0f, 1.0f), caps.maxDistortion), 0.01f);
  for (int32_t c = 0; c < channels; ++c) {
    DeclipChannel& ch = channel[c];
    ch.s = s;
    ch.stepReduction = step;
    ch.maxDistortion = distortion;
    ch.sampleRate = g->sampleRate > 0.0f ? g->sampleRate : 48000.0f;
    ch.cpuLevel = b.cpuLevel;
    ch.window = w;
    ch.inverse = inverse;
    ch.deviation = ws->deviation;
  }

  for (int32_t c = 0; c < channels; ++c) {
    peak_[c] = receiveFrame(frameRow_[c], inverse, received_[c], raw_[c], n);
  }
  // Takes the distortion setting before the level's cap but the step reduction after it. This and
  // the hops are shared by both channel runs, so they are set before either starts.
  iterations_ = iterationCount(s.quality, settings.maxDistortion, step, caps.stepLimit);
  hop1_ = g->overlap;
  hop2_ = g->overlap2;

  // The worker path is for true stereo only; a single channel, or a call without controls or
  // records, runs on this thread.
  const bool workers = b.useWorker && call.controls && call.controls->useWorkers && call.records &&
                       call.workerChannels >= 2 && channels == 2;
  // The code after this branch reads both verdicts and masks at once, so both channel runs have to
  // be finished when it is left.
  if (workers) {
    postChannelJob(call.records, 2, true, kJobDeclipper, this);
  } else {
    for (int32_t c = 0; c < channels; ++c) runChannel(c);
  }

  // The clip markers show the samples the reconstruction did not trust.
  // (Through locals: a byte store could alias the member pointers.)
  {
    // Channel 0 alone supplies the markers. They have to be taken here, because the loop below
    // gives `usable` another meaning on accepted frames.
    uint8_t* bytes = detectionBytes_;
    const uint8_t* usable = channel[0].usable;
    for (int32_t i = 0; i < n; ++i) bytes[i] = usable[i] ? 0 : 1;
  }
  // Output and the flags of the samples it kept. A refused frame is the
  // received one, which the row still holds (received_ is its copy).
  const float* result[2] = {output_[0], output_[1]};
  for (int32_t c = 0; c < channels; ++c) {
    if (!verdict[c]) {
      result[c] = frameRow_[c];
    } else {
      // From here on the flags of an accepted frame mean "output equals input", so the scope marks
      // show the samples that changed. A refused frame keeps its trust flags.
      uint8_t* kept = channel[c].usable;
      const float* out = output_[c];
      const float* in = received_[c];
      for (int32_t i = 0; i < n; ++i) kept[i] = out[i] == in[i] ? 1 : 0;
    }
  }

  // Scopes.
  const int32_t l1 = std::min(n, DeclipperBuffers::kScopeLength) & ~7;
  const int32_t l2 = std::min(n, 1216) & ~7;
  // The page's scopes read the arrays while the next frame rewrites them:
  // relaxed stores on this side, relaxed loads on theirs.
  setStageField(b.scopeLength, l1);
  b.lengthDifference = l1 - l2;
  if (l1 > 0) {
    const int32_t o = (n - l1) / 2;
    constexpr int32_t kL = DeclipperBuffers::kScopeLength;
    // Each value stored as the page's scopes load them, the six rows of a
    // sample together.
    for (int32_t c = 0; c < channels; ++c) {
      const DeclipChannel& ch = channel[c];
      const float* w = inverse + o;
      const float* frame = frameRow_[c] + o;
      const float* out = result[c] + o;
      const uint8_t* kept = ch.usable + o;
      const float* tilted = ch.tilted + o;
      const float* top = ch.topVeil + o;
      const float* bottom = ch.bottomVeil + o;
      float* const input = b.scopes[0] + c * kL;
      float* const tilt = b.scopes[1] + c * kL;
      float* const upper = b.scopes[2] + c * kL;
      float* const lower = b.scopes[3] + c * kL;
      float* const output = b.scopes[4] + c * kL;
      float* const marks = b.scopes[5] + c * kL;
      for (int32_t i = 0; i < l1; ++i) {
        setStageField(input[i], frame[i] * w[i]);
        setStageField(tilt[i], tilted[i]);
        setStageField(upper[i], top[i]);
        setStageField(lower[i], bottom[i]);
        setStageField(output[i], out[i] * w[i]);
        setStageField(marks[i], kept[i] ? 0.0f : 1.0f);
      }
    }
  }
  // The rows are overwritten only now, since frameRow_ points at these same rows and the scopes
  // above needed the input.
  for (int32_t c = 0; c < channels; ++c) {
    float* row = call.out + c * kChannelRowStride;
    // A refused frame's result is the row itself, and memcpy must not be given overlapping ranges.
    if (result[c] != row) std::memcpy(row, result[c], sizeof(float) * n);
    if (alternate)
      for (int32_t i = 0; i < n; ++i) row[i] *= ws->post[i];
    // While the page has not read the peaks they accumulate as maxima: 900, 1200, 700 hold 1200.
    // After a read the next frame replaces them.
    const bool fresh = b.readerDone != 0;
    b.inputPeak[c] = fresh ? channel[c].inputPeak : std::max(b.inputPeak[c], channel[c].inputPeak);
    b.restoredPeak[c] =
        fresh ? channel[c].restoredPeak : std::max(b.restoredPeak[c], channel[c].restoredPeak);
  }
  // Cleared after the loop, so both channels of the frame make the same choice between restarting
  // and holding.
  b.readerDone = 0;
  b.ready = 1;
  showRestoredLevel(channels);
  // Each view's byte after the arrays: a view that takes it sees them whole.
  for (uint8_t& ready : b.dataReady)
    std::atomic_ref<uint8_t>(ready).store(1, std::memory_order_release);
}

// The restart flag is read once ahead of the loop so that the channels restart together.
// shownFresh is stored last with release order, so a reader that acquires it sees the peaks
// written before it.
void Declipper::showRestoredLevel(int32_t channels) {
  // The reader took the last hold: this frame starts the next one.
  const bool restart = shown.shownFresh.load(std::memory_order_relaxed) == 0;
  for (int32_t c = 0; c < channels; ++c) {
    // A peak that is not a number shows as silence.
    const float out = channel[c].restoredPeak;
    const float peak = out >= 0.0f ? out : 0.0f;
    std::atomic<float>& hold = shown.shownPeak[c];
    hold.store(restart ? peak : std::max(peak, hold.load(std::memory_order_relaxed)),
               std::memory_order_relaxed);
  }
  shown.shownFresh.store(1, std::memory_order_release);
}

// Entry point for the posted channel jobs. Other codes are ignored, as is a channel index that
// would fall outside the two-element arrays.
void Declipper::runJob(int32_t code, int32_t c) {
  if (code != kJobDeclipper || c < 0 || c > 1) return;
  runChannel(c);
}

// The order is fixed: detection fills the clip mask, markUnusable turns it into trust flags, and
// reconstruct rebuilds what they reject. Detection works on the un-windowed frame, reconstruction
// on the weighted row. Results go to entries of index c and the shared counts are only read, which
// lets the two channels run side by side.
void Declipper::runChannel(int32_t c) {
  DeclipChannel& ch = channel[c];
  ch.detectClipping(raw_[c], peak_[c]);
  ch.markUnusable(raw_[c]);
  verdict[c] = ch.reconstruct(frameRow_[c], received_[c], output_[c], iterations_, unweighted_[c],
                              hop1_, hop2_);
}

}  // namespace quillon
