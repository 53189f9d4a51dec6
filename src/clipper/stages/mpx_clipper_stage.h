#pragma once

#include <atomic>
#include <cstdint>

#include "clipper/clipper_stage.h"
#include "clipper/stages/mpx_mask_stage.h"

namespace quillon {

class CompositeFilter;
struct ProcessingSettings;

// The MPX-stage clipper of the first FM output pass: the RF mask stage
// ("RF bandwidth limiter (ITU-R SM.1268, Kelvomask)") on the block, with
// its own stereo composite (38 kHz subcarrier at four times the rate). It
// acts while the Kelvomask switch ("LdKelvo") is on and the block is a
// stereo frame of 64 to 4,096 samples with a matching FFT order; otherwise
// the block passes untouched. Each block is analysed on its own (no
// overlap weighting).
class MpxClipperStage : public ClipperStage {
 public:
  MpxClipperStage();
  ~MpxClipperStage() override;
  MpxClipperStage(const MpxClipperStage&) = delete;
  MpxClipperStage& operator=(const MpxClipperStage&) = delete;

  void processMpx(StageCall& call) override;

  // The settings record read once per call; null: off.
  void bindRecord(const ProcessingSettings* record) {
    record_.store(record, std::memory_order_relaxed);
  }

  MpxMaskStage mask;

 private:
  CompositeFilter* composite_;
  float compositeRate_ = -1.0f;
  int32_t compositeLength_ = -1;
  std::atomic<const ProcessingSettings*> record_{nullptr};
};

}  // namespace quillon
