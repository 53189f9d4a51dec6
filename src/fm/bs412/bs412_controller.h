#pragma once

// The ITU-R BS.412 multiplex power controller: it keeps the power of the FM
// multiplex, averaged over every 60 s, at or below the limit (a sine of
// +-19 kHz deviation, 0 dBr, plus the target) with one slow gain. In R128
// mode it keeps the programme loudness at or below a target instead.
//
// The control: the controller's first pass measures its input (after the
// drive) in intervals of 60 s / 2^k (k = 0..7); each interval level times
// its weight is a prediction of the output power if the gain stayed as it
// is; the gain that keeps the highest weighted prediction at the limit is
// the target gain. The gain level falls to it at once (at most 6 dB per 50
// ms) and rises towards it by no more than its recovery rate, which is
// zero while the measured output is near the limit. The final pass
// measures the output itself (the legal figure) and feeds the loudness
// meters and the history.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

#include "blocks/compressor/history_block.h"
#include "dynamics/settings.h"
#include "fm/bs412/band_limiters.h"
#include "fm/bs412/bs412_history.h"
#include "fm/bs412/power_window.h"
#include "fm/loudness/loudness_meter.h"
#include "fm/loudness_controller.h"

namespace quillon {

class DynamicsEngine;
struct ProcessingSettings;

// The "Hot Sound" compressor of the controller: one single-band compressor
// after the slow gain, where the programme sits at the limit, so that its
// threshold counts from the limit whatever the drive before it. Its values
// as the record holds them (processing scale, ms, plain factors).
struct Bs412HotSettings {
  bool on = false;                  // "Bi2Enab"
  float density = 1.0f;             // "Bi2Dens"
  float drive = 1.0f;               // "Bi2Amp"
  float threshold = 7770.516f;      // "Bi2Thre"
  float kneeDb = 0.0f;              // "Bi2Knee"
  float limit = 3.0e6f;             // "Bi2Lim": 2,050,000 and above no limiter
  float limitSpeedMs = 1.0f;        // "B3LTIME"
  float limitFuture = 1.0f;         // "B3LIRS"
  float attackMs = 10.0f;           // "Bi2Dwn"
  float releaseMs = 200.0f;         // "Bi2Ups"
  float exponentialRelease = 0.0f;  // "B3RNonL"
  float ratio = 1.0f;               // "Bi2Rat"
  bool progressive = false;         // "Bi2RatPr"
};

// What the controller reads of the settings, once per block.
struct Bs412Settings {
  float targetDb = 0.0f;          // "B412Tar": the limit above 0 dBr
  float headroomDb = 0.0f;        // "B412Head": kept below the limit
  float maxDeviationKhz = 75.0f;  // "B412Dev": the deviation of full scale
  // The pilot's and RDS's share of the multiplex power (reference units):
  // the limit holds for the whole multiplex, so the programme gets the
  // limit less what the carriers take.
  float carrierPower = 0.0f;
  float drive = 1.0f;  // the derived drive (input amplification)
  float weights[PowerWindow::kIntervals] = {1, 1, 1, 1, 1, 1, 1, 1};  // "B412MB1".."B412MB8"
  uint8_t r128Mode = 0;                                               // "B412128"
  float r128TargetLufs = -23.0f;                                      // "B128Tar"
  float q = 0.91f;            // the output fraction of the limit above which it stops rising
  float settingsRate = 0.0f;  // the settings' sample rate (a change restarts the accounting)
  // The safety limiter after the slow gain: the short-term composite power
  // (R128 mode: each channel's level against the loudness target) is held
  // to the limit plus `dynamicsDb`, and 256-sample peaks above `peakFactor`
  // times that are removed. A peak factor below 1 (the record's unset
  // value) leaves the limiter off.
  float peakFactor = 0.0f;      // "412RPA"
  float dynamicsDb = 0.0f;      // "B412Dyn"
  float limiterRise = 0.0f;     // "412Up"
  float limiterFall = 0.0f;     // "412Down"
  float riseMultiplier = 1.0f;  // "B412PwMu": the slow gain's recovery runs this many times faster
  // The HF and LF limiters (not in R128 mode): each band's multiplex power
  // is held to the limit plus its threshold; part of the LF limiter's
  // reduction may lower the whole programme instead ("Bass coupling").
  bool bandLimitersOn = false;        // on whenever the record is read
  float highThresholdDb = 0.0f;       // "B412DeE"
  float highsEmphasisSeconds = 0.0f;  // the FM pre-emphasis after the passes, s
  float lowThresholdDb = 0.0f;        // "B412DeB"
  float lowCoupling = 0.0f;           // "B412DeBP"
  bool weightBass = false;            // not "B412CoBs": the bass measured as BS.1770 weighs it
  // The time-interval ("Drop") gain, mixed into the slow gain: it follows
  // the shorter intervals' prediction of the output power down at
  // `dropDown` x 6 dB/s (times the distance in dB to the power
  // `dropShape` - 1) and up at `dropUp` x 1 dB/s; `dropMix` of it (in dB)
  // is applied. A mix of 0 leaves the slow gain alone.
  float dropMix = 0.0f;    // "B412DroP"
  float dropDown = 1.0f;   // "B412DrDM"
  float dropUp = 1.0f;     // "B412DrUM"
  float dropShape = 1.0f;  // "B412Dow"
  // Experimental switches of the slow gain.
  bool riseFasterIfDeep = false;        // "B4T_RiDe": recovery x (1 + depth in dB / 6)
  bool linearDrops = false;             // "B4T_LiDr": falls by at most 1 dB per 50 ms
  bool combineRiseMethods = false;      // "B4T_CoMu": recovery also slowed near the prediction
  bool linearRise = false;              // "B4T_LiRi": the deep speed-up grows as a square root
  bool forcedDropOnHighOutput = false;  // "B4T_FoDr": an output over the limit counts twice
  Bs412HotSettings hot;
};

// Reads the controller's settings from the record (one relaxed load each).
Bs412Settings readBs412Settings(const ProcessingSettings& r);

// The chain's frames overlap and are cut under the output window, whose
// ramps add up to 1 where two frames meet: a frame's first `advance`
// samples are output only with the previous frame's last samples added.
// Measures the pairs as they go out: each call adds the tail the last call
// kept, then keeps its own.
class FrameOverlap {
 public:
  static constexpr int32_t kMaxOverlap = 8192;
  FrameOverlap();
  ~FrameOverlap();
  FrameOverlap(const FrameOverlap&) = delete;
  FrameOverlap& operator=(const FrameOverlap&) = delete;
  // `n` interleaved pairs of which the first `fresh` are finished here;
  // `out(left, right)` takes each finished pair.
  template <typename Out>
  void finish(const float* x, int32_t n, int32_t fresh, Out&& out) {
    for (int32_t i = 0; i < fresh; ++i) {
      const bool overlapped = i < kept_;
      out(x[2 * i] + (overlapped ? tail_[2 * i] : 0.0f),
          x[2 * i + 1] + (overlapped ? tail_[2 * i + 1] : 0.0f));
    }
    const int32_t rest = n - fresh;
    kept_ = rest > 0 && rest <= kMaxOverlap ? rest : 0;
    for (int32_t i = 0; i < 2 * kept_; ++i) tail_[i] = x[2 * fresh + i];
  }
  void clear() { kept_ = 0; }

