#pragma once

// The delossifier's pre-ringing killer. Lossy codecs spread their noise over
// a whole codec frame, so a sharp attack is preceded by a burst of noise
// (pre-echo) the source did not have. The killer follows the signal in
// 128-sample steps of 256-point spectra split into ten bands, finds steps
// where a band's energy jumps after a quiet stretch and lowers that band in
// the nine steps before the jump, never below the mean energy of a preceding
// stretch divided by the effect strength. It works with a fixed look-ahead:
// its output is the input delayed by kLatency samples.

#include <atomic>
#include <cstdint>

#include "blocks/restoration/bound_settings.h"
#include "dsp/chain_stage.h"

namespace quillon {

struct KillerSettings {
  float effectStrength = 1.5f;  // "DLPrEff": largest relative volume reduction, 1 .. 3
  uint8_t leftOnly = 0;         // "DLPrTEST": channel 1 passes delayed, unreduced
};

class PreringingKiller : public ChainStage, public BoundSettings {
 public:
  static constexpr int32_t kLatency = 2880;
  static constexpr int32_t kRing = 13056;  // 102 x 128 samples per channel
  static constexpr int32_t kRows = 64;     // sub-block rows: frames up to 4,991 samples
  static constexpr int32_t kBands = 10;

  PreringingKiller();
  ~PreringingKiller() override;
  PreringingKiller(const PreringingKiller&) = delete;
  PreringingKiller& operator=(const PreringingKiller&) = delete;

  // In place on the rows; `call.difference` set gives the removed part.
  // Frames that are not rows of one geometry frame, frames whose sub-block
  // rows would not fit and frames without windows pass unchanged. The
  // chain's block order keeps one block at a time in here; should a block
  // come in while another is still inside (an order wait gave up), it
  // leaves the history alone, gives silence (as a restarted history's
  // first frame does) and has the history restart, since the two blocks'
  // frames no longer follow each other.
  void process(StageCall& call) override;

  // The history starts again from silence at the next call (the chain
  // calls this in every frame the killer's own switch is off).
  void restartHistory() { started_.store(0, std::memory_order_relaxed); }

  KillerSettings settings;

  // Band energies and gains of the last channel processed, for tests.
  float energy(int32_t row, int32_t band) const { return energy_[row][band]; }
  float gain(int32_t row, int32_t band) const { return gain_[row][band]; }

 private:
  void loadSettings();
  void processInside(StageCall& call, const FrameGeometry& geometry, int32_t n, int32_t rows);
  void writeHistory(int32_t c, const float* x, const FrameGeometry& g, int32_t start);
  void analyse(const float* ring, int32_t start, int32_t rows);
  void computeGains(int32_t rows);
  void resynthesise(const float* ring, int32_t start, int32_t rows, bool difference);
  void spectrumOf(const float* ring, int32_t at);

  std::atomic<uint8_t> started_{0};
  std::atomic<uint8_t> inside_{0};  // a block is in process()
  float window_[256];
  float* history_[2];  // kRing floats each
  float* output_;      // kRing floats
  float* staging_[2];  // kChannelRowStride floats each (long overlap)
  float* spectrum_;    // 258 floats
  float* fftWork_;     // the FFT's work area
  int32_t write_[2] = {0, 0};
  float energy_[kRows][kBands];
  float gain_[kRows][kBands];
};

}  // namespace quillon
