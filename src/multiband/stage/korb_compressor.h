#pragma once

// KorbCompressor: the compressor of the KORB equaliser's raw boost, one
// dynamics engine per KORB place. It runs as its equaliser's partner: the
// chain hands it the boost the equaliser added (not the programme), and it
// compresses that in place, so that a bass already loud gets less of it.
// Its own engine settings record is refilled at the start of every block
// from the "Sub Bass Boost" page's loudness detection settings (threshold,
// limit level, attack, release, ratio, the BS.1770 bass weighting, release
// hold); every other engine field stays at a plain compressor's value.

#include <atomic>
#include <cstdint>

#include "dynamics/settings.h"
#include "multiband/compressor_stage.h"

namespace quillon {

class DynamicsEngine;
struct ProcessingSettings;

class KorbCompressor : public CompressorStage {
 public:
  // The engine's gain history length the KORB places run with.
  static constexpr int kHistoryLength = 64;

  explicit KorbCompressor(uint8_t lowLatency);
  ~KorbCompressor() override;

  // The record whose KORB compressor fields the next blocks read (a pointer
  // store; null keeps the settings the record last gave).
  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }

  void compress(StageCall& call, const CompressorInputs& inputs) override;
  void compressAsPartner(StageCall& call, const CompressorInputs& inputs,
                         const ChainStage* leader) override;

  // The engine settings as the last block read them (tests, the meter).
  const DynamicsSettings& engineSettings() const { return settings_; }
  const DynamicsBandSettings& bandSettings() const { return band_; }
  const DynamicsEngine* engine() const { return engine_; }

  // For the gain bar (relaxed): per channel the smallest gain the engine
  // applied about the middle of its last frame; every block that ran sets
  // `shownFresh`, and the reader clears it.
  std::atomic<float> shownGain[2] = {1.0f, 1.0f};
  std::atomic<uint8_t> shownFresh{0};

 protected:
  void allocateBuffers() override;

 private:
  void readSettings(const ProcessingSettings& record);

  const uint8_t lowLatency_;
  std::atomic<const ProcessingSettings*> record_{nullptr};
  DynamicsSettings settings_{};
  DynamicsBandSettings band_{};
  DynamicsEngine* engine_ = nullptr;
  uint8_t orderReported_ = 0;
};

}  // namespace quillon
