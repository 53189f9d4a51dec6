/*
 * Checks how applyBandDefaults spreads band frequencies, first on a small hand-built block and
 * then through the answer buttons of the start-up model's band questions. A block ties a band
 * count to a row of frequencies by their ids, and a callback receives the resulting frequencies.
 * The tests set the count first, apply the defaults, then read each frequency twice: getValue(0)
 * gives its default and getValue(5) its live value.
 */
#include <cmath>

#include "fixture.h"
#include "params/instance_model.h"
#include "params/messages/warnings.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/presets/band_defaults.h"
#include "params/tree/id_names.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

constexpr int32_t kCountId = 40;
// The ids of the row are consecutive, so frequency k has id 41 + k.
constexpr int32_t kFirstFrequencyId = 41;

// The default band frequencies: `bands` points spread on a log scale from
// 50 Hz to 15 kHz, both ends included.
double logSpread(int32_t bands, int32_t k) {
  // A single band has no span to divide, and the formula below would divide by zero. It gets the
  // geometric middle, about 866 Hz.
  if (bands == 1) return std::sqrt(50.0 * 15000.0);
  // Equal steps of k give equal ratios. For 3 bands the points are 50, 50 * 300^0.5 = 866 and
  // 15000 Hz.
  return 50.0 * std::pow(15000.0 / 50.0, static_cast<double>(k) / (bands - 1));
}

// The callback has no access to the fixture, so it reports through these variables. A count of -1
// means that it has not been called since the fixture was built.
float lastDerivedCount = -1;
float lastDerivedTop = 0;
void recordDependents(Model&, const float* frequencies, int32_t count) {
  lastDerivedCount = static_cast<float>(count);
  // Needs a count of at least 1, since it reads the last frequency in use.
  lastDerivedTop = frequencies[count - 1];
}

class BandDefaultsTest : public ParamsFixture {
 protected:
  BandDefaultsTest() {
    bands = add(new PInt(model.get(), 8, 8, kCountId, TYPE_INT, 1, 10, 10, 5, "Bands", nullptr,
                         nullptr, "Bands", "%d"));
    BandSplitBlock block{kCountId, {}, recordDependents};
    for (int32_t k = 0; k < kMaxBandFrequencies; ++k) {
      row[k] = add(new PFloat(model.get(), 8, 8, 20, 20000, 1, 1000, 1, 1, kFirstFrequencyId + k,
                              TYPE_FLOAT, 0, "Fr", nullptr, nullptr, "Frequency", "%.0f", 0, 0));
      block.frequencyIds[k] = kFirstFrequencyId + k;
    }
    // The block is added after all its ids are filled in. The tests address it as block 0.
    model->bandSplits.push_back(block);
    lastDerivedCount = -1;
  }
  PInt* bands;
  PFloat* row[kMaxBandFrequencies];
};

// Each band has its own frequency: n bands set n defaults, and the
// frequency after the last band in use is left alone.
TEST_F(BandDefaultsTest, LoadSpreadsOneDefaultPerBandOverTheSpan) {
  // The counts must ascend: each round checks that row[n] still has its first default of 1000,
  // which holds only while no earlier round used that many bands. The largest is 8, so that row[n]
  // still lies inside the row.
  for (int32_t n : {1, 2, 3, 5, 8}) {
    SCOPED_TRACE(n);
    bands->setValue(n);
    // The last argument of 1 keeps the live values, so only the defaults move.
    applyBandDefaults(*model, 0, true, 1);
    for (int32_t k = 0; k < n; ++k) {
      EXPECT_NEAR(row[k]->getValue(0), logSpread(n, k), logSpread(n, k) * 1e-6) << k;
      EXPECT_FLOAT_EQ(row[k]->getValue(5), 1000.0f) << "live value kept";
    }
    EXPECT_FLOAT_EQ(row[n]->getValue(0), 1000.0f) << "band " << n << " is not in use";
    EXPECT_EQ(lastDerivedCount, static_cast<float>(n));
  }
}

TEST_F(BandDefaultsTest, MoreBandsThanTheRowUseTheWholeRowAndEndsAreExact) {
  // The row has nine frequencies, so a count of 10 is cut to nine points.
  bands->setValue(10);
  applyBandDefaults(*model, 0, true, 0);
  // The ends are compared exactly, without the tolerance the points between them get.
  EXPECT_EQ(row[0]->getValue(0), 50.0f);
  EXPECT_EQ(row[8]->getValue(0), 15000.0f);
  for (int32_t k = 1; k < kMaxBandFrequencies; ++k) {
    // Nine points have eight equal ratio steps over the span of 300, so each frequency is about
    // 2.04 times its left neighbour.
    EXPECT_NEAR(row[k]->getValue(0) / row[k - 1]->getValue(0), std::pow(300.0, 1.0 / 8), 1e-4);
    EXPECT_EQ(row[k]->getValue(5), row[k]->getValue(0)) << "keepValues 0 re-applies";
  }
}

TEST_F(BandDefaultsTest, KeepingSpreadsBetweenTheCurrentEnds) {
  bands->setValue(3);
  row[0]->setValue(100.0f);
  row[2]->setValue(10000.0f);
  // With the third argument false the span comes from the live ends and not from 50 Hz and 15 kHz.
  // Between 100 and 10000 the middle default is 100 * 100^0.5 = 1000.
  applyBandDefaults(*model, 0, false, 0);
  EXPECT_NEAR(row[0]->getValue(0), 100.0f, 1e-3f);
  EXPECT_NEAR(row[1]->getValue(0), 1000.0f, 1e-2f);
  EXPECT_NEAR(row[2]->getValue(0), 10000.0f, 1e-1f);
  EXPECT_FLOAT_EQ(row[1]->getValue(5), 1000.0f);
  // The callback runs on this path too and is given the kept top frequency.
  EXPECT_FLOAT_EQ(lastDerivedTop, 10000.0f);
}

