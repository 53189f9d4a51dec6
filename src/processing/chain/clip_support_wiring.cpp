// The chain's side of the stereo image stages, the frame delays, the bass
// protection stage, the composite filter of each chain and the azimuth
// display.

#include "processing/chain/clip_support_wiring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "blocks/bass_protection.h"
#include "blocks/composite_filter.h"
#include "blocks/delay_line.h"
#include "blocks/stereo/stereo_stages.h"
#include "clipper/final_clipper_stage.h"
#include "clipper/stages/mpx_clipper_stage.h"
#include "clipper/stages/pre_stage.h"
#include "dsp/carrier_stage.h"
#include "dsp/frame_geometry.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/processing_chain.h"
#include "processing/collect_thread.h"
#include "processing/frame_work.h"
#include "processing/processing_thread.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

template <typename T>
T* slotAs(ChainStages& s, StageSlot slot) {
  return dynamic_cast<T*>(s.slots[slot]);
}

// Two history entries per display point: estimate and level, with their
// validity; the peak scales the display.
void refreshAzimuthDisplay(ChainStages& s) {
  auto* repair = slotAs<StereoSectionStage>(s, kSlotStereoRepair);
  if (repair == nullptr) return;
  const StereoSectionStage::PublishedHistory& h = repair->history();
  const int32_t version = h.version.load(std::memory_order_acquire);
  if (version == s.azimuthVersion) return;
  s.azimuthVersion = version;
  // A server worker may read the display at any time (the changed flag
  // orders only the hand-over): every field is a relaxed store.
  StereoAnalysis& a = s.azimuthDisplay;
  float peak = 1e-9f;
  for (int32_t p = 0; p < 256; ++p) {
    StereoPoint& point = a.points[p];
    for (int32_t e = 0; e < 2; ++e) {
      const int32_t k = 2 * p + e;
      const float estimate = h.estimate[k].load(std::memory_order_relaxed);
      setStageField(point.first[e], estimate);
      setStageField(point.second[e], h.level[k].load(std::memory_order_relaxed));
      peak = std::max(peak, std::fabs(estimate));
    }
    setStageField(point.firstValid, h.valid[2 * p].load(std::memory_order_relaxed));
    setStageField(point.secondValid, h.valid[2 * p + 1].load(std::memory_order_relaxed));
  }
  setStageField(a.peak, peak);
  setStageField(a.rate, h.rate.load(std::memory_order_relaxed));
  a.changed.store(1, std::memory_order_release);
}

}  // namespace

void bindClipSupportStages(ChainStages& s, const ProcessingSettings& r) {
  s.settingsRecord.store(&r, std::memory_order_relaxed);
  for (StageSlot slot : {kSlotStereoRepair, kSlotStereoImage}) {
    if (auto* stage = slotAs<StereoSectionStage>(s, slot)) stage->bindRecord(&r);
  }
  if (auto* line = slotAs<DelayLine>(s, kSlotDelayLine))
    line->delaySeconds.store(loadSetting(r.PARAM_ChannelDelayLeftDelay), std::memory_order_relaxed);
  if (auto* delay = slotAs<OutputDelay>(s, kSlotOutputDelay)) {
    setStageField(delay->enable, loadSetting(r.fmDiversityEnabled));
    delay->delaySeconds.store(loadSetting(r.fmDiversityDelay), std::memory_order_relaxed);
  }
  if (auto* bass = slotAs<BassProtectionStage>(s, kSlotIldp)) bass->bindRecord(&r);
  if (auto* shared = slotAs<FinalClipperStage>(s, kSlotSharedClipper)) shared->bindRecord(&r);
  if (auto* pre = slotAs<PreClipStage>(s, kSlotFinalClipPreStage)) pre->bindRecord(&r);
  if (auto* mpx = slotAs<MpxClipperStage>(s, kSlotMpxClipper)) mpx->bindRecord(&r);
  refreshAzimuthDisplay(s);
}

void installChainClippers(ProcessingChain& chain, ChainStages& stages) {
  if (chain.lowLatency) return;
  chain.installLocal(kLocalFinalClipper, new FinalClipperStage(nullptr, kJobFinalClipper, 1, 0,
                                                               stages.clipperLinks, 0));
  // The second pass's clipper runs only with two output passes: built in a
  // DeferredBuffers scope it makes its engines when those are first asked
  // for (prepareSecondPassClippers).
  chain.installLocal(
      kLocalSecondPassClipper,
      new FinalClipperStage(nullptr, kJobSecondPassClipper, 0, 0, stages.clipperLinks, 1, true));
}

void bindChainLocals(ProcessingChain& chain) {
  const ChainStages* stages =
      chain.framework && chain.framework->chains ? chain.framework->chains->stages.get() : nullptr;
  const ProcessingSettings* r =
      stages ? stages->settingsRecord.load(std::memory_order_relaxed) : nullptr;
  if (r == nullptr) return;
  for (ChainLocal k : {kLocalMultipathFilter, kLocalStreamingFilter}) {
    if (auto* stage = dynamic_cast<StereoSectionStage*>(chain.local[k])) stage->bindRecord(r);
  }
  for (ChainLocal k : {kLocalFinalClipper, kLocalSecondPassClipper}) {
    if (auto* clipper = dynamic_cast<FinalClipperStage*>(chain.local[k])) clipper->bindRecord(r);
  }
}

