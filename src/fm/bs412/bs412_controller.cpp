#include "fm/bs412/bs412_controller.h"

#include <algorithm>
#include <cmath>

#include "dsp/aligned.h"
#include "dsp/frame_geometry.h"
#include "dynamics/band_state.h"
#include "dynamics/engine.h"
#include "multiband/stage/multiband_settings.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr float kDefaultRate = 48000.0f;
// The gain falls by at most this factor per 50 ms (1 dB with the linear
// drops).
constexpr float kLargestDrop = 0.5f;
constexpr float kLinearDrop = 0.89125094f;
// The time-interval gain: its base speeds (dB per second) and its floor.
constexpr float kDropFallDbPerSecond = 6.0f;
constexpr float kDropRiseDbPerSecond = 1.0f;
constexpr float kDropFloor = 0.1f;
// The first minute's forecast is fully trusted after this much programme.
constexpr double kForecastTrustSeconds = 7.5;
// Bounds of the power the later stages add: a window that holds little but
// silence on one side must not swing the prediction by more than 20 dB.
constexpr double kLeastLaterGain = 0.01;
constexpr double kMostLaterGain = 100.0;
// Full scale of the processing samples.
constexpr double kFullScale = 32768.0;
// The shared compressor's level of a steady signal is this multiple of its
// RMS (the composite RMS with composite-power detection).
constexpr double kCompressorLevelScale = 3.2998314;
// The gain history length of the hot-sound compressor's engine.
constexpr int kHotHistory = 64;

float rateOf(const StageCall& call) {
  const float rate = call.geometry ? call.geometry->sampleRate : 0.0f;
  return rate > 0.0f ? rate : kDefaultRate;
}

// The new samples of a block: the frames overlap by size - advance, and the
// first `advance` samples of each frame follow each other without a gap.
int32_t newSamples(const StageCall& call) {
  if (!call.geometry || call.geometry->advance <= 0) return call.n;
  return std::clamp(call.geometry->advance, 0, call.n);
}

float ratio(double power, double reference) {
  return reference > 0.0 ? static_cast<float>(std::sqrt(std::max(power, 0.0) / reference)) : -1.0f;
}

}  // namespace

