#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture.h"
#include "params/displays/scopes.h"
#include "params/instance_model.h"
#include "params/objects/valued.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"
#include "tone_tap.h"

namespace quillon {

namespace {

class MpxSpectrumTest : public ParamsFixture {
 protected:
  PMpx* make() { return add(new PMpx(model.get(), 8, 8, 20251, &tap, 62000, 0)); }
  ToneTap tap;
};

// A sine on a bin of the 8192-point Hann-windowed transform has magnitude
// A N / 8 there (the window's coherent gain 1/2, the real sine's half,
// and the record's halving) and half that on the bins either side; the
// slots around the bins are zero and the web's read position is used.
TEST_F(MpxSpectrumTest, MagnitudesOfABinCentredSine) {
  PMpx* mpx = make();
  std::vector<float> work(PMpx::kSpectrumWorkFloats, -1.0f);
  ASSERT_TRUE(mpx->readSpectrum(0, work.data()));
  const double peak = 16384.0 * 8192.0 / 8.0;
  EXPECT_NEAR(work[101], peak, peak * 1e-4);
  EXPECT_NEAR(work[100], peak / 2, peak * 1e-4);
  EXPECT_NEAR(work[102], peak / 2, peak * 1e-4);
  EXPECT_LT(work[110], peak * 1e-4);
  EXPECT_EQ(work[0], 0.0f);
  for (int k = 4097; k < 4100; ++k) EXPECT_EQ(work[static_cast<size_t>(k)], 0.0f);
  EXPECT_EQ(tap.lastDelay, 256);  // no display delay: 256 steps back, as the web reads
}

TEST_F(MpxSpectrumTest, NoTapGivesSilence) {
  auto* mpx = add(new PMpx(model.get(), 8, 8, 20251, nullptr, 62000, 0));
  std::vector<float> work(PMpx::kSpectrumWorkFloats, 5.0f);
  EXPECT_FALSE(mpx->readSpectrum(0, work.data()));
  for (int k = 0; k < 4100; ++k) ASSERT_EQ(work[static_cast<size_t>(k)], 0.0f) << k;
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

// The processing side as the instance model sees it: which views it was
// asked to bring on.
class CountingProcessing : public CommonBase {
 public:
  void refreshViewDisplays(int view) override { refreshed.push_back(view); }
  std::vector<int> refreshed;
};

void setSwitchWithWarning(Model& model, int32_t id, uint8_t on) {
  auto* item = dynamic_cast<ValuedParameter<uint8_t>*>(model.getParam(id));
  ASSERT_NE(item, nullptr) << id;
  item->setWithWarning(0, on);
}

// A model update of a view moves that view's display taps on, and gives
// the composite spectrum the span its FM features need.
TEST(MpxInstanceModel, UpdatesRefreshTheViewsDisplaysAndTheCompositeSpan) {
  CountingProcessing processing;
  InstanceModel instance = createInstanceModel(&processing, 0);
  Model& model = *instance.model;
  auto* mpx = dynamic_cast<PMpx*>(model.getParam(OUTPUT_FM_MPX));
  ASSERT_NE(mpx, nullptr);
  processing.refreshed.clear();
  model.updateModel(instance.session, 0);
  model.updateModel(instance.session, 3);
  EXPECT_EQ(processing.refreshed, (std::vector<int>{0, 3}));

  setSwitchWithWarning(model, PARAM_FM_Enabled, 0);
  model.updateModel(instance.session, 0);
  EXPECT_EQ(mpx->maxFrequency, 24000);
  setSwitchWithWarning(model, PARAM_FM_Enabled, 1);
  model.updateModel(instance.session, 0);
  EXPECT_NE(mpx->maxFrequency, 24000);
  EXPECT_EQ(mpx->maxFrequency, model.compositeDisplayRange());
  destroyInstanceModel(instance);
}

}  // namespace

}  // namespace quillon
