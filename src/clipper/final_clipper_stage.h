#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "blocks/clip/final_clipper.h"
#include "clipper/clipper_stage.h"
#include "clipper/engine/final_clipper_job.h"

namespace quillon {

class ClipStageRunner;
class IterativeClipStage;
class TwinClipStage;
struct ProcessingSettings;

// A chain slot's final clipper: the clipper object with its engines, worker
// part and settings. A call runs the clipper's process step on the rows:
// without block-order marks (stage FC) in simple mode, in place; with marks
// (the output passes) in full mode, the clipper of the second pass on its
// second design pair and history buffers. A standalone clipper passes the
// signal through, except stage ICN3's, which runs the reference limit
// (limitToReference).
class FinalClipperStage : public ClipperStage {
 public:
  // Arguments as FinalClipper's; the clipper reads `live` when given, else
  // the stage's own copy, which follows the bound settings record. A
  // `deferrable` stage built in a DeferredBuffers scope makes its clipper
  // only when prepared (clipper stays null until then).
  FinalClipperStage(const ClipperSettings* live, int32_t jobCode, int32_t workerPart,
                    uint8_t standalone, float* const* sharedBuffers, int32_t variant,
                    bool deferrable = false);
  ~FinalClipperStage() override;
  FinalClipperStage(const FinalClipperStage&) = delete;
  FinalClipperStage& operator=(const FinalClipperStage&) = delete;

  // ICN3: each channel row of `signal` limited against the same row of
  // `reference` (256-point frames, hop 128, factors 1.0, 1.125, 1.25);
  // samples outside (-4e8, 4e8) and NaN become 0. The reference rows are
  // overwritten (they take their spectra). Nothing on a standalone-less
  // clipper or an unusable frame size.
  void limitToReferenceRows(StageCall& call, float* signal, float* reference);

  // Stage ICN3's clipper limits the rows it gets against the call's
  // reference; every other clipper passes through.
  void process(StageCall& call) override;
  void setCpuLimitLevel(int32_t level) override {
    cpuLimitLevel_.store(level, std::memory_order_relaxed);
  }
  void setPassValues(float carrierShare, float cutoffHz) override {
    carrierShare_.store(carrierShare, std::memory_order_relaxed);
    cutoffHz_.store(cutoffHz, std::memory_order_relaxed);
  }

  void setCeilingFactors(float positive, float negative) override {
    ceiling_[0].store(positive, std::memory_order_relaxed);
    ceiling_[1].store(negative, std::memory_order_relaxed);
  }

  void setTruePeakHold(bool on) override {
    truePeakHold_.store(on ? 1 : 0, std::memory_order_relaxed);
  }

  void setComposite(CompositeFilter* composite) override {
    composite_.store(composite, std::memory_order_relaxed);
  }

  // The settings record the own copy follows (read once per call); null
  // keeps the built-in settings.
  void bindRecord(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_relaxed);
  }
  // The own copy brought in line with the bound record.
  void refreshSettings();

  ClipperSettings ownSettings;
  FinalClipper* clipper;
  // The composite clip stages of a clipper with a worker part (else null).
  ClipStageRunner* stages = nullptr;
  bool referenceLimiter = false;

 protected:
  void allocateBuffers() override;

 private:
  struct BuildArguments {
    const ClipperSettings* live;
    int32_t jobCode, workerPart;
    uint8_t standalone;
    float* const* sharedBuffers;
    int32_t variant;
  };
  BuildArguments build_;
  FinalClipperJob job_;
  std::unique_ptr<IterativeClipStage> iterative_;
  std::unique_ptr<TwinClipStage> twin_;
  std::atomic<const ProcessingSettings*> record_{nullptr};
  std::atomic<int32_t> cpuLimitLevel_{0};
  std::atomic<uint8_t> truePeakHold_{0};
  std::atomic<float> carrierShare_{0.0f};
  std::atomic<float> cutoffHz_{99999.0f};
  std::atomic<float> ceiling_[2] = {1.0f, 1.0f};
  std::atomic<CompositeFilter*> composite_{nullptr};
  int32_t curveCount_ = -1;
};

}  // namespace quillon
