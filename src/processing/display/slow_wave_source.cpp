#include "blocks/restoration/declipper.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/display/sources.h"
#include "processing/frame_work.h"
#include "processing/processing_instance.h"

namespace quillon {

namespace {

// The declipper page's three scopes per channel: input, veil stage, output.
constexpr int32_t kLeftScopesId = 20392;   // PARAM_DCWAVE_IN, _VEIL, _OUT
constexpr int32_t kRightScopesId = 20398;  // PARAM_DCWAVE_IN_R, _VEIL_R, _OUT_R

// The declipper's arrays: 0 input, 1 tilted frame, 2 top veil, 3 bottom
// veil, 4 output, 5 untrusted-sample marks.
constexpr int32_t kInput = 0;
constexpr int32_t kTilted = 1;
constexpr int32_t kTopVeil = 2;
constexpr int32_t kBottomVeil = 3;
constexpr int32_t kOutput = 4;
constexpr int32_t kMarks = 5;

}  // namespace

SlowWaveSource ProcessingDisplaySources::slowWave(int32_t id) {
  int32_t channel = 0;
  int32_t trace = id - kLeftScopesId;
  if (id >= kRightScopesId) {
    channel = 1;
    trace = id - kRightScopesId;
  }
  if (trace < 0 || trace > 2) return {};
  FrameWork* normal = instance ? instance->normalPath : nullptr;
  ChainStages* stages = normal && normal->chains ? normal->chains->stages.get() : nullptr;
  auto* declipper = stages ? dynamic_cast<Declipper*>(stages->slots[kSlotDeclipper]) : nullptr;
  if (declipper == nullptr) return {};
  DeclipperBuffers& b = declipper->buffers;
  const int32_t row = channel * DeclipperBuffers::kScopeLength;
  constexpr int32_t kShown[3] = {kInput, kTilted, kOutput};
  SlowWaveSource source;
  source.count = &b.scopeLength;
  source.ready = b.dataReady;
  // Every scope of a channel centres its window on the restored peak.
  source.buffers[0] = b.scopes[kOutput] + row;
  source.buffers[1] = b.scopes[kShown[trace]] + row;
  source.buffers[2] = b.scopes[kMarks] + row;
  if (trace == 1) {
    source.buffers[3] = b.scopes[kTopVeil] + row;
    source.buffers[4] = b.scopes[kBottomVeil] + row;
  }
  return source;
}

}  // namespace quillon