Bs412Settings readBs412Settings(const ProcessingSettings& r) {
  Bs412Settings s;
  s.targetDb = loadSetting(r.PARAM_bs412_target_level);
  s.headroomDb = std::clamp(loadSetting(r.PARAM_bs412_headroom), 0.0f, 6.0f);
  const float deviation = loadSetting(r.PARAM_bs412_maxdev);
  s.maxDeviationKhz = deviation > 1.0f ? deviation : 75.0f;
  {
    // Pilot and RDS as sines at their injection (per cent of 75 kHz), as
    // the multiplex on air carries them while their encoders run.
    const float pilot =
        loadSetting(r.PARAM_FM_StereoEncoder) ? loadSetting(r.PARAM_FM_PilotVolume) : 0.0f;
    const float rds = loadSetting(r.PARAM_FM_RdsEncoder) ? loadSetting(r.PARAM_FM_RdsVolume) : 0.0f;
    const float p = std::clamp(pilot, 0.0f, 100.0f) * 0.75f / 19.0f;
    const float d = std::clamp(rds, 0.0f, 100.0f) * 0.75f / 19.0f;
    s.carrierPower = p * p + d * d;
  }
  Bs412DriveInputs in;
  in.r128Mode = loadSetting(r.PARAM_bs412_r128_mode) != 0;
  in.r128Target = loadSetting(r.PARAM_bs412_r128_target_level);
  in.bs412Target = s.targetDb;
  in.r128Amp = loadSetting(r.PARAM_r128_amplification);
  in.bs412Amp = loadSetting(r.PARAM_bs412_amplification);
  in.targetAdjust = loadSetting(r.PARAM_bs412_amplification_autoadjust) != 0;
  const float drive = deriveBs412Drive(in).drive;
  s.drive = drive > 0.0f && std::isfinite(drive) ? drive : 1.0f;
  const float* weights[PowerWindow::kIntervals] = {
      &r.PARAM_bs412_interval_level_band0, &r.PARAM_bs412_interval_level_band1,
      &r.PARAM_bs412_interval_level_band2, &r.PARAM_bs412_interval_level_band3,
      &r.PARAM_bs412_interval_level_band4, &r.PARAM_bs412_interval_level_band5,
      &r.PARAM_bs412_interval_level_band6, &r.PARAM_bs412_interval_level_band7};
  for (int32_t k = 0; k < PowerWindow::kIntervals; ++k)
    s.weights[k] = std::max(loadSetting(*weights[k]), 0.0f);
  s.r128Mode = in.r128Mode ? 1 : 0;
  s.r128TargetLufs = in.r128Target;
  const float q = loadSetting(r.PARAM_bs412_peak_compressor_experimental_headroom);
  s.q = q > 0.0f && q < 1.0f ? q : 0.91f;
  const float peaks = loadSetting(r.PARAM_bs412_remove_remaining_peaks_above);
  s.peakFactor = peaks >= 1.0f && peaks <= 10.0f ? peaks : 0.0f;
  s.dynamicsDb = std::clamp(loadSetting(r.PARAM_bs412_power_push), -20.0f, 20.0f);
  s.limiterRise = std::clamp(loadSetting(r.PARAM_bs412_compr_upspeed), 0.0f, 1.0f);
  s.limiterFall = std::clamp(loadSetting(r.PARAM_bs412_compr_downspeed), 0.0f, 1.0f);
  const float multiplier = loadSetting(r.PARAM_bs412_extra_pw_multiplier);
  s.riseMultiplier = multiplier >= 1.0f && multiplier <= 32.0f ? multiplier : 1.0f;
  s.bandLimitersOn = true;
  s.highThresholdDb = std::clamp(loadSetting(r.PARAM_bs412_smart_deesser), -20.0f, 20.0f);
  s.lowThresholdDb = std::clamp(loadSetting(r.PARAM_bs412_smart_debasser), -20.0f, 20.0f);
  s.lowCoupling = std::clamp(loadSetting(r.PARAM_bs412_smart_debasser_pump), 0.0f, 1.0f);
  // With the FM pre-emphasis in force the controller's passes see the
  // programme without it (the chain takes it off around them) while the
  // multiplex carries it: the HF limiter counts the highs as emphasised.
  const int32_t emphasis = static_cast<int32_t>(loadSetting(r.PARAM_FM_PreemphasisTime));
  if (loadSetting(r.PARAM_FM_Enabled) != 0 && loadSetting(r.PARAM_FM_PreemphasisEnabled) != 0 &&
      emphasis >= 0)
    s.highsEmphasisSeconds = emphasis == 1 ? 75e-6f : 50e-6f;
  s.weightBass = loadSetting(r.PARAM_bs412_compatibility_no_itu1770_for_bass) == 0;
  s.dropMix = std::clamp(loadSetting(r.PARAM_bs412_drop_mix_strength), 0.0f, 1.0f);
  s.dropDown = std::clamp(loadSetting(r.PARAM_bs412_drop_down_multiplier), 0.0f, 32.0f);
  s.dropUp = std::clamp(loadSetting(r.PARAM_bs412_drop_up_multiplier), 0.0f, 32.0f);
  s.dropShape = std::clamp(loadSetting(r.PARAM_bs412_drop_power), 1.0f, 10.0f);
  s.riseFasterIfDeep = loadSetting(r.PARAM_bs412_TEST_rise_faster_if_deep) != 0;
  s.linearDrops = loadSetting(r.PARAM_bs412_TEST_linear_down_speeds) != 0;
  s.combineRiseMethods = loadSetting(r.PARAM_bs412_TEST_combine_multiplier_methods) != 0;
  s.linearRise = loadSetting(r.PARAM_bs412_TEST_linear_rise_speed) != 0;
  s.forcedDropOnHighOutput = loadSetting(r.PARAM_bs412_TEST_forced_drop_on_high_output_levels) != 0;
  Bs412HotSettings& h = s.hot;
  h.on = loadSetting(r.PARAM_Singleband2_on_412) != 0;
  h.density = loadSetting(r.PARAM_Singleband2_DensityDrive_412);
  h.drive = loadSetting(r.PARAM_Singleband2_amplification_412);
  h.threshold = loadSetting(r.PARAM_Singleband2_threshold_412);
  h.kneeDb = loadSetting(r.PARAM_Singleband2_knee_412);
  h.limit = loadSetting(r.PARAM_Singleband2_clip_412);
  h.limitSpeedMs = loadSetting(r.PARAM_Singleband3_limit_speed_412);
  h.limitFuture = loadSetting(r.PARAM_Singleband3_limit_speed_right_412);
  h.attackMs = loadSetting(r.PARAM_Singleband2_downspeed_412);
  h.releaseMs = loadSetting(r.PARAM_Singleband2_upspeed_412);
  h.exponentialRelease = loadSetting(r.PARAM_Singleband3_nonlinearRelease_412);
  h.ratio = loadSetting(r.PARAM_Singleband2_ratio_412);
  h.progressive = loadSetting(r.PARAM_Singleband3_ratio_progressive_412) != 0;
  return s;
}