float phaseInversionCorrectionOf(FrameWork* path) {
  ChainStages* s = path && path->chains ? path->chains->stages.get() : nullptr;
  auto* repair = s ? slotAs<StereoSectionStage>(*s, kSlotStereoRepair) : nullptr;
  return repair ? repair->inversionCorrection() : 0.0f;
}

bool ChainCompositeBuilder::process(int32_t mode, float* x, float* y, int32_t n, bool flag) {
  if (!ready || filter == nullptr || 4 * n != geometry.length) return false;
  filter->process(mode, x, y, n, flag && filter->quadraturePermitted);
  return true;
}

void ChainCompositeBuilder::ForLimiter::buildComposite(float* first, const float* second, int32_t n,
                                                       uint8_t pilot) {
  // The carrier tables already hold the pilot at its level; the flag adds
  // the quadrature component.
  if (!builder_->builds(n)) return;
  builder_->filter->process(kCompositeWholeFrame, first, second, n, pilot != 0);
  built_ = true;
}

void configureChainComposite(FrameWork* fw, ProcessingThread* t) {
  if (fw == nullptr || fw->lowLatency || fw->chains == nullptr) return;
  ProcessingChain* chain = t->slot >= 0 && t->slot < 7 ? fw->chains->normal[t->slot] : nullptr;
  if (chain == nullptr || chain->composite == nullptr) return;
  ChainCompositeBuilder& b = *chain->compositeBuilder;
  CompositeFilter& f = *chain->composite;
  b.ready = false;
  const CollectControls& c = t->controls;
  const FrameGeometry& g3 = t->geometry[kG3];
  const int32_t len = g3.size;
  // Blocks up to the carrier tables' length are built (single sideband only
  // up to kMaxWholeBlock; longer blocks stay double sideband).
  if (c.switches[0] && len > CompositeFilter::kTableFloats &&
      !f.oversizeSeen.exchange(1, std::memory_order_relaxed)) {
    std::fprintf(stderr,
                 "Composite block of %d samples is too large for the composite filter; the FM "
                 "output passes without the stereo composite.\n",
                 int(len));
  }
  if (!c.switches[0] || t->carriers == nullptr || t->carrierCount != len || len <= 0 ||
      len > CompositeFilter::kTableFloats || g3.order < kFftMinOrder || (1 << g3.order) != len ||
      g3.sampleRate <= 0.0f)
    return;
  const ProcessingSettings* r = t->owner->instance ? t->owner->instance->settings : nullptr;
  const bool stereo = c.switches[2] != 0;
  f.compositeRate = g3.sampleRate;
  f.mono = stereo ? 0 : 1;
  f.stereoOverride = stereo ? 1 : 0;
  float pilotPercent = 0.0f, rdsPercent = 0.0f;
  if (r != nullptr) {
    pilotPercent = stereo ? loadSetting(r->PARAM_FM_PilotVolume) : 0.0f;
    rdsPercent = loadSetting(r->PARAM_FM_RdsVolume);
    f.ssbMethod = loadSetting(r->PARAM_composite_ssb_type);
    f.ssbOn = loadSetting(r->PARAM_composite_ssb_on) && f.ssbMethod != 0 ? 1 : 0;
    f.multipathOn = loadSetting(r->PARAM_multipath_clipper_on);
    f.multipathLevel = loadSetting(r->PARAM_multipath_clipper);
  }
  f.pilotLevel = pilotPercent;
  f.rdsLevel = rdsPercent;
  f.ssbPermitted = stereo ? 1 : 0;
  // The quadrature part composite clipping carries goes into the composite
  // only where the chain asks for it (and never in mono).
  const ChainStages* st = fw->chains->stages.get();
  f.quadraturePermitted = stereo && st != nullptr && stageField(st->compositeQuadrature) ? 1 : 0;
  const float* w = g3.windows ? g3.windows->first : nullptr;
  b.geometry = {len, g3.order, g3.sampleRate, w};
  f.geometry = &b.geometry;
  f.weights = w;
  if (f.sizeLog2 != g3.order) f.setSizeLog2(g3.order);
  // The carriers' ancillary sum holds the pilot (its level ramped over the
  // block), the RDS and RDS2 data carriers and the subcarriers at 32,767
  // per 100 per cent; half of it is full deviation on the chain's composite
  // scale (a mono signal at full scale gives 16,384 at four times the rate;
  // the FM output doubles the built composite to the device's scale).
  // Windowed like the frame it joins.
  const float* ancillary = t->carriers + int32_t{kCarrierAncillary} * kMaxCarrierSamples;
  const float* subSin = t->carriers + int32_t{kCarrierSubSin} * kMaxCarrierSamples;
  const float* subCos = t->carriers + int32_t{kCarrierSubCos} * kMaxCarrierSamples;
  for (int32_t set = 0; set < 2; ++set) {
    float* p = f.pilot(set);
    float* s = f.subcarrier(set);
    float* q = f.quadratureCarrier(set);
    for (int32_t i = 0; i < len; ++i) {
      const float window = w ? w[i] : 1.0f;
      p[i] = 0.5f * ancillary[i] * window;
      s[i] = subSin[i];
      q[i] = subCos[i];
    }
  }
  b.ready = true;
}

CompositeBuilder* chainCompositeBuilder(FrameWork* fw, ProcessingThread* t) {
  if (fw == nullptr || fw->lowLatency || fw->chains == nullptr) return nullptr;
  ProcessingChain* chain = t->slot >= 0 && t->slot < 7 ? fw->chains->normal[t->slot] : nullptr;
  return chain ? chain->compositeBuilder : nullptr;
}

}  // namespace quillon