// An index past the last block and a negative one must both return before the callback runs, which
// the untouched -1 shows.
TEST_F(BandDefaultsTest, AnUnknownBlockChangesNothing) {
  applyBandDefaults(*model, 7, true, 0);
  applyBandDefaults(*model, -1, true, 0);
  EXPECT_EQ(lastDerivedCount, -1.0f);
  EXPECT_FLOAT_EQ(row[0]->getValue(0), 1000.0f);
}

// On the model the start-up builds, each band question's "Yes" loads the
// default frequencies for the newly chosen band count into the block the
// question belongs to, and its "No" keeps the frequencies and only moves
// the defaults between the current ends.
TEST(BandAnswers, LoadDefaultsAndKeepActOnTheirOwnBlock) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  Model& model = *instance.model;
  // The band counts differ from row to row, so an answer acting on another question's block would
  // give wrong frequencies. Each is at least 2, because the expected values further down divide by
  // bands - 1.
  const struct {
    int32_t question;
    int32_t bandCount;
    int32_t firstFrequency;
    int32_t bands;
  } rows[] = {
      {PARAM_WARNING_MBBANDS, PARAM_Multiband3_Bands, PARAM_Multiband3_Freq_band0, 4},
      {PARAM_WARNING_MB3MICBANDS, PARAM_MULTIBAND3_MIC_Bands, PARAM_MULTIBAND3_MIC_Freq_band0, 7},
      {PARAM_WARNING_MB5BANDS, PARAM_Multiband5_Bands, PARAM_Multiband5_Freq_band0, 9},
      {PARAM_WARNING_NDBANDS, PARAM_NATURALDYNAMICS_Bands, PARAM_NATURALDYNAMICS_Freq_band0, 3},
      {PARAM_WARNING_NCMEBANDS, PARAM_NCME_Bands, PARAM_NCME_Freq_band0, 6},
      {PARAM_WARNING_NCMEBASSBANDS, PARAM_NCME_BASS_Bands, PARAM_NCME_BASS_Freq_band0, 2},
  };
  auto frequency = [&](int32_t first, int32_t k) {
    return dynamic_cast<PFloat*>(model.getParam(first + k));
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(paramIdName(r.bandCount));
    auto* count = dynamic_cast<PEnum*>(model.getParam(r.bandCount));
    auto* question = dynamic_cast<PQuestion*>(model.getParam(r.question));
    ASSERT_NE(count, nullptr);
    ASSERT_NE(question, nullptr);
    // Ascending, the bands past the new count above the span (the passes
    // keep a band's frequency at least its left neighbour's).
    auto before = [&](int32_t k) {
      // With 4 bands this gives 300, 400, 500 and 600 for the bands in use, then 16400 and upwards
      // for the others. The row stays ascending after "Yes" as well, since the new top of 15000 is
      // still below 16400.
      return static_cast<float>((k < r.bands ? 300 : 16000) + 100 * k);
    };
    for (int32_t k = 0; k < kMaxBandFrequencies; ++k) {
      ASSERT_NE(frequency(r.firstFrequency, k), nullptr) << k;
      frequency(r.firstFrequency, k)->setValue(before(k));
    }
    // The remembered answers act as their plain twins.
    for (int32_t code : {1, 2, 3, 7}) {
      ASSERT_NE(question->findButton(code), nullptr) << code;
      EXPECT_NE(question->findButton(code)->callback, nullptr) << code;
    }
    // Equal user data makes two buttons act on the same block in the same way: 7 is the twin of 3
    // ("Yes") and 1 the twin of 2 ("No").
    EXPECT_EQ(question->findButton(7)->userData, question->findButton(3)->userData);
    EXPECT_EQ(question->findButton(1)->userData, question->findButton(2)->userData);
    // The count is set before the button is pressed, because the answer spreads the frequencies
    // over the count then in force.
    count->setValue(r.bands);
    question->findButton(3)->press(0);  // "Yes"
    for (int32_t k = 0; k < r.bands; ++k) {
      const double expected = logSpread(r.bands, k);
      EXPECT_NEAR(frequency(r.firstFrequency, k)->getValue(5), expected, expected * 1e-5) << k;
      EXPECT_NEAR(frequency(r.firstFrequency, k)->getValue(0), expected, expected * 1e-5) << k;
    }
    // With nine bands the whole row is in use and there is no next frequency to look at.
    if (r.bands < kMaxBandFrequencies) {
      EXPECT_FLOAT_EQ(frequency(r.firstFrequency, r.bands)->getValue(5), before(r.bands))
          << "the first band not in use keeps its frequency";
    }

    // Evenly spaced values differ from a log spread between the same ends, so a "No" that moved
    // the live values would be noticed.
    for (int32_t k = 0; k < r.bands; ++k)
      frequency(r.firstFrequency, k)->setValue(static_cast<float>(100 * (k + 1)));
    question->findButton(2)->press(0);  // "No"
    const double top = 100.0 * r.bands;
    for (int32_t k = 0; k < r.bands; ++k) {
      EXPECT_FLOAT_EQ(frequency(r.firstFrequency, k)->getValue(5), 100.0f * (k + 1)) << k;
      // For 4 bands the ends are 100 and 400, so the defaults become 100, 158.7, 252 and 400 while
      // the live values stay at 100, 200, 300 and 400.
      const double kept = 100.0 * std::pow(top / 100.0, static_cast<double>(k) / (r.bands - 1));
      EXPECT_NEAR(frequency(r.firstFrequency, k)->getValue(0), kept, kept * 1e-5) << k;
    }
  }
  destroyInstanceModel(instance);
}

}  // namespace

}  // namespace quillon