FrameOverlap::FrameOverlap() {
  tail_ = static_cast<float*>(alignedAllocOrDie(sizeof(float) * 2 * kMaxOverlap, "BS.412 frames"));
}

FrameOverlap::~FrameOverlap() { alignedFree(tail_); }

Bs412Controller::Bs412Controller(int32_t historyEntries) {
  for (auto& m : meters_) m = std::make_unique<LoudnessMeter>();
  historyEntries_ = historyEntries;
  if (!deferBuffers()) allocateBuffers();
  limiter_ = std::make_unique<HistoryBlock>();
  configureLimiter();
  for (auto& x : readings_.interval) x.store(-1.0f);
  for (auto& x : readings_.weighted) x.store(-1.0f);
  outputInverse_.store(static_cast<float>(inverseReference()));
  neutralBandSettings(hotBand_);
  neutralEngineSettings(hotSettings_, &hotBand_);
  hot_ = createDynamicsEngine(&hotSettings_, 0, kHotHistory);
  hotRows_ = static_cast<float*>(
      alignedZeroedAllocOrDie(sizeof(float) * 2 * kChannelStride, "BS.412 hot sound"));
}

Bs412Controller::~Bs412Controller() {
  destroyDynamicsEngine(hot_);
  alignedFree(hotRows_);
}

void Bs412Controller::allocateBuffers() {
  if (historyEntries_ > 0) history_ = std::make_unique<Bs412History>(historyEntries_);
}

void Bs412Controller::loadSettings() {
  if (const ProcessingSettings* r = record_.load(std::memory_order_relaxed))
    settings_ = readBs412Settings(*r);
}

double Bs412Controller::inverseReference() const {
  // 0 dBr: a sine of +-19 kHz deviation, full scale being the maximum
  // deviation; its power is half its squared amplitude.
  const double a = kFullScale * 19.0 / std::max(settings_.maxDeviationKhz, 1.0f);
  return 2.0 / (a * a);
}

float Bs412Controller::targetPower() const {
  const float limit = std::pow(10.0f, (settings_.targetDb - settings_.headroomDb) / 10.0f);
  // Carriers that would take most of the limit leave the programme a tenth.
  return std::max(limit - settings_.carrierPower, 0.1f * limit);
}

void Bs412Controller::refreshSettings() {
  gainLevel_ = 1.0f;
  inputFrames_.clear();
  gainedFrames_.clear();
  finalFrames_.clear();
  inputWindow_.setUp(-1.0f);
  gainedWindow_.setUp(-1.0f);
  finalWindow_.setUp(-1.0f);
  watchedSettingsRate_ = settings_.settingsRate;
  watchedTarget_ = settings_.targetDb;
  watchedR128Target_ = settings_.r128TargetLufs;
  watchedRate_ = currentRate_;
}

void Bs412Controller::reset() {
  refreshSettings();
  pendingChange_ = 0.0f;
  pendingFlag_ = 0;
  lastChange_ = 0.0f;
  levelRatio_.store(1.0f, std::memory_order_relaxed);
  appliedGain_.store(1.0f, std::memory_order_relaxed);
  dropGain_ = dropFactor_ = 1.0f;
  bands_.reset();
  for (auto& m : meters_) m->reset(true);
  limiter_->reset();
  configureLimiter();
}

// The safety limiter: independent channels, the hard curve, deep mode, and
// each 256-pair sub-block held to the peak factor from the start of the
// frame's gain curve (a burst that begins inside a frame is caught there).
void Bs412Controller::configureLimiter() {
  HistoryBlock& s = *limiter_;
  s.stereoIndependence = 1.0f;
  s.softCurve = 0;
  s.deepMode = 1;
  s.shortBlockPeakLimit = 1;
}

