// The clipper support blocks in the running chain: which object each slot
// holds, the settings they take between blocks, and the composite the FM
// output builds from the live carriers.

#include "processing/chain/clip_support_wiring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "blocks/bass_protection.h"
#include "blocks/composite_filter.h"
#include "blocks/delay_line.h"
#include "blocks/stereo/stereo_stages.h"
#include "clipper/final_clipper_stage.h"
#include "dsp/carrier_stage.h"
#include "dsp/fft.h"
#include "dsp/frame_geometry.h"
#include "fm/rds/rds_modulator.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/processing_chain.h"
#include "processing/chain_controls.h"
#include "processing/collect_thread.h"
#include "processing/frame_work.h"
#include "processing/processing_thread.h"
#include "runtime/common_base.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace {

struct Setups {
  Setups() { createFftSetups(); }
  ~Setups() { releaseFftSetups(); }
};

template <typename T>
T* as(ChainStage* s) {
  return dynamic_cast<T*>(s);
}

TEST(ClipSupportWiring, SlotsHoldTheirObjects) {
  Setups setups;
  FrameWork fw(false);
  ChainStages& s = *fw.chains->stages;
  EXPECT_NE(as<DelayLine>(s.slots[kSlotDelayLine]), nullptr);
  EXPECT_NE(as<OutputDelay>(s.slots[kSlotOutputDelay]), nullptr);
  EXPECT_NE(as<BassProtectionStage>(s.slots[kSlotIldp]), nullptr);
  auto* repair = as<StereoSectionStage>(s.slots[kSlotStereoRepair]);
  auto* image = as<StereoSectionStage>(s.slots[kSlotStereoImage]);
  ASSERT_NE(repair, nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(repair->mode, StereoSectionStage::kRepair);
  EXPECT_EQ(image->mode, StereoSectionStage::kImage);
  auto* shared = as<FinalClipperStage>(s.slots[kSlotSharedClipper]);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->clipper->jobCode, kJobSharedClipper);
  EXPECT_NE(shared->clipper->channelEngine[0], nullptr);
  EXPECT_NE(shared->clipper->engineBuffer[1][0], nullptr);  // its own buffers
  for (StageSlot slot :
       {kSlotFrontClipper, kSlotLateClipper, kSlotMicClipper, kSlotReferenceClipper}) {
    auto* c = as<FinalClipperStage>(s.slots[slot]);
    ASSERT_NE(c, nullptr) << slot;
    EXPECT_NE(c->clipper->standaloneEngine, nullptr) << slot;
    EXPECT_EQ(c->clipper->jobCode, FinalClipper::kNoJob) << slot;
    EXPECT_EQ(c->referenceLimiter, slot == kSlotReferenceClipper) << slot;
  }
  // The chain's F and F5 share the path's engine buffers; F has the worker
  // part.
  ProcessingChain* chain = fw.chains->normal[0];
  ASSERT_NE(chain, nullptr);
  auto* f = as<FinalClipperStage>(chain->local[kLocalFinalClipper]);
  auto* f5 = as<FinalClipperStage>(chain->local[kLocalSecondPassClipper]);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f5, nullptr);
  EXPECT_EQ(f->clipper->jobCode, kJobFinalClipper);
  ASSERT_NE(f->clipper->workerPart, nullptr);
  EXPECT_EQ(f->clipper->workerPart->jobCode, kJobFinalClipperPart);
  EXPECT_EQ(f5->clipper->workerPart, nullptr);
  EXPECT_EQ(f->clipper->channelEngine[0]->history[0], s.clipperLinks[0]);
  EXPECT_EQ(f5->clipper->channelEngine[1]->history[1], s.clipperLinks[3]);
  EXPECT_EQ(f->clipper->engineBuffer[0][0], nullptr);
  EXPECT_NE(as<StereoSectionStage>(chain->local[kLocalMultipathFilter]), nullptr);
  EXPECT_NE(as<StereoSectionStage>(chain->local[kLocalStreamingFilter]), nullptr);
  ASSERT_NE(chain->composite, nullptr);
  fw.stopWorkers.store(1);
}

// A normal-path framework whose instance holds a settings record, and the
// processing geometry the chain's controls are filled for.
struct ControlsFixture {
  ControlsFixture() {
    base.settings = record.get();
    g0.update(4096, 2048, 12, 48000.0f);
  }
  ~ControlsFixture() { base.settings = nullptr; }
  Setups setups;
  CommonBase base;
  std::unique_ptr<ProcessingSettings> record = std::make_unique<ProcessingSettings>();
  FrameWork fw{false};
  FrameGeometry g0{};
};

