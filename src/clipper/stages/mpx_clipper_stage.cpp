#include "clipper/stages/mpx_clipper_stage.h"

#include <cmath>

#include "blocks/composite_filter.h"
#include "dsp/fft.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/turn_sine.h"
#include "settings/processing_settings.h"

namespace quillon {

MpxClipperStage::MpxClipperStage() : composite_(new CompositeFilter()) {
  // The chain calls the MPX stage only when its enable byte is set; the
  // Kelvomask switch is read per call.
  enable = 1;
}

MpxClipperStage::~MpxClipperStage() { delete composite_; }

void MpxClipperStage::processMpx(StageCall& call) {
  const ProcessingSettings* r = record_.load(std::memory_order_relaxed);
  if (call.in != call.out) ClipperStage::process(call);
  const FrameGeometry* g = call.geometry;
  if (r == nullptr || !loadSetting(r->PARAM_clipper_kelvomask) || g == nullptr ||
      call.channels < 2 || call.pairs || call.out == nullptr || !fftSetupsCreated())
    return;
  const int32_t n = call.n;
  if (g->order < Clip2Ch::kMinOrder || g->order > Clip2Ch::kMaxOrder || (1 << g->order) != n ||
      !(g->sampleRate > 0.0f))
    return;
  // The subcarrier at 4x for this rate and length (computed again only when
  // either changes).
  if (compositeRate_ != g->sampleRate || compositeLength_ != 4 * n) {
    compositeRate_ = g->sampleRate;
    compositeLength_ = 4 * n;
    for (int32_t set = 0; set < 2; ++set) {
      float* s = composite_->subcarrier(set);
      for (int32_t i = 0; i < 4 * n; ++i) {
        double sine = 0.0, cosine = 0.0;
        sinCosTurns(38000.0 * double(i) / (4.0 * double(g->sampleRate)), &sine, &cosine);
        s[i] = float(sine);
      }
    }
  }
  mask.sidesLevel = loadSetting(r->PARAM_kelvo_sides_level);
  mask.moveMask = loadSetting(r->PARAM_kelvo_move_mask_up);
  mask.fineMode = loadSetting(r->PARAM_kelvo_alternative_mode_protection) ? 1 : 0;
  // The MPX stage runs on the FM output path: the Kelvo legacy mode takes
  // 1 dB off the move-mask value.
  mask.maskOffset = loadSetting(r->PARAM_kelvomask_before902_legacy_mode) ? 1 : 0;
  MpxMaskStage::Frame f;
  f.size = n;
  f.order = g->order;
  f.overlap = 0;
  f.hop = n;
  f.rate = g->sampleRate;
  mask.process(f, call.out, kChannelRowStride, *composite_, false);
}

}  // namespace quillon
