#include "processing/output/composite_controls.h"

#include <gtest/gtest.h>

#include <memory>

#include "processing/collect_thread.h"
#include "settings/processing_settings.h"

namespace quillon {
namespace {

// The FM items give the collect controls' composite switches: a switch
// counts only while the FM output is on; the polar stereo mode takes the
// RDS encoder out.
TEST(CompositeControls, SwitchesFollowTheFmItems) {
  struct Case {
    uint8_t fm, stereo, rds, polar;
    uint8_t composite, pilot, rdsOn;
  };
  const Case cases[] = {
      {0, 1, 1, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 1, 1, 0}, {1, 0, 1, 0, 1, 0, 1},
      {1, 1, 1, 0, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 0}, {1, 0, 1, 1, 0, 0, 0},
  };
  auto s = std::make_unique<ProcessingSettings>();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.fm) << int(c.stereo) << int(c.rds) << int(c.polar));
    storeSetting(s->PARAM_FM_Enabled, c.fm);
    storeSetting(s->PARAM_FM_StereoEncoder, c.stereo);
    storeSetting(s->PARAM_FM_RdsEncoder, c.rds);
    storeSetting(s->PARAM_FM_StereoEncoder_Polar, c.polar);
    CommonBase::CollectControls collect;
    collect.switches[4] = 7;  // switches of other owners stay
    deriveCompositeControls(s.get(), 1, collect);
    EXPECT_EQ(collect.switches[0], c.composite);
    EXPECT_EQ(collect.switches[1], 1);
    EXPECT_EQ(collect.switches[2], c.pilot);
    EXPECT_EQ(collect.switches[3], c.rdsOn);
    EXPECT_EQ(collect.switches[4], 7);
    // The driver's copy carries them to the collect thread's controls.
    CollectControlInputs in{};
    collectInputsFrom(collect, in);
    const CollectControls derived = deriveCollectControls(in);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(derived.switches[k], collect.switches[k]) << k;
  }
  CommonBase::CollectControls none;
  none.switches[0] = none.switches[2] = none.switches[3] = 1;
  deriveCompositeControls(nullptr, 0, none);
  EXPECT_EQ(none.switches[0] | none.switches[2] | none.switches[3], 0);
}

// The composite geometries run at four times the processing rate while the
// composite is built, else at the input rate; never above four times.
TEST(CompositeControls, TotalOversampling) {
  struct Case {
    int32_t ioFactor;
    bool composite;
    int32_t want;
  };
  const Case cases[] = {{1, false, 1}, {2, false, 2}, {4, false, 4},
                        {1, true, 4},  {2, true, 4},  {4, true, 4}};
  for (const Case& c : cases)
    EXPECT_EQ(totalOversampling(c.ioFactor, c.composite), c.want) << c.ioFactor << c.composite;
}

// What the FM output's device must run at: with the composite, the
// processing rate (the input rate, halved above 64 kHz and quartered above
// 128 kHz) times four, which puts the RDS carrier below half the rate from a 30 kHz input
// on; without it the input rate itself.
TEST(CompositeControls, FmOutputRate) {
  struct Case {
    int32_t input;
    bool composite;
    int32_t want;
  };
  const Case cases[] = {{48000, true, 192000},  {44100, true, 176400},   {32000, true, 128000},
                        {96000, true, 192000},  {88200, true, 176400},   {192000, true, 192000},
                        {176400, true, 176400}, {22050, true, 88200},    {48000, false, 48000},
                        {96000, false, 96000},  {192000, false, 192000}, {44100, false, 44100}};
  for (const Case& c : cases)
    EXPECT_EQ(fmOutputRate(c.input, c.composite), c.want) << c.input << " " << c.composite;
}

}  // namespace
}  // namespace quillon
