#pragma once

#include <cstdint>

#include "blocks/clip/final_clipper.h"
#include "clipper/clipper_stage.h"

namespace quillon {

// A chain slot's final clipper: the clipper object with its engines, worker
// part and settings. Until the clip engine runs in it, a call passes the
// signal through with the engine's block order (ClipperStage). A
// standalone clipper also runs the reference limit of stage ICN3
// (limitToReference).
class FinalClipperStage : public ClipperStage {
 public:
  // Arguments as FinalClipper's; the clipper reads `live` (may be null: its
  // built-in settings).
  FinalClipperStage(const ClipperSettings* live, int32_t jobCode, int32_t workerPart,
                    uint8_t standalone, float* const* sharedBuffers, int32_t variant);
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

  FinalClipper* clipper;
  bool referenceLimiter = false;
};

}  // namespace quillon
