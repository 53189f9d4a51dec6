#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/chain_stage.h"

namespace quillon {

struct FftWorkspace;
struct ProcessingSettings;

// The rotator's settings: start frequency F0 and start speed V (Hz, both at
// least 1 in use), smoothness alpha and the number of full turns R.
struct RotatorSettings {
  float startHz = 1.0f;
  float startSpeed = 1.0f;
  float smoothness = 1.0f;
  float rotations = 0.0f;
  bool operator==(const RotatorSettings&) const = default;
};

RotatorSettings readRotatorSettings(const ProcessingSettings& record);

// The phase rotator: turns the phase of each frequency by an amount that
// grows from 0 below the start frequency to R full turns at high
// frequencies, with a small ripple in the upper range, and leaves the
// magnitudes alone. Each channel of a frame is rotated in one FFT; there is
// no state between frames. The display builds its own rotator to draw the
// curve (`phase`, `displayBins`, `changed`).
struct PhaseRotator : ChainStage {
  static constexpr int32_t kMaxOrder = 12;
  static constexpr int32_t kBins = 1 << (kMaxOrder - 1);

  PhaseRotator();

  // The settings record read before each frame (null: `settings` stands).
  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }
  void process(StageCall& call) override;
  // For a display's own rotator: the bound settings (when any) and the rate
  // in, then `design`; the frame size stays as set.
  void refreshDesign(float rate);

  // Frame size 2^order, at most 2^12; a larger order is ignored.
  void setOrder(int32_t order);
  // Recomputes the tables when the settings, the sample rate or the size
  // differ from the last design; otherwise nothing.
  void design();
  // Rotates the first `size` samples of each of `channels` rows in place
  // (channel order from *toggle, which is inverted).
  void rotate(const FftWorkspace* ws, float* rows, int32_t channels, uint8_t* toggle);

  RotatorSettings settings;
  float sampleRate = 0.0f;
  int32_t order = 0;
  int32_t size = 0;
  int32_t half = 0;

  float phase[kBins] = {};   // display phase of each bin, half-turns wrapped to [-1, 1]
  float cosine[kBins] = {};  // cos(pi theta_k)
  float sine[kBins] = {};    // sin(pi theta_k)
  int32_t displayBins = 0;   // bins up to 10 kHz
  std::atomic<uint8_t> changed{0};

 private:
  std::atomic<const ProcessingSettings*> record_{nullptr};
  float lastRate_ = -1.0f;
  int32_t lastSize_ = 0;
  RotatorSettings last_{-1.0f, -1.0f, -1.0f, -1.0f};
};

}  // namespace quillon