void Bs412Controller::checkWatchedValues(float rate) {
  currentRate_ = rate;
  if (settings_.settingsRate != watchedSettingsRate_ || settings_.targetDb != watchedTarget_ ||
      settings_.r128TargetLufs != watchedR128Target_ || rate != watchedRate_)
    refreshSettings();
}

void Bs412Controller::updateGainLevel(int32_t a, int32_t b, float x, float c, float v) {
  const float dt = b > 0 ? static_cast<float>(a) / static_cast<float>(b) : 0.0f;
  const float q = std::min(settings_.q, 0.999f);
  const float d = std::clamp((1.0f - powerFigure_) / (1.0f - q) - 1.0f, 0.0f, 1.0f);
  if (pendingFlag_) {
    lastChange_ = pendingChange_;
    pendingChange_ = 0.0f;
    pendingFlag_ = 0;
  }
  const float g = lastChange_ >= 0.0f ? 1.0f + d * dt * 0.016666668f : 1.0f;
  const float e = std::min(20.0f * dt, 1.0f);
  const float m = std::pow(x, e);
  levelRatio_.store(std::min(c / m, 1.0f), std::memory_order_relaxed);
  appliedGain_.store(v, std::memory_order_relaxed);
  const float r = std::min(m * g * gainLevel_, 1.0f);
  gainLevel_ = !(r > -4e27f) ? 1.0f : std::max(r, -3.9e27f);
}

double Bs412Controller::laterStagesGain(float rate, int32_t k) const {
  if (finalWindow_.rate() != rate || gainedWindow_.rate() != rate) return 1.0;
  if (finalWindow_.steps() == 0 || gainedWindow_.steps() == 0) return 1.0;
  const double own = gainedWindow_.level(k), out = finalWindow_.level(k);
  if (!(own > 0.0) || !(out > 0.0)) return 1.0;
  return std::clamp(out / own, kLeastLaterGain, kMostLaterGain);
}

// The first minute after a refresh: the intervals above count the time
// before it as silence, so none binds until the programme has filled most
// of a window, and the minute's whole cut then comes late and steep (on
// programme of a few pieces, inside one of them, flattening its swell).
// The forecast takes the part of the minute not yet measured to go on at
// the mean so far (the input's mean after the drive, times what the later
// stages and the output's fade-in make of it) and allows the gain that
// brings the whole minute to the limit. It is trusted as the seconds fill,
// from nothing at the start (a loud first half second moves it little) to
// fully after kForecastTrustSeconds; and it never asks for more than
// bringing the mean so far to the limit: an excess of the first seconds is
// left to the intervals, which take it from what stays of the minute.
double Bs412Controller::firstMinuteBound(float rate, double limit) const {
  constexpr double kNone = 2.0;
  if (finalWindow_.rate() != rate || inputWindow_.rate() != rate) return kNone;
  const int32_t filled = finalWindow_.steps(), whole = finalWindow_.length(0);
  if (filled <= 0 || filled >= whole || inputWindow_.steps() <= 0) return kNone;
  const double unmeasured = 1.0 - static_cast<double>(filled) / whole;
  const double seconds = static_cast<double>(filled) * PowerWindow::kStepSamples / rate;
  const double share = std::min(1.0, seconds / kForecastTrustSeconds);
  const double trust = share * share;
  const double mean =
      inputWindow_.level(0) * laterStagesGain(rate, 0) * settings_.weights[0] * carriedPower();
  if (!(mean > 0.0) || !(trust > 0.0)) return kNone;
  const double sent = finalWindow_.coveredLevel(0);
  const double bound =
      std::max(limit - sent, 0.1 * unmeasured * limit) / (unmeasured * mean * trust);
  return std::max(bound, limit / mean);
}