 private:
  float* tail_ = nullptr;
  int32_t kept_ = 0;
};

class Bs412Controller : public LoudnessController {
 public:
  // `historyEntries`: length of the display history (0: none).
  explicit Bs412Controller(int32_t historyEntries = Bs412History::kEntries);
  ~Bs412Controller() override;

  // The record the controller reads its settings from at each block; null
  // keeps the values of settings().
  // Bound again at every block while other blocks' threads read it.
  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_relaxed);
  }
  Bs412Settings& settings() { return settings_; }

  // The chain's interface (LoudnessController).
  void limitPower(StageCall& call, uint8_t passOn) override { process(call, passOn); }
  void measureFinal(StageCall& call, uint8_t passOn) override { processFinal(call, passOn); }
  float linkGain() override { return gainLevel_; }
  float measureLoudness(const StageCall& call) override;
  void trackLevel(const LoudnessLinkGains& gains) override;
  void resetLinkOutputs() override;

  // One power-limiting pass over `call.n` interleaved pairs in place.
  void process(StageCall& call, uint8_t passOn);
  // The final measurement of the output pairs (the block stays as it is).
  void processFinal(StageCall& call, uint8_t passOn);
  // The output stage's measurement, one frame at a time (processing scale),
  // used while the chain's final pass does not measure.
  void measure(float left, float right) {
    const float rate = outputRate_.load(std::memory_order_relaxed);
    if (rate != outputWindow_.rate()) outputWindow_.setUp(rate);
    outputWindow_.add(mpxPower(left, right, outputInverse_.load(std::memory_order_relaxed)) *
                      carriedPower());
  }
  // The gain the output applied after the chain to what it delivered last
  // (its fade-in after a start; 1 until an output says so), from the
  // output's thread. The windows of what went out (the final pass's, the
  // output stage's) count their power times its square: the minute a
  // regulator measures is the one radiated, and a start's faded-in seconds
  // are the quieter seconds they were. The first pass's window after the
  // gains counts it too, so what the later stages add is still their own.
  void carry(float gain) {
    carried_.store(std::isfinite(gain) ? std::clamp(gain, 0.0f, 1.0f) : 1.0f,
                   std::memory_order_relaxed);
  }
  float carriedGain() const { return carried_.load(std::memory_order_relaxed); }
  // Whether the chain's final pass measured the last block (the output
  // stage then leaves `measure` alone).
  uint8_t measuringInChain() const { return chainMeasures_.load(std::memory_order_relaxed); }

  // Moves the gain level once per frame of `a` samples at rate `b`: by the
  // factor x per 50 ms, and up by 1 + d dt / 60 while the last pending
  // change is not negative, d from the power figure p against q; the level
  // ratio becomes min(c / m, 1) and the applied gain v.
  void updateGainLevel(int32_t a, int32_t b, float x, float c, float v);
  // Restarts the power accounting and keeps the watched values.
  void refreshSettings();
  void reset();

  // State the chain, the tests and the displays read.
  float gainLevel() const { return gainLevel_; }
  float powerFigure() const { return powerFigure_; }
  float levelRatio() const { return levelRatio_.load(std::memory_order_relaxed); }
  float appliedGain() const { return appliedGain_.load(std::memory_order_relaxed); }
  // The time-interval gain and the factor of it the last block applied.
  float dropGain() const { return dropGain_; }
  float dropFactor() const { return dropFactor_; }
  // The HF and LF limiters' state.
  const BandLimiters& bandLimiters() const { return bands_; }
  float lastChange() const { return lastChange_; }
  uint8_t r128Mode() const { return settings_.r128Mode; }
  // Output power over the last 60 s relative to 0 dBr: of the final pass
  // and of the output stage's feed.
  float finalPower() const { return finalWindow_.published(); }
  float outputPower() const { return outputWindow_.published(); }
  // Display values (amplitude ratios to the limit; -1 none).
  struct Readings {
    std::atomic<float> interval[PowerWindow::kIntervals];
    std::atomic<float> weighted[PowerWindow::kIntervals];
    std::atomic<float> predicted{-1.0f};
    std::atomic<float> output{-1.0f};
    std::atomic<float> gain{1.0f};
  };
  const Readings& readings() const { return readings_; }
  // The hot-sound compressor's gain bar (relaxed): per channel the
  // smallest gain its engine applied about the middle of its last frame;
  // every block it ran on sets `shownFresh`, and the reader clears it.
  struct HotSoundGain {
    std::atomic<float> shownGain[2] = {1.0f, 1.0f};
    std::atomic<uint8_t> shownFresh{0};
  };
  HotSoundGain hotShown;
  // Null until the controller is prepared when it was built deferred.
  Bs412History* history() { return ready() ? history_.get() : nullptr; }
  // The meters: 0 the chain's (Multiband 1's loudness link), 1 the final
  // pass's, 2 the output stage's (the loudness displays).
  LoudnessMeter& meter(int32_t k) { return *meters_[k]; }
  const LoudnessMeter& meter(int32_t k) const { return *meters_[k]; }
  // The safety limiter's compressor state (its meters and gains).
  const HistoryBlock& limiter() const { return *limiter_; }

  // Test access: the pending change as the process step leaves it.
  void addPendingChange(float change) {
    pendingChange_ += change;
    pendingFlag_ = 1;
  }
  void setPowerFigure(float p) { powerFigure_ = p; }
  // Test access: the gain the displays and the warning read, as a block
  // would leave it.
  void publishGain(float g) { readings_.gain.store(g, std::memory_order_relaxed); }

 private:
  double carriedPower() const {
    const double g = carriedGain();
    return g * g;
  }
  void loadSettings();
  void checkWatchedValues(float rate);
  float targetPower() const;  // the limit less the headroom, reference units
  double inverseReference() const;
  float predictedGain(float rate);
  // The power the stages after the slow gain added or took over interval k
  // (the safety limiter, a clipper's drive): the final output's power over
  // the first pass's gained block of the same time; 1 until both are
  // measured.
  double laterStagesGain(float rate, int32_t k) const;
  // The largest G^2 the first minute's forecast allows (above 1: none
  // allowed, after the minute or before anything is measured).
  double firstMinuteBound(float rate, double limit) const;
  void configureLimiter();
  void runSafetyLimiter(StageCall& call);
  void runHotCompressor(StageCall& call);
  // The gain pair of the hot-sound bar for this block (1: the block passed
  // the compressor untouched).
  void showHotGain(float left, float right);
  float riseSpeed(float target) const;
  void updateDrop(int32_t fresh, float rate, double limit);
  void runBandLimiters(StageCall& call, int32_t fresh, float rate, float inverse);

  std::atomic<const ProcessingSettings*> record_{nullptr};
  Bs412Settings settings_;
  std::unique_ptr<LoudnessMeter> meters_[3];
  // The display history, the one buffer left to prepare() when deferred.
  void allocateBuffers() override;
  int32_t historyEntries_ = 0;
  std::unique_ptr<Bs412History> history_;
  std::unique_ptr<HistoryBlock> limiter_;
  // The hot-sound compressor: its settings blocks, its engine (built with
  // the controller) and the two channel rows it works on.
  DynamicsSettings hotSettings_{};
  DynamicsBandSettings hotBand_{};
  DynamicsEngine* hot_ = nullptr;
  float* hotRows_ = nullptr;
  FrameOverlap inputFrames_, gainedFrames_, finalFrames_;  // what each window measures
  PowerWindow inputWindow_;   // the first pass's input, after the drive
  PowerWindow gainedWindow_;  // the first pass's block after its gains, before the safety limiter
  PowerWindow finalWindow_;   // the final pass's output
  PowerWindow outputWindow_;  // the output stage's feed
  BandLimiters bands_;

  // Gain level and its update (one writer: the chain, in block order).
  float gainLevel_ = 1.0f;
  float pendingChange_ = 0.0f;
  uint8_t pendingFlag_ = 0;
  float lastChange_ = 0.0f;
  // Written by the power pass and reset by the first multiband's step,
  // which run on different processing threads; no sample depends on them.
  std::atomic<float> levelRatio_{1.0f};
  std::atomic<float> appliedGain_{1.0f};
  float powerFigure_ = 0.0f;
  float dropGain_ = 1.0f;
  float dropFactor_ = 1.0f;
  uint8_t linkUpdated_ = 0;  // Multiband 1's link moved the level in this block
  int32_t linkAdvance_ = 0;  // the new samples and rate of the link's block
  int32_t linkRate_ = 48000;
  float currentRate_ = 0.0f;
  // Copies of the watched values at the last refresh.
  float watchedSettingsRate_ = -1.0f, watchedTarget_ = 0.0f, watchedR128Target_ = 0.0f,
        watchedRate_ = -1.0f;
  std::atomic<uint8_t> chainMeasures_{0};
  // What the output stage's feed needs of the chain's side: the rate and
  // the reference, published by the first pass.
  std::atomic<float> outputRate_{48000.0f};
  std::atomic<float> outputInverse_{0.0f};
  std::atomic<float> carried_{1.0f};
  Readings readings_;
};

}  // namespace quillon
