/*
 * Renders the output signals of one processed block into its thread's channel buffers. A job with
 * the shared geometry and FFT pair is filled first; the FM output works on a copy of it with its
 * own gain, encoder and filters, then the main and third outputs reuse the original. Filter
 * settings travel through atomics of the path's owner before they reach the slot's filters.
 */
#include "processing/output/block_outputs.h"

#include <algorithm>
#include <atomic>

#include "dsp/carrier_stage.h"
#include "dsp/frame_geometry.h"
#include "dsp/highs_rc.h"
#include "processing/chain/clip_support_wiring.h"
#include "processing/collect_thread.h"
#include "processing/frame_work.h"
#include "processing/output/encoder_feed.h"
#include "processing/output/output_render.h"
#include "processing/processing_thread.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {

// Without settings the earlier values stay in force. The second filter's RC is always stored as 0.
void takeOutputFilterSettings(CollectThread& owner) {
  const ProcessingSettings* r = owner.instance ? owner.instance->settings : nullptr;
  if (!r) return;
  owner.outputFiltersOn.store(loadSetting(r->PARAM_fm_calibrate_hightilt_on),
                              std::memory_order_relaxed);
  owner.outputFilterRc[0].store(loadSetting(r->PARAM_fm_calibrate_hightilt_rc),
                                std::memory_order_relaxed);
  owner.outputFilterRc[1].store(0.0f, std::memory_order_relaxed);
}

namespace {

// The slot's output filters take the path's current RC values.
void takeFilterValues(const CollectThread& owner, const OutputPathJob& fm) {
  HighsRcFilter* filters[2] = {fm.filterA, fm.filterB};
  for (int32_t k = 0; k < 2; ++k) {
    // A slot may lack either filter; the other still takes its value.
    if (!filters[k]) continue;
    filters[k]->rcMode = 1;
    filters[k]->rcMicroseconds = owner.outputFilterRc[k].load(std::memory_order_relaxed);
  }
}

}  // namespace

void renderBlockOutputs(FrameWork* fw, ProcessingThread* t, ChainOutputs produced) {
  CollectThread& owner = *t->owner;
  const FrameGeometry* g = t->geometry;
  const int32_t channels = std::min(t->geometryCopy.channels[0], 2);
  if (channels < 1) return;
  OutputPathJob job{};
  job.pair = t->fftPairs[0];  // the input preparation is done with it
  job.g0 = &g[kG0];
  job.g1 = &g[kG1];
  job.g3 = &g[kG3];
  job.channels = channels;
  // Cleared for each block rendered, so a block that skips the FM branch does not keep the flag of
  // the slot's previous block.
  owner.secondOutputMade[t->slot] = 0;
  // The low-latency path has no FM output of its own.
  if (!fw->lowLatency && routeBlock(owner.routing, false).ringZero) {
    // Working on a copy keeps the FM-only fields out of the two renders that follow.
    OutputPathJob fm = job;
    fm.gain = owner.fmGain;
    fm.target = &g[kG4];
    fm.input = t->prepared[0];
    fm.out = t->channelBuffers[kOutputFm];
    fm.out2 = t->channelBuffers[kOutputFm2];
    fm.powerOfTwo = true;
    // Calibration also needs equal G0 and G1 sizes; otherwise it stays off for this block whatever
    // the switch says.
    fm.calibration =
        owner.calibrationOn.load(std::memory_order_relaxed) && g[kG0].size == g[kG1].size;
    fm.test = owner.transmitterTest;
    fm.encoder = owner.encoderFeed;
    // An attached composite generator wins; else the block's own chain's
    // composite filter builds it.
    fm.composite =
        owner.composite != &owner.noComposite ? owner.composite : chainCompositeBuilder(fw, t);
    fm.compositeFlag = owner.compositeFlag.load(std::memory_order_relaxed) != 0;
    fm.order = &fw->blockOrder;
    fm.slot = t->slot;
    // The carriers of this block, when the composite generator made them
    // for the whole composite frame.
    if (t->carrierCount == 4 * g[kG0].size) {
      for (int32_t d = 0; d < 4; ++d)
        fm.carrierData[d] = t->carriers + (kCarrierData0 + d) * kMaxCarrierSamples;
      fm.pilotGiven = t->carrierPilotGiven;
      fm.pilotEnd = t->carrierPilotEnd;
    }
    // Settings are taken before the switch and the RC values are read, so a change already applies
    // to this block.
    takeOutputFilterSettings(owner);
    fm.outputFilters = owner.outputFiltersOn.load(std::memory_order_relaxed) != 0;
    fm.filterA = owner.outputFilters[t->slot][0];
    fm.filterB = owner.outputFilters[t->slot][1];
    if (fm.outputFilters) takeFilterValues(owner, fm);
    owner.secondOutputMade[t->slot] = fm.calibration || fm.outputFilters;
    renderOutputPath(fm);
  }
  job.gain = 1.0f;
  job.target = &g[kG2];
  // When the chain made no separate signal for this path, the output falls back to prepared[0],
  // the same input the FM output uses.
  job.input = produced.pathA ? t->prepared[2] : t->prepared[0];
  job.out = t->channelBuffers[kOutputMain];
  renderOutputPath(job);
  // Only input and buffer change here; gain, target geometry and channel count carry over from the
  // main output.
  job.input = produced.pathB ? t->prepared[3] : t->prepared[0];
  job.out = t->channelBuffers[kOutputThird];
  renderOutputPath(job);
}

}  // namespace quillon