float Bs412Controller::predictedGain(float rate) {
  float target = 1.0f;
  if (settings_.r128Mode) {
    const LoudnessMeter& m = *meters_[0];
    float loudest = 0.0f;
    for (int32_t h = 0; h < LoudnessMeter::kHistories; ++h)
      loudest = std::max(loudest, m.result(h));
    const float limit = std::pow(10.0f, settings_.r128TargetLufs / 20.0f);
    if (loudest > limit) target = limit / loudest;
    readings_.predicted.store(limit > 0.0f ? loudest * gainLevel_ / limit : -1.0f,
                              std::memory_order_relaxed);
    return target;
  }
  const double limit = targetPower();
  // The limit holds for the multiplex on air, not for this stage's output:
  // what the stages after the slow gain added or took over each interval
  // (the safety limiter, the clipper's drive, "Extra loudness") counts in
  // that interval's prediction, or the composite would settle that much
  // above or under the limit. Each interval takes
  // its own figure, so a start's first loud second, long gone from the
  // short intervals, does not skew what they predict.
  //
  // BS.412 limits the power of every minute. Interval k (T = 60 / 2^k s,
  // the share f = 2^-k of the minute) predicts the minute that ends T from
  // now if the next T are like its last T at gain G: what stays of the
  // output's present minute (all but its oldest T) plus f times the
  // interval's power at G. Before a refresh counts as silence, in the
  // minute and in each interval, so a first start's first loud second is
  // a second of a minute, not a minute. A minute that will stay over the
  // limit whatever comes leaves the next T at most a tenth of the limit (the cap
  // below brings a real excess down).
  const bool outputKnown = finalWindow_.rate() == rate && finalWindow_.steps() > 0;
  double lowest = 1.0;  // the largest G^2 every interval allows
  double predicted = 0.0;
  for (int32_t k = 0; k < PowerWindow::kIntervals; ++k) {
    const double f = 1.0 / static_cast<double>(1 << k);
    const double level = inputWindow_.coveredLevel(k) * laterStagesGain(rate, k);
    const double w = level * settings_.weights[k];
    const double rest = outputKnown ? finalWindow_.restLevel(k)
                                    : inputWindow_.restLevel(k) * laterStagesGain(rate, 0) *
                                          gainLevel_ * gainLevel_;
    if (w > 0.0) lowest = std::min(lowest, std::max(limit - rest, 0.1 * f * limit) / (f * w));
    const double at = rest + f * w * gainLevel_ * gainLevel_;
    predicted = std::max(predicted, at);
    readings_.interval[k].store(ratio(level, limit), std::memory_order_relaxed);
    readings_.weighted[k].store(ratio(at, limit), std::memory_order_relaxed);
  }
  lowest = std::min(lowest, firstMinuteBound(rate, limit));
  if (lowest < 1.0) target = static_cast<float>(std::sqrt(std::max(lowest, 0.0)));
  // Once the output's own 60 s are measured, an output above the limit
  // (a programme the prediction misjudged) lowers the target to the gain
  // that brings the input's last 60 s to the limit. That gain does not
  // depend on the gains applied meanwhile (the output's window keeps the
  // excess for a minute; a correction relative to the present gain would
  // repeat at every block). With the forced drop the output's own excess
  // lowers it once more.
  if (finalWindow_.rate() == rate && finalWindow_.steps() >= finalWindow_.length(0)) {
    const double out = finalWindow_.level(0);
    const double in = inputWindow_.level(0) * laterStagesGain(rate, 0);
    if (out > limit && in > 0.0) {
      double held = std::sqrt(limit / in);
      if (settings_.forcedDropOnHighOutput) held *= std::sqrt(limit / out);
      target = std::min(target, static_cast<float>(held));
    }
  }
  readings_.predicted.store(ratio(predicted, limit), std::memory_order_relaxed);
  return target;
}