TEST(ClipSupportWiring, ControlsReachTheStages) {
  ControlsFixture x;
  CommonBase& base = x.base;
  ProcessingSettings* record = x.record.get();
  FrameWork& fw = x.fw;
  const FrameGeometry& g0 = x.g0;
  ChainStages& s = *fw.chains->stages;
  record->PARAM_BassProtection_Enabled = 1;
  record->PARAM_ChannelDelayLeftDelay = -0.004f;
  record->fmDiversityEnabled = 1;
  record->fmDiversityDelay = 0.5f;
  fillChainControls(base, fw, g0, false);
  EXPECT_EQ(s.enables[kEnIldp], 1);
  EXPECT_FLOAT_EQ(as<DelayLine>(s.slots[kSlotDelayLine])->delaySeconds.load(), -0.004f);
  auto* delay = as<OutputDelay>(s.slots[kSlotOutputDelay]);
  EXPECT_EQ(delay->enable, 1);
  EXPECT_FLOAT_EQ(delay->delaySeconds.load(), 0.5f);
  EXPECT_EQ(s.settingsRecord.load(), record);
  // The image step carries the L-R effects: it runs while they act, even
  // with the image off.
  struct SideCase {
    uint8_t image, side;
    float phase, boost;
    uint8_t runs;
  };
  const SideCase sideCases[] = {{0, 1, 0.5f, 1.0f, 1},
                                {0, 1, 0.0f, 1.5f, 1},
                                {0, 1, 0.004f, 1.004f, 0},
                                {0, 0, 0.5f, 1.5f, 0},
                                {1, 0, 0.0f, 1.0f, 1}};
  for (const SideCase& c : sideCases) {
    record->PARAM_StereoImage_Enabled = c.image;
    record->PARAM_StereoLminR_Enabled = c.side;
    record->PARAM_StereoLminRPhase = c.phase;
    record->PARAM_StereoLminRBoost = c.boost;
    fillChainControls(base, fw, g0, false);
    EXPECT_EQ(s.enables[kEnStereoImage], c.runs) << c.phase << " " << c.boost;
  }
  record->PARAM_BassProtection_Enabled = 0;
  fillChainControls(base, fw, g0, false);
  EXPECT_EQ(s.enables[kEnIldp], 0);
  // The low-latency path has no ILDP stage.
  record->PARAM_BassProtection_Enabled = 1;
  FrameWork low(true);
  fillChainControls(base, low, g0, true);
  EXPECT_EQ(low.chains->stages->enables[kEnIldp], 0);
  EXPECT_EQ(phaseInversionCorrectionOf(&fw), 0.0f);
  base.settings = nullptr;
  fw.stopWorkers.store(1);
  low.stopWorkers.store(1);
}

// The FM output's composite from the live carrier generator decodes back
// to the programme's L and R.
TEST(ClipSupportWiring, CompositeFromLiveCarriersDecodesToLeftAndRight) {
  Setups setups;
  const float rate = 192000.0f;
  const int32_t n = 1024, len = 4 * n;
  auto filter = std::make_unique<CompositeFilter>();
  ChainCompositeBuilder b;
  b.filter = filter.get();
  b.geometry = {len, 12, rate, nullptr};
  filter->geometry = &b.geometry;
  filter->setSizeLog2(12);
  filter->compositeRate = rate;
  RdsModulator modulator;
  initCarrierClock(modulator.clock, rate);
  for (int32_t i = 0; i < len; ++i) {
    CarrierSample c;
    stepLiveCarrier(modulator, false, &c);
    for (int32_t set = 0; set < 2; ++set) {
      filter->pilot(set)[i] = 0.09f * 65536.0f * c.pilot;
      filter->subcarrier(set)[i] = c.subSin;
      filter->quadratureCarrier(set)[i] = c.subCos;
    }
  }
  b.ready = true;
  std::vector<float> l(len), r(len);
  const double pi = 3.14159265358979323846;
  // 1,031.25 Hz and 3,000 Hz: whole periods in the block.
  for (int32_t i = 0; i < len; ++i) {
    l[i] = float(9000.0 * std::sin(2 * pi * 1031.25 * i / rate));
    r[i] = float(5000.0 * std::sin(2 * pi * 3000.0 * i / rate));
  }
  std::vector<float> x = l, y = r;
  b.process(kCompositeWholeFrame, x.data(), y.data(), n, false);
  filter->decode(1, x.data(), y.data(), 1.0f, n, false, false);
  filter->decode(2, x.data(), y.data(), 1.0f, n, false, false);
  auto amplitude = [&](const std::vector<float>& v, double hz) {
    double re = 0.0, im = 0.0;
    for (int32_t i = 0; i < len; ++i) {
      re += v[i] * std::cos(2 * pi * hz * i / rate);
      im += v[i] * std::sin(2 * pi * hz * i / rate);
    }
    return 2.0 * std::hypot(re, im) / len;
  };
  EXPECT_NEAR(amplitude(x, 1031.25), 9000.0, 9.0);
  EXPECT_NEAR(amplitude(y, 3000.0), 5000.0, 5.0);
  EXPECT_LT(amplitude(y, 1031.25), 9.0);
  EXPECT_LT(amplitude(x, 3000.0), 5.0);
  // Unconfigured (composite off): the channels stay as they are.
  b.ready = false;
  std::vector<float> z = l;
  b.process(kCompositeWholeFrame, z.data(), r.data(), n, false);
  EXPECT_EQ(z, l);
}

