#pragma once

// SingleEngineCompressor: a compressor stage of one dynamics engine whose
// settings a page of the record refills at the start of every block (the
// KORB places' compressors, the microphone AGC). The derived stage says
// how its page fills the engine; this base holds the engine, the bound
// record, the frame check and the gain bar's reading.

#include <atomic>
#include <cstdint>

#include "dynamics/settings.h"
#include "multiband/compressor_stage.h"

namespace quillon {

class DynamicsEngine;
struct ProcessingSettings;

class SingleEngineCompressor : public CompressorStage {
 public:
  ~SingleEngineCompressor() override;

  // The record whose page the next blocks read (a pointer store; null keeps
  // the settings the record last gave).
  void bindSettings(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_release);
  }

  // The engine settings as the last block read them (tests, the meter).
  const DynamicsSettings& engineSettings() const { return settings_; }
  const DynamicsBandSettings& bandSettings() const { return band_; }
  const DynamicsEngine* engine() const { return engine_; }

  // For the gain bar (relaxed): per channel the smallest gain the stage
  // applied about the middle of its last frame; every block that ran sets
  // `shownFresh`, and the reader clears it.
  std::atomic<float> shownGain[2] = {1.0f, 1.0f};
  std::atomic<uint8_t> shownFresh{0};

 protected:
  // `name` goes into the one report of a frame the engine cannot run.
  SingleEngineCompressor(uint8_t lowLatency, int historyLength, const char* name);
  void allocateBuffers() override;

  // The block's start: false (the signal passed through) when the engine
  // cannot run this frame; otherwise the page is read into the settings
  // and the rows are in `call.out`.
  bool beginBlock(StageCall& call);
  // Runs the engine on the first two rows of `call.out` and publishes its
  // gain (at most 1) times `shownFactor` for the bar.
  void runEngine(StageCall& call, float shownFactor);
  // Puts `drive` onto the first two rows of `call.out` ahead of the engine,
  // moving from the last block's drive to this one across the block so
  // that a change makes no step.
  void driveRows(StageCall& call, float drive);
  virtual void readSettings(const ProcessingSettings& record) = 0;

  DynamicsSettings settings_{};
  DynamicsBandSettings band_{};
  DynamicsEngine* engine_ = nullptr;

 private:
  const uint8_t lowLatency_;
  const int historyLength_;
  const char* const name_;
  std::atomic<const ProcessingSettings*> record_{nullptr};
  float appliedDrive_ = 1.0f;  // the drive the last block ended at
  uint8_t orderReported_ = 0;
};

}  // namespace quillon