void Bs412Controller::process(StageCall& call, uint8_t passOn) {
  if (!passOn || call.pairs != 1 || call.n <= 0) return ChainStage::process(call);
  loadSettings();
  const float rate = rateOf(call);
  outputRate_.store(rate, std::memory_order_relaxed);
  outputInverse_.store(static_cast<float>(inverseReference()), std::memory_order_relaxed);
  checkWatchedValues(rate);
  if (inputWindow_.rate() != rate) inputWindow_.setUp(rate);
  if (gainedWindow_.rate() != rate) gainedWindow_.setUp(rate);
  const int32_t fresh = newSamples(call);
  const double limit = targetPower();

  // The gain of this block, from what the blocks before it measured.
  const float target = predictedGain(rate);
  // The power figure that stops the recovery is the last 60 s of output as
  // they went out, the time before a refresh as silence: a start's first
  // loud second, taken as if it filled the minute, would hold the gain
  // down for many seconds after it has passed. It never lets the gain past
  // the target, which still predicts from the mean of each interval's steps
  // so far.
  const bool outputKnown = finalWindow_.rate() == rate && finalWindow_.steps() > 0;
  const double out = outputKnown ? finalWindow_.coveredLevel(0)
                                 : inputWindow_.coveredLevel(0) * gainLevel_ * gainLevel_;
  powerFigure_ = static_cast<float>(out / limit);
  addPendingChange(target - gainLevel_);
  if (!linkUpdated_) {
    // The largest fall per 50 ms, taken over the block's share of 50 ms.
    const float e = std::min(20.0f * static_cast<float>(fresh) / rate, 1.0f);
    const float largest = std::pow(settings_.linearDrops ? kLinearDrop : kLargestDrop, e);
    const float drop =
        gainLevel_ > 0.0f && target < gainLevel_ ? std::max(target / gainLevel_, largest) : 1.0f;
    const float x = e > 0.0f ? std::pow(drop, 1.0f / e) : 1.0f;
    // A rising level moves its time faster or slower (a falling one has no
    // recovery term, and m = x^e is 1 while rising).
    const float speed = drop < 1.0f ? 1.0f : riseSpeed(target);
    updateGainLevel(static_cast<int32_t>(std::lround(fresh * speed)), static_cast<int32_t>(rate), x,
                    1.0f, 1.0f);
  }
  linkUpdated_ = 0;
  updateDrop(fresh, rate, limit);

  const float drive = settings_.drive;
  const float inverse = static_cast<float>(inverseReference());
  const float* in = call.in;
  float* o = call.out;
  for (int32_t i = 0; i < 2 * call.n; ++i) o[i] = in[i] * drive;
  runBandLimiters(call, fresh, rate, inverse);
  LoudnessMeter& own = *meters_[0];
  const int32_t r = static_cast<int32_t>(rate);
  inputFrames_.finish(o, call.n, fresh,
                      [&](float l, float rr) { inputWindow_.add(mpxPower(l, rr, inverse)); });
  // The loudness meters keep their feed of the frames' first samples: the
  // R128 targets of the presets are set against it.
  if (settings_.r128Mode) {
    for (int32_t i = 0; i < fresh; ++i) {
      own.feedFromBs412Final(r, 0, o[2 * i]);
      own.feedFromBs412Final(r, 1, o[2 * i + 1]);
    }
  }
  const float gain = gainLevel_ * dropFactor_;
  for (int32_t i = 0; i < 2 * call.n; ++i) o[i] *= gain;
  readings_.gain.store(gainLevel_, std::memory_order_relaxed);
  // The gained window reads the block before the safety limiter: what the
  // limiter takes counts with the later stages (the final output over this
  // window), so the prediction knows the output as it is. Read after it,
  // the prediction took a limiter that held loud music 6 dB down for a
  // programme that loud, and the slow gain lowered it once more.
  const double carried = carriedPower();
  gainedFrames_.finish(o, call.n, fresh, [&](float l, float rr) {
    gainedWindow_.add(mpxPower(l, rr, inverse) * carried);
  });
  // The hot-sound compressor and the safety limiter count, as the later
  // stages do, in what the output window measures over the gained one: the
  // slow gain gives back the power they take.
  if (settings_.hot.on) {
    runHotCompressor(call);
  } else {
    showHotGain(1.0f, 1.0f);
  }
  if (settings_.peakFactor >= 1.0f) runSafetyLimiter(call);
}