// The output peak remover's view of the composite: the gain it writes into
// the multipliers reaches the quadrature component that a later composite
// inserts, and its pilot switch hands on the filter's quadrature permission.
TEST(ClipSupportWiring, PeakRemoverGainScalesTheQuadratureComponent) {
  Setups setups;
  const int32_t n = 256, len = 4 * n;
  auto filter = std::make_unique<CompositeFilter>();
  ChainCompositeBuilder b;
  b.filter = filter.get();
  b.geometry = {len, 10, 192000.0f, nullptr};
  filter->geometry = &b.geometry;
  filter->setSizeLog2(10);
  filter->mono = 0;
  filter->ssbOn = 0;
  for (int32_t i = 0; i < len; ++i) {
    filter->pilot(0)[i] = 0.0f;
    filter->subcarrier(0)[i] = 0.0f;
    filter->quadratureCarrier(0)[i] = i % 2 ? -1.0f : 1.0f;
    filter->quadratureBuffer[i] = 1000.0f;
  }
  b.ready = true;
  LimiterComposite& view = b.forLimiter;
  const std::vector<float> silence(len, 0.0f);
  auto composite = [&](uint8_t flag) {
    std::vector<float> x = silence;
    view.buildComposite(x.data(), silence.data(), n, flag);
    return x;
  };

  filter->quadraturePermitted = 1;
  EXPECT_EQ(view.pilotFlag(), 1);
  EXPECT_EQ(composite(0), silence);  // no quadrature component without the flag
  EXPECT_TRUE(view.ready());
  std::vector<float> x = composite(view.pilotFlag());
  EXPECT_FLOAT_EQ(x[0], 1000.0f);
  EXPECT_FLOAT_EQ(x[1], -1000.0f);

  // A gain ramp written as the remover writes it: the component follows.
  float* m = view.multipliers();
  ASSERT_NE(m, nullptr);
  for (int32_t k = 0; k < len; ++k) m[k] *= 1.0f - 0.5f * float(k) / float(len);
  x = composite(1);
  for (int32_t k : {0, 1, len / 2, len - 1}) {
    const double expected = (k % 2 ? -1000.0 : 1000.0) * (1.0 - 0.5 * k / len);
    EXPECT_NEAR(x[k], expected, 1e-3) << k;
  }

  filter->quadraturePermitted = 0;
  EXPECT_EQ(view.pilotFlag(), 0);
  // A frame the builder cannot take is not built.
  view.clearReady();
  b.ready = false;
  EXPECT_EQ(composite(1), silence);
  EXPECT_FALSE(view.ready());
}

// The quadrature part of composite clipping reaches the FM composite and
// the peak remover only with composite clipping and "Allow L-R asymmetry"
// on, double sideband and stereo: the chain's byte follows the settings
// and the chain's composite filter takes its permission from it.
TEST(ClipSupportWiring, CompositeQuadratureFollowsCompositeClippingAndAsymmetry) {
  ControlsFixture x;
  CollectThread path(&x.base, false);
  path.prepareThreads(1);
  ProcessingThread* t = path.thread(0);
  ASSERT_NE(t, nullptr);
  const int32_t len = 4096;
  ASSERT_NE(t->carriers, nullptr);  // the thread's own, silent
  t->carrierCount = len;
  t->geometry[kG3].update(len, len / 2, 12, 192000.0f);
  t->controls.switches[0] = 1;
  struct Case {
    uint8_t clip, asymmetry, ssb, stereo, asks, permitted;
  } cases[] = {{1, 1, 0, 1, 1, 1},
               {0, 1, 0, 1, 0, 0},
               {1, 0, 0, 1, 0, 0},
               {1, 1, 1, 1, 0, 0},
               {1, 1, 0, 0, 1, 0}};
  CompositeFilter& f = *x.fw.chains->normal[0]->composite;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.clip) << int(c.asymmetry) << int(c.ssb) << int(c.stereo));
    x.record->PARAM_composite_clipper_on = c.clip;
    x.record->PARAM_composite_add_quadrature = c.asymmetry;
    x.record->PARAM_composite_ssb_on = c.ssb;
    x.record->PARAM_composite_ssb_type = 3;
    t->controls.switches[2] = c.stereo;
    fillChainControls(x.base, x.fw, x.g0, false);
    EXPECT_EQ(x.fw.chains->stages->compositeQuadrature, c.asks);
    configureChainComposite(&x.fw, t);
    ASSERT_TRUE(x.fw.chains->normal[0]->compositeBuilder->ready);
    EXPECT_EQ(f.quadraturePermitted, c.permitted);
  }
  path.stop();
  x.fw.stopWorkers.store(1);
}

}  // namespace
}  // namespace quillon
