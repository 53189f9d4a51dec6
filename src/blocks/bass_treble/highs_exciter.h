#pragma once

#include <atomic>
#include <cstdint>

#include "blocks/band_stages.h"

namespace quillon {

struct FftWorkspace;
struct FrameGeometry;
struct ProcessingSettings;
struct ScratchPool;

struct HighsExciterSettings {
  float startHz = 3500.0f;  // no effect below
  float endHz = 8000.0f;    // full effect above
  uint8_t invert = 0;
  uint8_t swapChannels = 0;
  float strength = 1.0f;  // linear
  float partOfPeak = 0.25f;
  float adjustment = 0.01f;  // per sample
  uint8_t climbingOffset = 0;
  int32_t oversample = 2;  // 0: none, 1: 2x, 2: 4x
};

HighsExciterSettings readHighsExciterSettings(const ProcessingSettings& record);

// The highs exciter: per channel the upper spectrum (from an octave below
// the start frequency) at 1, 2 or 4 times the rate goes through a
// slope-limiting nonlinearity that keeps the part of each step above a share
// of the recent peak step; its products between the start frequency and the
// top, faded in up to the end frequency, are added to the channel (or to the
// other one), in phase or inverted. No state between frames.
class HighsExciter : public HighsStage {
 public:
  static constexpr int32_t kMaxSize = 4096;

  HighsExciter();
  ~HighsExciter() override;
  HighsExciter(const HighsExciter&) = delete;
  HighsExciter& operator=(const HighsExciter&) = delete;

  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }
  void process(StageCall& call) override;
  void processHighs(StageCall& call, uint8_t twoPasses, float lowpassHz) override;
  void run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool, float* rows,
           int32_t channels, uint8_t* toggle);

  HighsExciterSettings settings;

 private:
  void generate(const FrameGeometry& g, const FftWorkspace* ws, const float* x, float* out);

  std::atomic<const ProcessingSettings*> record_{nullptr};
  float* work_;  // one channel's spectrum and its oversampled signal
  int32_t sH_ = 0, eH_ = 0, sA_ = 0, eA_ = 0;
};

}  // namespace quillon
