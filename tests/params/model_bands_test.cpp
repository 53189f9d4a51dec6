#include <cmath>

#include "fixture.h"
#include "params/float_params.h"
#include "params/int_params.h"

namespace quillon {

namespace {

constexpr int32_t kCountId = 40;
constexpr int32_t kFirstCrossoverId = 41;

float lastDerivedCount = -1;
float lastDerivedTop = 0;
void recordDependents(Model&, const float* crossovers, int32_t count) {
  lastDerivedCount = static_cast<float>(count);
  lastDerivedTop = crossovers[count - 1];
}

class BandDefaultsTest : public ParamsFixture {
 protected:
  BandDefaultsTest() {
    bands = add(new PInt(model.get(), 8, 8, kCountId, TYPE_INT, 1, 10, 10, 5, "Bands", nullptr,
                         nullptr, "Bands", "%d"));
    BandSplitBlock block{kCountId, {}, recordDependents};
    for (int32_t k = 0; k < kMaxBandCrossovers; ++k) {
      row[k] = add(new PFloat(model.get(), 8, 8, 20, 20000, 1, 1000, 1, 1, kFirstCrossoverId + k,
                              TYPE_FLOAT, 0, "Xo", nullptr, nullptr, "Crossover", "%.0f", 0, 0));
      block.crossoverIds[k] = kFirstCrossoverId + k;
    }
    model->bandSplits.push_back(block);
    lastDerivedCount = -1;
  }
  PInt* bands;
  PFloat* row[kMaxBandCrossovers];
};

TEST_F(BandDefaultsTest, LoadSpreadsDefaultsOverTheSpanPerBandCount) {
  struct Case {
    int64_t bands;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {2, {866.0254f}},
      {3, {50.0f, 15000.0f}},
      {4, {50.0f, 866.0254f, 15000.0f}},
      {5, {50.0f, 334.7165f, 2240.7024f, 15000.0f}},
  };
  for (const Case& c : cases) {
    bands->setValue(c.bands);
    model->applyBandDefaults(0, true, 1);
    for (size_t k = 0; k < c.expected.size(); ++k) {
      EXPECT_NEAR(row[k]->getValue(0), c.expected[k], c.expected[k] * 1e-5f)
          << c.bands << " bands, crossover " << k;
      EXPECT_FLOAT_EQ(row[k]->getValue(5), 1000.0f) << "live value kept";
    }
    EXPECT_EQ(lastDerivedCount, static_cast<float>(c.expected.size()));
  }
}

TEST_F(BandDefaultsTest, TenBandsUseTheWholeRowAndEndsAreExact) {
  bands->setValue(10);
  model->applyBandDefaults(0, true, 0);
  EXPECT_EQ(row[0]->getValue(0), 50.0f);
  EXPECT_EQ(row[8]->getValue(0), 15000.0f);
  for (int32_t k = 1; k < kMaxBandCrossovers; ++k) {
    EXPECT_GT(row[k]->getValue(0), row[k - 1]->getValue(0));
    EXPECT_NEAR(row[k]->getValue(0) / row[k - 1]->getValue(0), std::pow(300.0, 1.0 / 8), 1e-4);
    EXPECT_EQ(row[k]->getValue(5), row[k]->getValue(0)) << "keepValues 0 re-applies";
  }
}

TEST_F(BandDefaultsTest, KeepingSpreadsBetweenTheCurrentEnds) {
  bands->setValue(4);
  row[0]->setValue(100.0f);
  row[2]->setValue(10000.0f);
  model->applyBandDefaults(0, false, 0);
  EXPECT_NEAR(row[0]->getValue(0), 100.0f, 1e-3f);
  EXPECT_NEAR(row[1]->getValue(0), 1000.0f, 1e-2f);
  EXPECT_NEAR(row[2]->getValue(0), 10000.0f, 1e-1f);
  EXPECT_FLOAT_EQ(row[1]->getValue(5), 1000.0f);
  EXPECT_FLOAT_EQ(lastDerivedTop, 10000.0f);
}

TEST_F(BandDefaultsTest, OneBandOrUnknownBlockChangesNothing) {
  bands->setValue(1);
  model->applyBandDefaults(0, true, 0);
  model->applyBandDefaults(7, true, 0);
  model->applyBandDefaults(-1, true, 0);
  EXPECT_EQ(lastDerivedCount, -1.0f);
  EXPECT_FLOAT_EQ(row[0]->getValue(0), 1000.0f);
}

}  // namespace

}  // namespace quillon