void Bs412Controller::runHotCompressor(StageCall& call) {
  // The engine reads the frame's windows and holds frames up to order 12;
  // a frame without them passes as it is.
  if (!hot_ || !call.geometry) return showHotGain(1.0f, 1.0f);
  const FrameGeometry& g = *call.geometry;
  if (g.order < 5 || g.order > 12 || g.size != (1 << g.order) || !g.windows || !g.pool ||
      call.n != g.size)
    return showHotGain(1.0f, 1.0f);
  const Bs412HotSettings& h = settings_.hot;
  DynamicsBandSettings& b = hotBand_;
  b.density = h.density;
  b.drive = h.drive;
  b.threshold = h.threshold;
  b.knee = h.kneeDb;
  b.limit = h.limit;
  b.attackMs = h.attackMs;
  b.releaseMs = h.releaseMs;
  b.ratio = h.ratio;
  hotSettings_.limitSpeedMs = h.limitSpeedMs;
  hotSettings_.limitSpeedFuture = h.limitFuture;
  hotSettings_.exponentialRelease = h.exponentialRelease;
  hotSettings_.ratioProgressive = h.progressive ? 1 : 0;
  // The page has no "Ratio Max": the curve keeps its own ratio.
  hotSettings_.ratioMax = h.ratio;
  float* left = hotRows_;
  float* right = hotRows_ + kChannelStride;
  float* x = call.out;
  for (int32_t i = 0; i < call.n; ++i) {
    left[i] = x[2 * i];
    right[i] = x[2 * i + 1];
  }
  uint8_t direction = 0;
  hot_->process(call.plainWorkspace, call.geometry, hotRows_, 2, &direction);
  for (int32_t i = 0; i < call.n; ++i) {
    x[2 * i] = left[i];
    x[2 * i + 1] = right[i];
  }
  showHotGain(hot_->gainReadout[0], hot_->gainReadout[1]);
}

void Bs412Controller::showHotGain(float left, float right) {
  // A gain-reduction bar: a gain above 1 shows as none.
  hotShown.shownGain[0].store(std::clamp(left, 0.0f, 1.0f), std::memory_order_relaxed);
  hotShown.shownGain[1].store(std::clamp(right, 0.0f, 1.0f), std::memory_order_relaxed);
  hotShown.shownFresh.store(1, std::memory_order_release);
}

// The recovery's time scale: the rise multiplier, the deep speed-up (with
// the linear rise its square root) and, combined, the room the prediction
// leaves (none within 0 dB of it, full from 1 dB).
float Bs412Controller::riseSpeed(float target) const {
  float speed = settings_.riseMultiplier;
  if (settings_.riseFasterIfDeep && gainLevel_ > 0.0f && gainLevel_ < 1.0f) {
    const float deep = 1.0f - 20.0f * std::log10(gainLevel_) / 6.0f;
    speed *= settings_.linearRise ? std::sqrt(deep) : deep;
  }
  if (settings_.combineRiseMethods && gainLevel_ > 0.0f) {
    const float room = target > gainLevel_ ? 20.0f * std::log10(target / gainLevel_) : 0.0f;
    speed *= std::clamp(room, 0.0f, 1.0f);
  }
  return speed;
}

// The time-interval gain: the highest unweighted level of the intervals
// under 60 s, at the present slow gain, against the limit.
void Bs412Controller::updateDrop(int32_t fresh, float rate, double limit) {
  if (settings_.dropMix <= 0.0f || settings_.r128Mode) {
    dropGain_ = dropFactor_ = 1.0f;
    return;
  }
  double loudest = 0.0;
  for (int32_t k = 1; k < PowerWindow::kIntervals; ++k)
    loudest = std::max(loudest, inputWindow_.level(k));
  loudest *= static_cast<double>(gainLevel_) * gainLevel_;
  const float target = loudest > limit ? static_cast<float>(std::sqrt(limit / loudest)) : 1.0f;
  const float distance = 20.0f * std::log10(target / dropGain_);
  const float dt = static_cast<float>(fresh) / rate;
  float step;
  if (distance < 0.0f) {
    const float shape = std::pow(-distance, settings_.dropShape - 1.0f);
    step = std::max(distance, -settings_.dropDown * kDropFallDbPerSecond * shape * dt);
  } else {
    step = std::min(distance, settings_.dropUp * kDropRiseDbPerSecond * dt);
  }
  dropGain_ = std::clamp(dropGain_ * std::pow(10.0f, step / 20.0f), kDropFloor, 1.0f);
  dropFactor_ = std::pow(dropGain_, settings_.dropMix);
}

void Bs412Controller::runBandLimiters(StageCall& call, int32_t fresh, float rate, float inverse) {
  if (!settings_.bandLimitersOn || settings_.r128Mode) return;
  if (bands_.rate() != rate) bands_.setUp(rate);
  BandLimiters::Settings b;
  const double limit = targetPower();
  b.highLimit = static_cast<float>(limit * std::pow(10.0, settings_.highThresholdDb / 10.0));
  b.lowLimit = static_cast<float>(limit * std::pow(10.0, settings_.lowThresholdDb / 10.0));
  b.lowCoupling = settings_.lowCoupling;
  b.weightLow = settings_.weightBass;
  b.highsEmphasisSeconds = settings_.highsEmphasisSeconds;
  bands_.process(b, call.out, call.n, fresh, inverse);
}

