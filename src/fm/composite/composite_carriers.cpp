#include "fm/composite/composite_carriers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "fm/rds/rds_control.h"
#include "runtime/block_order.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {

CarrierGains carrierGainsFor(float compositeRate, bool pilotAndStereo, bool rds, bool rds2) {
  CarrierGains g;
  g.pilot = (pilotAndStereo && compositeRate > 38000.0f) ? 1.0f : 0.0f;
  g.stereo = (pilotAndStereo && compositeRate > 114000.0f) ? 1.0f : 0.0f;
  g.rds = (rds && compositeRate > 120000.0f) ? 1.0f : 0.0f;
  g.rds2 = (rds && rds2 && compositeRate > 160000.0f) ? 1.0f : 0.0f;
  return g;
}

float ancillarySample(const CarrierSample& s, const CarrierGains& g, float pilotLevel,
                      float rdsLevel, float rds2Level) {
  float v = pilotLevel * 327.67f * s.pilot;
  if (g.rds > 0.0f) {
    float data = rdsLevel * s.rds * s.envelope[0];
    if (g.rds2 > 0.0f) {
      data += rds2Level *
              (s.rds2[0] * s.envelope[1] + s.rds2[1] * s.envelope[2] + s.rds2[2] * s.envelope[3]);
    }
    v += 317.8496f * data;
  }
  return v;
}

void fadeShapeFor(int32_t ringOrder, bool longFade, int32_t* length, int32_t* lead) {
  int32_t l = 128, d = 32;
  if (ringOrder <= 9) {
    l = 64;
    d = 16;
  } else if (ringOrder == 10) {
    l = 96;
    d = 24;
  }
  // The long shape doubles the length and holds for half of it.
  *length = longFade ? 2 * l : l;
  *lead = longFade ? l : d;
}

bool updateFadeTable(FadeTable& t, int32_t length, int32_t lead) {
  if (t.length == length && t.lead == lead) return false;
  const float slope = 1.0f / static_cast<float>(length - lead);
  for (int32_t i = 0; i < length; ++i) {
    float u = static_cast<float>(i - lead) * slope;
    u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
    t.w[i] = 0.5f * (1.0f + std::cos(3.14159265f * u));
  }
  t.length = length;
  t.lead = lead;
  return true;
}

CompositeCarriers::CompositeCarriers(bool lowLatency) : lowLatency_(lowLatency) {
  ring_ = static_cast<float*>(alignedZeroedAllocOrDie(
      sizeof(float) * static_cast<size_t>(kCarrierArrays) * kMaxCarrierSamples));
  for (BlockFftFilter& f : envelopeFilters_) {
    f.lowerEdge = 0.0f;
    f.upperEdge = kEnvelopeFilterHz;
    f.init();
  }
}

CompositeCarriers::~CompositeCarriers() {
  for (BlockFftFilter& f : envelopeFilters_) f.free();
  alignedFree(ring_);
}

