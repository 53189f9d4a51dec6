/*
 * Adapts one chain slot to a FinalClipper, turning each call's rows and the values kept in relaxed
 * atomics into one FinalClipperCall. The clipper is made in the constructor or, when deferred, by
 * allocateBuffers, so process checks ready() before touching it. From there a call passes through,
 * is limited against its reference, or refreshes the own settings, fills the options and runs the
 * clipper. The binding's marks choose between the simple final clip and the full output pass,
 * which may also set up the composite stages.
 */
#include "clipper/final_clipper_stage.h"

#include <algorithm>
#include <cmath>

#include "clipper/engine/clipper_record_copy.h"
#include "clipper/stages/clip_stage_runner.h"
#include "clipper/stages/iterative_stage.h"
#include "clipper/stages/twin_stage.h"
#include "dsp/block_controls.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/window_design.h"
#include "settings/processing_settings.h"

namespace quillon {

FinalClipperStage::FinalClipperStage(const ClipperSettings* live, int32_t jobCode,
                                     int32_t workerPart, uint8_t standalone,
                                     float* const* sharedBuffers, int32_t variant, bool deferrable)
    : clipper(nullptr), build_{live, jobCode, workerPart, standalone, sharedBuffers, variant} {
  // Filled before the clipper can be made, since without live settings the clipper is handed the
  // address of this copy.
  fillBuiltInClipperSettings(&ownSettings);
  // The record's curve has all its points; the built-in one a coarser grid.
  ownSettings.design.count = FilterDesign::kPoints;
  // A deferred build reads its arguments from build_ later, so live and sharedBuffers must stay
  // valid until then.
  if (!(deferrable && deferBuffers())) allocateBuffers();
}

void FinalClipperStage::allocateBuffers() {
  const BuildArguments& b = build_;
  clipper = new FinalClipper(b.live ? b.live : &ownSettings, b.jobCode, b.workerPart, b.standalone,
                             b.sharedBuffers, b.variant);
  // Job and clipper point at each other, which is why the stage is not copyable.
  job_.clipper = clipper;
  clipper->jobTarget = &job_;
  // The worker part gets plain pointers only; this object owns the runner and both stages and must
  // outlive their use.
  if (clipper->workerPart != nullptr) {
    stages = new ClipStageRunner();
    clipper->workerPart->stages = stages;
    iterative_ = std::make_unique<IterativeClipStage>();
    stages->iterative = iterative_.get();
    twin_ = std::make_unique<TwinClipStage>();
    clipper->workerPart->twin = twin_.get();
  }
}

FinalClipperStage::~FinalClipperStage() {
  // The clipper goes first because its worker part points at the stages, and the two unique_ptr
  // members follow after this body. A deferred stage that was never prepared deletes null here,
  // which does nothing.
  delete clipper;
  delete stages;
}

void FinalClipperStage::refreshSettings() {
  const ProcessingSettings* r = record_.load(std::memory_order_relaxed);
  // With live settings the clipper does not read the own copy, so there is nothing to bring in
  // line. With a record bound the clipper is dereferenced, so it must exist by now.
  if (r != nullptr && clipper->liveSettings == &ownSettings)
    copyClipperSettings(*r, &ownSettings, &curveCount_);
}

void FinalClipperStage::process(StageCall& call) {
  if (!ready()) {  // not prepared: passes through
    ClipperStage::process(call);
    return;
  }
  // Tested before the engine and geometry checks below, so the reference limit does not depend on
  // channelEngine. The limit works in place on call.out, hence the chain step ahead of it.
  if (referenceLimiter && call.reference != nullptr && !call.pairs) {
    ChainStage::process(call);
    limitToReferenceRows(call, call.out, call.reference);
    return;
  }
  const FrameGeometry* g = call.geometry;
  if (call.pairs || clipper->channelEngine[0] == nullptr || g == nullptr || g->size != call.n ||
      call.in == nullptr || call.out == nullptr) {
    ClipperStage::process(call);
    return;
  }
  refreshSettings();
  const StageBinding& b = call.binding;
  // An order object alone does not make an output pass: with an order but waitMark -1 the call
  // still runs as the final clip.
  const bool finalClipStep = b.order == nullptr || b.waitMark < 0;
  FinalClipperCall a;
  a.workspace = call.workspace;
  a.records = call.records;
  a.geometry = g;
  a.blockBuffer = call.commonComp;
  a.inA = call.in;
  a.inB = call.in;
  a.out = call.out;
  a.channelCount = std::min(call.channels, 2);
  a.useWorkers = (call.controls && call.controls->useWorkers && call.workerChannels >= 2) ? 1 : 0;
  a.pool = call.pool;
  FinalClipperOptions& o = clipper->options;
  o.cpuLimitLevel = cpuLimitLevel_.load(std::memory_order_relaxed);
  if (finalClipStep) {
    // Stage FC: simple mode, lossy switch allowed, no level or refinement.
    a.simpleMode = 1;
    a.lossyEnable = 1;
    a.truePeakHold = truePeakHold_.load(std::memory_order_relaxed);
    // The options belong to the clipper and outlast the call, so neutral values are written here
    // instead of relying on what was there; the stored ceilings, carrier share and cutoff have no
    // effect on this step.
    o.refinementLevel = 0.0f;
    o.refinement = 0;
    o.carrierShare = 0.0f;
    o.limitActive = 0;
    o.limitFrequency = 0.0f;
    o.ceiling[0] = o.ceiling[1] = 1.0f;
  } else {
    o.ceiling[0] = ceiling_[0].load(std::memory_order_relaxed);
    o.ceiling[1] = ceiling_[1].load(std::memory_order_relaxed);
    o.carrierShare = carrierShare_.load(std::memory_order_relaxed);
    const float cutoff = cutoffHz_.load(std::memory_order_relaxed);
    // The initial 99999 Hz means no limit: a cutoff of 15000 gives limitActive 1, while 99999
    // gives 0.
    o.limitActive = cutoff < 99999.0f ? 1 : 0;
    o.limitFrequency = cutoff;
    a.order = b.order;
    a.threadIndex = b.thread;
    a.waitMark = b.waitMark;
    a.signalMark = b.setMark;
    a.designPair = clipper->variant == 1 ? 1 : 0;
    a.historySelect = clipper->variant == 1 ? 1 : 0;
    // An output pass of the FM path: the composite clip stages on the pair.
    CompositeFilter* composite = composite_.load(std::memory_order_relaxed);
    if (stages != nullptr && composite != nullptr) {
      a.compositePass = 1;
      a.composite = composite;
      stages->composite = composite;
      stages->records = call.records;
      stages->threaded = (a.useWorkers && clipper->useWorkers) ? 1 : 0;
      stages->frameOrder = g->order;
      const ClipperSettings& cs = *clipper->settingsForCall();
      stages->asymmetryCleanup = cs.COMPQCln;
      stages->kelvoStrictness = cs.LdKelvAQ;
      // The composite pass is the FM output path's (path selector 1): its
      // Kelvo analysis follows "Legacy mode (bad, lower CPU)".
      stages->maskOffsetSwitch = cs.LdKelvMn ? 1 : 0;
      // Without a record the mask switch falls to 0, whereas kelvoPasses keeps the values it
      // already had.
      const ProcessingSettings* r = record_.load(std::memory_order_relaxed);
      stages->kelvoMask = r && loadSetting(r->PARAM_clipper_kelvomask) ? 1 : 0;
      if (r) {
        KelvoPasses& k = stages->kelvoPasses;
        k.sidesLevel = loadSetting(r->PARAM_kelvo_sides_level);
        k.moveMask = loadSetting(r->PARAM_kelvo_move_mask_up);
        k.fineMode = loadSetting(r->PARAM_kelvo_alternative_mode_protection) ? 1 : 0;
      }
    }
  }
  clipper->process(a);
}

void FinalClipperStage::limitToReferenceRows(StageCall& call, float* signal, float* reference) {
  // ready() comes first because the clipper pointer is null until the buffers are made.
  ClipEngineBase* e = ready() ? clipper->standaloneEngine : nullptr;
  if (e == nullptr || call.geometry == nullptr || signal == nullptr || reference == nullptr) return;
  const FrameGeometry& g = *call.geometry;
  // Rows are kChannelRowStride apart: frames of 256 to 4,096 points.
  if (g.order < 8 || g.order > 12 || g.size != (1 << g.order)) return;
  if (clipper->sizeLog2 != g.order) clipper->setOrder(g.order);
  if (call.workspace != nullptr) bindBlockWorkspace(e, call.workspace);
  // The two stored numbers record which design the window holds. The root is taken only straight
  // after a fresh design, since rooting an already rooted window on the next call would change its
  // shape.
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
      // Written as a negated range test because comparisons with NaN are false: NaN, infinities
      // and exactly 4e8 all fail it and become 0.
      if (!(x[i] > -4e8f && x[i] < 4e8f)) x[i] = 0.0f;
    }
  }
}

}  // namespace quillon
