/*
 * process() puts the input into call.out once and then works on that buffer in place, so an early
 * return in either form leaves the block unlimited. The one-pass form takes the low part out,
 * limits the rest and adds the low part back. The two-pass form runs two compressors over the same
 * block and lets blend() turn the ratio of their results into a mix per value. The compressor
 * states persist from block to block.
 */
#include "blocks/dynamics/preemphasis_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/compressor/history_block.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "dsp/scratch.h"
#include "dsp/vfp_rows.h"
#include "settings/processing_settings.h"

namespace quillon {

// The form fixes which objects exist: one pass has the splitter and states_[0] only, two passes
// have both states and no splitter, so each path may touch only its own.
PreemphasisLimiter::PreemphasisLimiter(Form form) : form_(form) {
  if (form == Form::kOnePass) {
    split_ = new FftBlock();
    split_->setSize(11, 0, 8);
    split_->band.lowerEdge = 4000.0f;
    split_->band.upperEdge = 8000.0f;
    HistoryBlock* s = states_[0] = new HistoryBlock();
    s->riseSpeed = 0.99f;
    s->fallSpeed = 0.0f;
    s->peakFactor[0] = s->peakFactor[1] = 1.0f;
    s->fullRiseLevel = 0.0f;
    s->stereoIndependence = 1.0f;
    s->softCurve = 0;
    s->shortBlockPeakLimit = 1;
    return;
  }
  for (HistoryBlock*& s : states_) {
    s = new HistoryBlock();
    s->riseSpeed = 0.0024291440f;
    s->fallSpeed = 0.0085880766f;
    s->peakFactor[0] = 1.5f;
    s->fullRiseLevel = 0.0f;
    s->stereoIndependence = 1.0f;
    s->deepMode = 1;
    s->softCurve = 0;
  }
}

PreemphasisLimiter::~PreemphasisLimiter() {
  delete split_;
  for (HistoryBlock* s : states_) delete s;
}

void PreemphasisLimiter::process(StageCall& call) {
  const ProcessingSettings* r = settings();
  const FrameGeometry* g = call.geometry;
  if (!r || !g || !call.pairs || !call.workspace || call.n != g->size ||
      call.n > HistoryBlock::kMaxPairs)
    return ChainStage::process(call);
  if (call.out != call.in) std::memcpy(call.out, call.in, sizeof(float) * 2 * size_t(call.n));
  const float limit = loadSetting(r->PARAM_MAIN_loudness_deesser);
  if (form_ == Form::kOnePass) {
    processSingle(call, limit);
  } else {
    processTwoPass(call, limit);
  }
}

void PreemphasisLimiter::processSingle(StageCall& call, float limit) {
  const FrameGeometry& g = *call.geometry;
  const int32_t n = call.n;
  ScratchClaim low(call.pool);
  if (!low) return;
  split_->sampleRate = g.sampleRate;
  // The splitter follows the frame's order, and a new size is set before the workspace is bound
  // and the block analysed.
  if (g.order != split_->sizeLog2) split_->setSize(g.order, 0, 8);
  FftBlock::bindWorkspace(split_, call.workspace);
  float* f = call.out;
  float* b = low.get();
  analyzeBlock(split_, f, b);
  rowSubtract(f, b, 2 * n);
  HistoryBlock& s = *states_[0];
  s.targetLevel[0] = s.targetLevel[1] =
      limit / (1.0f + limitOffset.load(std::memory_order_relaxed));
  runCompressorStage(&s, call.workspace, &g, 0.0f, f, f, f, n, 0);
  rowAdd(f, b, 2 * n);
}

void PreemphasisLimiter::blend(float* f, const float* a, const float* limitedNormal,
                               const float* limitedPreemphasis, int32_t values, float slope,
                               float* meter) {
  float ratio = 1.0f;
  const float knee = 1.0f - slope;
  float m = *meter;
  for (int32_t i = 0; i < values; ++i) {
    const float ln = std::fabs(limitedNormal[i]);
    // Values at or below 1, zero included, keep the last ratio, so nothing is divided by a tiny
    // number. The ratio also carries from left to right, since the values are interleaved.
    if (ln > 1.0f) ratio = std::fabs(limitedPreemphasis[i]) / ln;
    // Below the knee the weight is the ratio itself; above it the weight climbs twice as fast up
    // to 1. With slope 0.2 the knee is 0.8: ratio 0.7 gives 0.7, 0.85 gives 0.9, and from 0.9 on
    // the weight is 1 and f stays as it is.
    const float w = ratio < knee ? ratio : std::min(1.0f, knee + 2.0f * (ratio - knee));
    f[i] = a[i] + w * (f[i] - a[i]);
    m = std::min(m, w);
  }
  *meter = m;
}

void PreemphasisLimiter::processTwoPass(StageCall& call, float limit) {
  const FrameGeometry& g = *call.geometry;
  const int32_t n = call.n;
  const float x = limitOffset.load(std::memory_order_relaxed);
  // The level never falls below 1000: at x = 0.5 a limit of 3000 gives 2000, while 1200 gives 800
  // and is raised to 1000.
  const float l = std::max(std::max(1.0f, limit) / (1.0f + x), 1000.0f);
  for (HistoryBlock* s : states_) s->targetLevel[0] = s->targetLevel[1] = l;
  ScratchClaim incoming(call.pool), limitedNormal(call.pool), limitedPreemphasis(call.pool);
  if (!incoming || !limitedNormal || !limitedPreemphasis || !deemphasis || !call.staticBuffer)
    return;
  float* f = call.out;
  float* a = incoming.get();
  runFrameVariant(deemphasis, call.workspace, &g, call.staticBuffer, f, a, n, nullptr);
  // Both passes read f and write to scratch, because blend() still needs the unlimited f.
  runCompressorStage(states_[0], call.workspace, &g, 0.0f, a, f, limitedNormal.get(), n, 0);
  runCompressorStage(states_[1], call.workspace, &g, 0.0f, f, f, limitedPreemphasis.get(), n, 0);
  const float slope = loadSetting(settings()->PARAM_deesser_slope);
  float meter = blendMeter.load(std::memory_order_relaxed);
  blend(f, a, limitedNormal.get(), limitedPreemphasis.get(), 2 * n, slope, &meter);
  blendMeter.store(meter, std::memory_order_relaxed);
}

}  // namespace quillon
