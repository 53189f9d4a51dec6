#include "clipper/final_clipper_stage.h"

#include <cmath>

#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/window_design.h"

namespace quillon {

FinalClipperStage::FinalClipperStage(const ClipperSettings* live, int32_t jobCode,
                                     int32_t workerPart, uint8_t standalone,
                                     float* const* sharedBuffers, int32_t variant)
    : clipper(new FinalClipper(live, jobCode, workerPart, standalone, sharedBuffers, variant)) {}

FinalClipperStage::~FinalClipperStage() { delete clipper; }

void FinalClipperStage::process(StageCall& call) {
  if (!referenceLimiter || call.reference == nullptr || call.pairs) {
    ClipperStage::process(call);
    return;
  }
  ChainStage::process(call);
  limitToReferenceRows(call, call.out, call.reference);
}

void FinalClipperStage::limitToReferenceRows(StageCall& call, float* signal, float* reference) {
  ClipEngineBase* e = clipper->standaloneEngine;
  if (e == nullptr || call.geometry == nullptr || signal == nullptr || reference == nullptr) return;
  const FrameGeometry& g = *call.geometry;
  // Rows are kChannelRowStride apart: frames of 256 to 4,096 points.
  if (g.order < 8 || g.order > 12 || g.size != (1 << g.order)) return;
  if (clipper->sizeLog2 != g.order) clipper->setOrder(g.order);
  if (call.workspace != nullptr) bindBlockWorkspace(e, call.workspace);
  if (clipper->windowDesign[0] != 256 || clipper->windowDesign[1] != 128) {
    clipper->windowDesign[0] = 256;
    clipper->windowDesign[1] = 128;
    designWindowPow171(e->window, 256, 128);
    for (int32_t i = 0; i < 256; ++i) e->window[i] = std::sqrt(e->window[i]);
  }
  float work[258 + 6];
  const int32_t n = g.size;
  for (int32_t c = 0; c < call.channels && c < 2; ++c) {
    float* x = signal + c * kChannelRowStride;
    e->limitToReference(work, 8, 256, 1.0f, 1.125f, 1.25f, 128, false, x,
                        reference + c * kChannelRowStride, true);
    for (int32_t i = 0; i < n; ++i) {
      if (!(x[i] > -4e8f && x[i] < 4e8f)) x[i] = 0.0f;
    }
  }
}

}  // namespace quillon
