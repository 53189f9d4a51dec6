#pragma once

#include <cstdint>

#include "dsp/block_fft_filter.h"
#include "dsp/carrier_stage.h"
#include "fm/rds/rds_modulator.h"

namespace quillon {

// Carriers of the FM composite, generated per composite-rate sample for each
// block: pilot, stereo subcarrier, RDS and RDS2 carriers and the four data
// envelopes. Their running state must advance once per sample in block
// order; the stage steps it inside the block-order section its call binds.

// Which carriers fit below the composite rate's Nyquist frequency, after the
// per-block switches.
struct CarrierGains {
  float pilot, stereo, rds, rds2;
};
CarrierGains carrierGainsFor(float compositeRate, bool pilotAndStereo, bool rds, bool rds2);

// The carrier clock, the live sample step and the RDS bit clock are the RDS
// modulator's (fm/rds/rds_modulator.h).

// The ancillary composite of one sample: the pilot at its level (per cent,
// 327.67 per per cent of full scale) and the RDS and RDS2 data carriers at
// theirs (317.8496 per per cent), each only when its carrier is on.
float ancillarySample(const CarrierSample& s, const CarrierGains& g, float pilotLevel,
                      float rdsLevel, float rds2Level);

// Fade table of the block blend: D ones, then a raised-cosine fall to 0 at L.
enum : int32_t { kMaxFadeLength = 256 };
struct FadeTable {
  int32_t length = -1, lead = -1;
  float w[kMaxFadeLength];
};
// Length and lead for a composite ring order; `longFade` doubles both.
void fadeShapeFor(int32_t ringOrder, bool longFade, int32_t* length, int32_t* lead);
// Rebuilds the table only when the shape changed; returns whether it did.
bool updateFadeTable(FadeTable& t, int32_t length, int32_t lead);

// Upper edge of the envelope filters, Hz.
constexpr float kEnvelopeFilterHz = 2400.0f;

// The carriers' stage of a path (both paths build one). The normal path
// steps the instance's RDS modulator (its encoder's bits); without one, and
// on the low-latency path, its own (zero data).
class CompositeCarriers : public CarrierStage {
 public:
  explicit CompositeCarriers(bool lowLatency);
  ~CompositeCarriers() override;

  // Generates the block's carriers into `call.out` (see CarrierBlock), the
  // running state stepped between `call.binding`'s marks.
  void prepareCarriers(StageCall& call, CarrierBlock& block) override;

  const RdsModulator& ownModulator() const { return ownModulator_; }
  // The carrier arrays as the last block left them (kCarrierArrays x
  // kMaxCarrierSamples floats).
  const float* ring() const { return ring_; }

 private:
  const bool lowLatency_;
  RdsModulator ownModulator_;
  RdsModulator* modulator_ = nullptr;  // the one the last block stepped
  float rate_ = 0.0f;
  float previousPilotLevel_ = -1.0f;  // per cent; negative: none yet
  float* ring_ = nullptr;
  // One low-pass per data stream: the biphase envelopes keep to the band
  // of the RDS data spectrum (zero from 2,375 Hz), so the data carriers
  // stay clear of the stereo sidebands and of each other.
  BlockFftFilter envelopeFilters_[4];
};

}  // namespace quillon