// The clock, the RDS bit clock and the overlap taken from the previous
// block must not depend on which thread finishes first: the running state
// is stepped inside the call's ordered section.
void CompositeCarriers::prepareCarriers(StageCall& call, CarrierBlock& block) {
  block.count = 0;
  block.pilotGiven = false;
  if (!block.compositeOn) return;
  const FrameGeometry& g3 = *call.geometry;
  const int32_t n = g3.size < kMaxCarrierSamples ? g3.size : kMaxCarrierSamples;
  const int32_t overlap = g3.overlap < n ? g3.overlap : n;
  CommonBase* instance = block.instance;
  const ProcessingSettings* settings = instance ? instance->settings : nullptr;
  float pilotLevel = 0.0f, rdsLevel = 0.0f, rds2Level = 0.0f;
  bool rds2 = false;
  if (settings) {
    pilotLevel = loadSetting(settings->PARAM_FM_PilotVolume);
    rdsLevel = loadSetting(settings->PARAM_FM_RdsVolume);
    rds2Level = loadSetting(settings->PARAM_FM_Rds2Volume);
    rds2 = loadSetting(settings->PARAM_FM_Rds2Encoder) != 0;
  }
  RdsModulator& m =
      (!lowLatency_ && instance && instance->rds) ? instance->rds->modulator : ownModulator_;
  // The carrier state advances once per generated sample, in block order.
  const StageBinding& order = call.binding;
  if (order.order) order.order->waitStage(order.thread, order.waitMark, order.setMark, order.lane);
  if (rate_ != g3.sampleRate || modulator_ != &m) {
    initCarrierClock(m.clock, g3.sampleRate);
    m.buildTable(g3.sampleRate);
    m.rate = g3.sampleRate;
    rate_ = g3.sampleRate;
    modulator_ = &m;
    for (BlockFftFilter& f : envelopeFilters_) f.sampleRate = g3.sampleRate;
  }
  const CarrierGains gains =
      carrierGainsFor(g3.sampleRate, block.pilotAndStereo != 0, block.rds != 0, rds2);
  const bool rdsOn = gains.rds > 0.0f;
  // While RdsSync fills the ring from an external reference it alone takes
  // the encoder's bits: an empty ring then gives carriers without data.
  const bool external =
      &m != &ownModulator_ && instance->rds->externalSync.load(std::memory_order_relaxed) != 0;
  bool live = true;
  float* arrays[kCarrierArrays];
  for (int32_t a = 0; a < kCarrierArrays; ++a) {
    arrays[a] = ring_ + a * kMaxCarrierSamples;
    std::memmove(arrays[a], arrays[a] + (n - overlap), sizeof(float) * overlap);
  }
  const float from = previousPilotLevel_ < 0.0f ? pilotLevel : previousPilotLevel_;
  const float span = static_cast<float>(n - overlap);
  // The envelope filters run where their transform exists; each stream's
  // only while its carrier is on.
  const FftSetup* envelopeSetup = fftSetupTable[envelopeFilters_[0].order];
  const bool filterStream[4] = {envelopeSetup && rdsOn, envelopeSetup && gains.rds2 > 0.0f,
                                envelopeSetup && gains.rds2 > 0.0f,
                                envelopeSetup && gains.rds2 > 0.0f};
  // The SCA subcarriers' samples join the ancillary sum when the composite
  // frame and the FM output frame are of one size.
  const int32_t sideCount =
      block.outputFrameSize == g3.size ? std::min(block.sideCount, n - overlap) : 0;
  for (int32_t k = overlap; k < n; ++k) {
    CarrierSample s;
    const uint32_t read = m.ringRead.load(std::memory_order_relaxed);
    if (m.ring && read != m.ringWrite.load(std::memory_order_acquire)) {
      // RdsSync's samples: pilot, subcarrier, RDS carrier and stream-0
      // envelope locked to the external reference; no RDS2.
      const float* v = m.ring + static_cast<size_t>(read % kRdsRingSamples) * kRdsRingValues;
      s.pilot = v[0];
      s.subSin = v[1];
      s.subCos = v[2];
      s.rds = v[3];
      s.envelope[0] = v[4];
      s.rds2[0] = s.rds2[1] = s.rds2[2] = 0.0f;
      s.envelope[1] = s.envelope[2] = s.envelope[3] = 0.0f;
      m.ringRead.store((read + 1) % kRdsRingSamples, std::memory_order_release);
      live = false;
    } else {
      // The table where the rate has a cycle that fits; else the live
      // generator.
      if (m.tableLength > 0 && m.clock.offset == 0.0f) {
        stepTableCarrier(m, rdsOn && !external, &s, !external);
      } else {
        stepLiveCarrier(m, rdsOn && !external, &s, !external);
      }
      live = true;
    }
    for (int32_t d = 0; d < 4; ++d) {
      if (filterStream[d]) s.envelope[d] = envelopeFilters_[d].processSample(s.envelope[d]);
    }
    s.pilot *= gains.pilot;
    s.subSin *= gains.stereo;
    s.subCos *= gains.stereo;
    s.rds *= gains.rds;
    for (float& v : s.rds2) v *= gains.rds2;
    arrays[kCarrierPilot][k] = s.pilot;
    arrays[kCarrierSubSin][k] = s.subSin;
    arrays[kCarrierSubCos][k] = s.subCos;
    arrays[kCarrierRds][k] = s.rds;
    const float level = from + (pilotLevel - from) * static_cast<float>(k - overlap + 1) / span;
    const float side = k - overlap < sideCount ? block.side[k - overlap] : 0.0f;
    arrays[kCarrierAncillary][k] = side + ancillarySample(s, gains, level, rdsLevel, rds2Level);
    arrays[kCarrierData0][k] = rdsOn ? s.envelope[0] * rdsLevel * 0.00485f : 0.0f;
    for (int32_t d = 1; d < 4; ++d)
      arrays[kCarrierData0 + d][k] =
          gains.rds2 > 0.0f ? s.envelope[d] * rds2Level * 0.00485f : 0.0f;
  }
  previousPilotLevel_ = pilotLevel;
  for (int32_t a = 0; a < kCarrierArrays; ++a) {
    std::memcpy(call.out + a * kMaxCarrierSamples, arrays[a], sizeof(float) * n);
  }
  block.count = n;
  // The encoder feed takes the generator's pilot as its reference.
  block.pilotGiven = live && n > overlap;
  block.pilotEnd = static_cast<float>(m.clock.phase);
}

}  // namespace quillon
