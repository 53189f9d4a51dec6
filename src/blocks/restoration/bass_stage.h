#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "blocks/restoration/spectrum_history.h"
#include "blocks/spectral_stage.h"

namespace quillon {

struct ProcessingSettings;

// The settings of one deep-bass band, as the band record holds them.
struct BassBandSettings {
  float volume = 0.0f;
  float steepness = 0.0f;     // drop steepness below the look-at range (0: no spectral limit)
  float peakHz = 60.0f;       // where the generated bass peaks
  float upperSlope = 24.0f;   // dB per octave above the peak
  float lookAt = 2.0f;        // look at frequencies up to this many times the peak
  float preringLevel = 1.0f;  // the sample-by-sample limit around the analysis signal
  float voiceHz = 150.0f;     // voices are assumed above this
  float voiceRumble = 1.0f;   // how much rumble below the voices is allowed
  float outputFactor = 1.0f;  // the quick boost
};

// One deep-bass band: from the programme's lows it generates added bass (a
// signed square, softly saturated), keeps it within a per-sample limit
// around the analysis signal and within a spectral envelope derived from the
// input, and writes only the added content, scaled, to its output.
class BassBand {
 public:
  BassBand();
  ~BassBand();
  BassBand(const BassBand&) = delete;
  BassBand& operator=(const BassBand&) = delete;

  void reset();
  // Reads call.in (rows), writes call.out (rows): the added bass only.
  // A failed scratch claim writes silence.
  void process(const StageCall& call, const BassBandSettings& s, float speechReduction,
               float speechLikelihood);

  // Running maximum of the band's effect level per channel (relative to
  // full scale); the next frame restarts it after requestMeterRestart.
  float meter(int32_t channel) const { return meter_[channel].load(std::memory_order_relaxed); }
  void requestMeterRestart(int32_t channel) {
    meterRestart_[channel].store(1, std::memory_order_relaxed);
  }

 private:
  float envelopeA_[2];
  float envelopeV_[2];
  float* carryA_;  // 2 x kChannelRowStride
  float* carryV_;
  std::atomic<float> meter_[2];
  std::atomic<uint8_t> meterRestart_[2];
};

// A KORB place ("Deepcore"): two bands, each with its own settings; the
// chain adds their outputs to the programme.
class BassStage : public GeneratedBassStage {
 public:
  BassStage() {
    if (!deferBuffers()) allocateBuffers();
  }

  // The live settings record, read at the start of each band call; without
  // one the values of setBandSettings hold.
  void bindSettings(const ProcessingSettings* record);
  void setBandSettings(int32_t band, const BassBandSettings& s) { fixed_[band - 1] = s; }
  BassBandSettings readBandSettings(int32_t band) const;

  void reset();
  void generate(StageCall& call, int32_t band, float speechReduction, float voiceActivity) override;

  BassBand& band(int32_t b) { return bands_[b - 1]; }

  // The place's spectrum display: the lowest bins of the programme before
  // ("before" rows) and after ("after" rows) its generated bass.
  void recordInput(StageCall& call, int32_t bins) override;
  void recordOutput(StageCall& call, int32_t bins) override;
  // Null until the stage is prepared when it was built deferred.
  SpectrumHistory* display() const { return ready() ? display_.get() : nullptr; }

 private:
  // The display history, left to prepare() when deferred.
  void allocateBuffers() override { display_.reset(new SpectrumHistory()); }
  std::unique_ptr<SpectrumHistory> display_;
  int32_t displayRow_ = -1;
  std::atomic<const ProcessingSettings*> record_{nullptr};
  BassBandSettings fixed_[2];
  BassBand bands_[2];
};

}  // namespace quillon
