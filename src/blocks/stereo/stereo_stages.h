#pragma once

#include <atomic>
#include <cstdint>

#include "blocks/stereo/stereo_image_block.h"
#include "blocks/stereo/stereo_image_settings.h"
#include "dsp/chain_stage.h"

namespace quillon {

struct ProcessingSettings;

// A stereo image block as a chain stage, on one settings copy:
//  - kRepair: "Phase issues" (stage ST, first): the kernel, with the band
//    limiter while "Limit Phase Enabled" is on;
//  - kImage: "Stereo Image" (stage ST, after the stereo boost): the kernel
//    and band limiter while the image is on, then the L-R effects while
//    they act (each listened to on its own difference switch);
//  - kMultipath, kStreaming: the output passes' stereo reductions (strong
//    band limiter);
//  - kBuiltIn: the built-in copy (all stereo removed) of LP2 ETC.
// The user copies are read from the settings record at the start of every
// run; the record is bound by the chain's controls (bindRecord).
class StereoSectionStage : public ChainStage {
 public:
  enum Mode : int32_t { kRepair, kImage, kMultipath, kStreaming, kBuiltIn };

  explicit StereoSectionStage(Mode mode);
  ~StereoSectionStage() override;
  StereoSectionStage(const StereoSectionStage&) = delete;
  StereoSectionStage& operator=(const StereoSectionStage&) = delete;

  void process(StageCall& call) override;
  // The record the user copies are read from, and the stage's enable and
  // difference bytes from it (the chain reads those before a run).
  void bindRecord(const ProcessingSettings* record);
  // The L-R effects act: switched on and the phase or boost away from
  // neutral.
  static bool sideEffectsActive(const StereoImageSettings& s);

  // The correction the phase-inversion detector applies (0 .. 1, x 180
  // degrees), for the settings page.
  float inversionCorrection() const { return published_.load(std::memory_order_relaxed); }

  // The azimuth history as the last run left it (newest first) and a count
  // raised after each new history is written, for the azimuth display.
  struct PublishedHistory {
    std::atomic<float> estimate[StereoImageBlock::kHistory];
    std::atomic<float> level[StereoImageBlock::kHistory];
    std::atomic<uint8_t> valid[StereoImageBlock::kHistory];
    std::atomic<int32_t> version{0};
    std::atomic<float> rate{0.0f};
  };
  const PublishedHistory& history() const { return history_; }

  Mode mode;
  StereoImageSettings copy;
  StereoImageBlock* block;

 private:
  std::atomic<const ProcessingSettings*> record_{nullptr};
  std::atomic<float> published_{0.0f};
  PublishedHistory history_;
};

}  // namespace quillon