void Bs412Controller::runSafetyLimiter(StageCall& call) {
  if (!call.geometry || !call.geometry->windows || call.n > HistoryBlock::kMaxPairs) return;
  HistoryBlock& s = *limiter_;
  double rms;
  if (settings_.r128Mode) {
    // Each channel against the RMS of a stereo 1 kHz sine that reads the
    // loudness target (-23 dBFS peak reads -23 LUFS).
    rms = kFullScale * std::pow(10.0, settings_.r128TargetLufs / 20.0) / std::sqrt(2.0);
    s.compositePower = 0;
  } else {
    // The composite against the limit: a composite whose mean power is the
    // limit has the RMS a * sqrt(P / 2), a the amplitude of 0 dBr.
    const double a = kFullScale * 19.0 / std::max(settings_.maxDeviationKhz, 1.0f);
    rms = a * std::sqrt(targetPower() / 2.0);
    s.compositePower = 1;
  }
  const float target =
      static_cast<float>(kCompressorLevelScale * rms * std::pow(10.0, settings_.dynamicsDb / 20.0));
  s.targetLevel[0] = s.targetLevel[1] = target;
  s.peakFactor[0] = s.peakFactor[1] = settings_.peakFactor;
  s.riseSpeed = settings_.limiterRise;
  s.fallSpeed = settings_.limiterFall;
  runCompressorStage(&s, call.workspace, call.geometry, 0.0f, call.out, call.out, call.out, call.n,
                     0);
}

void Bs412Controller::processFinal(StageCall& call, uint8_t passOn) {
  if (call.in != call.out) ChainStage::process(call);
  if (!passOn || call.pairs != 1 || call.n <= 0) {
    chainMeasures_.store(0, std::memory_order_relaxed);
    return;
  }
  chainMeasures_.store(1, std::memory_order_relaxed);
  const float rate = rateOf(call);
  if (finalWindow_.rate() != rate) finalWindow_.setUp(rate);
  const int32_t fresh = newSamples(call);
  const float inverse = static_cast<float>(inverseReference());
  const float* x = call.out;
  LoudnessMeter& final = *meters_[1];
  const int32_t r = static_cast<int32_t>(rate);
  double sum = 0.0;
  const double carried = carriedPower();
  finalFrames_.finish(x, call.n, fresh, [&](float l, float rr) {
    const double p = mpxPower(l, rr, inverse) * carried;
    sum += p;
    finalWindow_.add(p);
  });
  for (int32_t i = 0; i < fresh; ++i) {
    final.feedFromBs412Final(r, 0, x[2 * i]);
    final.feedFromBs412Final(r, 1, x[2 * i + 1]);
  }
  const double limit = targetPower();
  readings_.output.store(ratio(finalWindow_.level(0), limit), std::memory_order_relaxed);
  if (!ready() || !history_ || fresh <= 0) return;
  Bs412History::Step step;
  step.output = ratio(sum / fresh, limit);
  step.sixtySeconds = ratio(finalWindow_.level(0), limit);
  step.predicted = readings_.predicted.load(std::memory_order_relaxed);
  step.input = ratio(inputWindow_.lastStep(), limit);
  const float r128 = std::pow(10.0f, settings_.r128TargetLufs / 20.0f);
  step.loudness = settings_.r128Mode && r128 > 0.0f ? final.momentary() / r128 : -1.0f;
  step.gain = gainLevel_;
  history_->add(fresh, r, step);
}

float Bs412Controller::measureLoudness(const StageCall& call) {
  if (!call.geometry) return 0.0f;
  linkAdvance_ = newSamples(call);
  linkRate_ = static_cast<int32_t>(rateOf(call));
  return meters_[0]->feedBlock(*call.geometry, call.in, call.channels);
}

void Bs412Controller::trackLevel(const LoudnessLinkGains& gains) {
  updateGainLevel(linkAdvance_, linkRate_, gains.base, gains.hold, gains.gain);
  linkUpdated_ = 1;
}

void Bs412Controller::resetLinkOutputs() {
  levelRatio_.store(1.0f, std::memory_order_relaxed);
  appliedGain_.store(1.0f, std::memory_order_relaxed);
}

}  // namespace quillon
