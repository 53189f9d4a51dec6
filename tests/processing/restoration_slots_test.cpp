// The input high-pass, the equalisers and the single-band RMS-style block in
// their chain slots: built there on both paths and changing the programme
// when their stages are on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blocks/compressor/history_block.h"
#include "blocks/restoration/equalizer.h"
#include "blocks/restoration/highpass_block.h"
#include "chain_path.h"
#include "settings/processing_settings.h"

namespace quillon::chain_test {
namespace {

template <bool LowLatency>
void expectBlocksInSlots() {
  Path<LowLatency> p(1024, 1, 10);
  for (StageSlot s : {kSlotHighPass, kSlotKorbHighPass0, kSlotKorbHighPass1, kSlotKorbHighPass2})
    EXPECT_NE(dynamic_cast<HighpassBlock*>(p.stages->slots[s]), nullptr) << s;
  for (StageSlot s :
       {kSlotEq0, kSlotEq1, kSlotEq2, kSlotEq3, kSlotKorbEq0, kSlotKorbEq1, kSlotKorbEq2}) {
    EXPECT_NE(dynamic_cast<Equalizer*>(p.stages->slots[s]), nullptr) << s;
    EXPECT_NE(p.stages->kinds[s].equalizer, nullptr) << s;
  }
  EXPECT_NE(dynamic_cast<HistoryOwnerBlock*>(p.stages->slots[kSlotSbHistory]), nullptr);
  EXPECT_NE(p.stages->kinds[kSlotHighPass].filter, nullptr);
}

TEST(RestorationSlots, BlocksSitInTheirSlotsOnBothPaths) {
  expectBlocksInSlots<false>();
  expectBlocksInSlots<true>();
}

// A path whose geometry carries windows, as the processing threads' does.
using chain_test::FftSetups;

struct RestorationSlotsPath {
  FftSetups setups;  // before the chains, which size their work areas by them
  Path<false> p{4096, 1, 12};
  WindowSet windows{};
  RestorationSlotsPath() {
    allocThreadBuffers(&windows, false);
    p.geometry.windows = &windows;
    p.geometry.update(4096, 2048, 12, 48000.0f);
  }
  ~RestorationSlotsPath() { freeWindowSet(&windows); }
  double lowBandRatio(int32_t blocks) {
    double in = 0.0, out = 0.0;
    for (int32_t b = 0; b < blocks; ++b) {
      std::vector<float> x(2 * kRow, 0.0f);
      for (int32_t i = 0; i < 4096; ++i)
        x[i] = x[kRow + i] = 8000.0f * std::sin(2.0f * 3.14159265f * 30.0f * i / 48000.0f);
      const std::vector<float> before = x;
      p.runBlock(0, b, x.data());
      for (int32_t i = 1024; i < 3072; ++i) {
        in += double(before[i]) * before[i];
        out += double(x[i]) * x[i];
      }
    }
    return std::sqrt(out / in);
  }
};

TEST(RestorationSlots, StageTwoHighPassCutsBelowItsCorner) {
  RestorationSlotsPath w;
  w.p.stages->enables[kEnHighPass] = 1;
  w.p.stages->highPassHz = 120.0f;
  dynamic_cast<HighpassBlock*>(w.p.stages->slots[kSlotHighPass])->setOrder(4);
  EXPECT_LT(w.lowBandRatio(3), 0.1);  // 30 Hz two octaves below a 4th-order corner
}

TEST(RestorationSlots, EqualizerAppliesItsCurve) {
  RestorationSlotsPath w;
  auto curve = std::make_unique<CurveBlock>();
  for (float& v : curve->points) v = -12.0f;
  curve->count = 1;
  for (StageSlot s : {kSlotEq0, kSlotEq1, kSlotEq2, kSlotEq3})
    dynamic_cast<Equalizer*>(w.p.stages->slots[s])->bindCurve(curve.get());
  w.p.stages->enables[kEnEqualizer] = 1;
  w.p.stages->eqLocation = 0;
  EXPECT_NEAR(w.lowBandRatio(3), std::pow(10.0, -12.0 / 20.0), 0.01);
  EXPECT_NEAR(w.p.stages->slots[kSlotEq0]->staticGain.load(), std::pow(10.0, -12.0 / 20.0), 1e-4);
}

}  // namespace
}  // namespace quillon::chain_test
