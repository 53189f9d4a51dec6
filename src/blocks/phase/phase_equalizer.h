#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "blocks/phase/fir_engine.h"
#include "dsp/chain_stage.h"
#include "dsp/filter_design.h"

namespace quillon {

struct FrameGeometry;
struct FftWorkspace;
struct ProcessingSettings;
struct ScratchPool;

struct PhaseEqualizerSettings {
  uint8_t direct = 0;             // "Slow FIR (testing)": the direct-summation path
  float lookaheadQuality = 1.0f;  // 0..2
  float lookaheadSlope = 0.5f;    // 0..1
};

PhaseEqualizerSettings readPhaseEqualizerSettings(const ProcessingSettings& record);

// The phase equaliser ("Chain_HQ PC PE"): every frequency gets the extra
// delay its curve gives (the curve's value at a frequency is a group delay
// in milliseconds). The curve becomes a linear FIR filter by frequency
// sampling on a 16,384-point grid, run through the FIR engine. A flat curve
// at 0 ms is a pure delay of the look-ahead.
class PhaseEqualizer : public ChainStage {
 public:
  static constexpr int32_t kGrid = 16384;

  PhaseEqualizer();

  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }
  void process(StageCall& call) override;
  void run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool, float* rows,
           int32_t channels, uint8_t* toggle);

  PhaseEqualizerSettings settings;
  // The delay curve in ms; its owner raises the change counter on an edit.
  FilterDesign curve;
  int32_t lookahead() const { return lookahead_; }
  PhaseEqualizerFir& engine() { return *engine_; }

 private:
  struct Key {
    float rate;
    int32_t changes, sources, grid;
    float quality, slope;
    bool operator==(const Key&) const = default;
  };
  void design(const FftWorkspace* ws, float rate);

  std::atomic<const ProcessingSettings*> record_{nullptr};
  std::unique_ptr<PhaseEqualizerFir> engine_;
  std::unique_ptr<float[]> delays_;  // kGrid / 2 + 1 values, ms
  std::unique_ptr<float[]> buffer_;  // kGrid + 2
  Key key_{-1.0f, 0, 0, -1, -1.0f, -1.0f};
  int32_t lookahead_ = 0;
};

}  // namespace quillon
