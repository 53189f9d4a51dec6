/*
 * Runs the value passes on FM and RDS settings with a recording service in place of the real one.
 * A test sets switches and values, calls passB or passA, then checks which items are offered, what
 * texts they show and what reached the services. The service object also answers questions from
 * the passes, so what one pass sends can influence the next. Nothing is updated between passes, so
 * a changed setting has to be followed by a pass before it is checked.
 */
#include <string>
#include <vector>

#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "passes_values_items.h"

namespace quillon {

namespace {

struct SignalServices : FakeValueServices {
  void setRds2Status(int32_t logoType, const char* file) override {
    logo = logoType;
    logoFile = file;
  }
  const char* rds2StatusText() override { return "Logo sent"; }
  // Answers with the option last stored by setRdsCodecLink, so a later pass finds its own earlier
  // request here and can tell that nothing changed.
  bool rdsCodecLink() override { return link[1]; }
  void setRdsCodecLink(bool effective, bool requested) override {
    link[0] = effective;
    link[1] = requested;
    // Counts calls, because a repeated send with the same values would leave no trace in link.
    ++linkSends;
  }
  // The version is the outer index although it is the second argument.
  int64_t rdsGroupCount(int32_t type, int32_t version) override { return counts[version][type]; }

  // Differs from both values expected later, 255 and 1, so a match proves that a pass made the
  // call.
  int32_t logo = -1;
  std::string logoFile;
  bool link[2] = {};
  int linkSends = 0;
  int64_t counts[2][16] = {};
};

using SignalValueTest = ServicedValueTest<SignalServices>;

// Offers that read the enabled value count a switch that is not enabled as
// off; those that read the live value do not.
TEST_F(SignalValueTest, OffersFollowTheirSwitches) {
  // The slope width needs the lowpass on and enabled; the hard threshold needs the slow slope as
  // well, which is why row four offers the first without the second. The five legacy items need
  // the legacy delay on and the Zarvex defaults off: row three fails on the defaults, row four on
  // the delay.
  const struct {
    bool lowpass, lowpassEnabled, slowSlope, zarvex, legacyDelay;
    bool slopeOffered, hardOffered, legacyOffered;
  } cases[] = {
      {true, true, true, false, true, true, true, true},
      {true, false, true, false, true, false, false, true},
      {false, true, true, true, true, false, false, false},
      {true, true, false, false, false, true, false, false},
  };
  for (const auto& c : cases) {
    turn(PARAM_FM_LowpassFilterFrequency_Enabled, c.lowpass);
    at(PARAM_FM_LowpassFilterFrequency_Enabled).setEnabled(c.lowpassEnabled);
    turn(PARAM_FM_lpf_slow_slope, c.slowSlope);
    turn(PARAM_Loudness_ZarvexDefaults, c.zarvex);
    turn(PARAM_bass_clipping_delay_legacy_mode, c.legacyDelay);
    passB();
    EXPECT_EQ(at(PARAM_FM_lpf_slow_slope_width).available, c.slopeOffered);
    EXPECT_EQ(at(PARAM_FM_lpf_filter_above_hard_threshold).available, c.hardOffered);
    for (int32_t id : {PARAM_force_kelvomask_even_if_no_composite_bad,
                       PARAM_kelvomask_before902_legacy_mode, PARAM_new_clip_method_mirror_ruvan,
                       PARAM_clipper_quality_composite, PARAM_preclip_oversample_x16}) {
      EXPECT_EQ(at(id).available, c.legacyOffered) << id;
    }
  }
}

TEST_F(SignalValueTest, PreemphasisLabelAndRds2Logo) {
  auto* time = dynamic_cast<PEnum*>(&at(PARAM_FM_PreemphasisTime));
  ASSERT_NE(time, nullptr);
  set(PARAM_FM_PreemphasisTime, time->optionList->item(1).value);
  passB();
  // The value of entry 1 went in, and the label must carry the text found at position 1.
  EXPECT_EQ(std::string(text(PARAM_FM_PreemphasisTime_Mini)),
            std::string("Pre-emphasis: ") + time->optionText(time->optionList, 1));
  turn(PARAM_FM_Rds2Encoder, false);
  set(PARAM_FM_Rds2LogoType, 1);
  dynamic_cast<PString&>(at(PARAM_FM_Rds2LogoFile)).setText("logo.png");
  passB();
  // With the encoder off, 255 is sent in place of the chosen type 1, while the file name still
  // goes through.
  EXPECT_EQ(services.logo, 255);
  EXPECT_EQ(services.logoFile, "logo.png");
  EXPECT_STREQ(text(ID_FM_Rds2LogoStatus), "Logo sent");
  turn(PARAM_FM_Rds2Encoder, true);
  passB();
  EXPECT_EQ(services.logo, 1);
}

// The quadrature option is sent on its own change only, and is not
// effective while the MPX-over-IP encoder runs.
TEST_F(SignalValueTest, QuadratureOptionIsSentOnItsOwnChange) {
  turn(PARAM_TSLX_Encoder_Enabled, true);
  set(PARAM_FM_RdsEncoderQuadrature, 1);
  passB();
  EXPECT_EQ(services.linkSends, 1);
  EXPECT_FALSE(services.link[0]);
  EXPECT_TRUE(services.link[1]);
  turn(PARAM_TSLX_Encoder_Enabled, false);
  passB();
  // The effective state could now change, but the requested option is still 1 and matches the
  // stored one, so no second send happens.
  EXPECT_EQ(services.linkSends, 1);
}

TEST_F(SignalValueTest, AltFrequenciesOfferTheFirstFreeEntry) {
  set(PARAM_FM_RDS_AFAB, 0);
  for (int32_t k = 0; k < 25; ++k) set(PARAM_FM_RDS_AltFreq1 + k, -1);
  auto* first = dynamic_cast<PEnum*>(&at(PARAM_FM_RDS_AltFreq1));
  ASSERT_NE(first, nullptr);
  int32_t used = first->optionList->item(first->optionList->count() - 1).value;
  // The value has to differ from the -1 that marks the cleared entries.
  ASSERT_GE(used, 0);
  set(PARAM_FM_RDS_AltFreq1, used);
  set(PARAM_FM_RDS_AltFreq1 + 1, used);
  passB();
  // Entries 0 and 1 are filled, so entry 2 is the first free one and the last to be offered.
  for (int32_t k = 0; k < 25; ++k) EXPECT_EQ(at(PARAM_FM_RDS_AltFreq1 + k).available, k <= 2) << k;
  set(PARAM_FM_RDS_AFAB, 2);
  passB();
  for (int32_t k = 0; k < 25; ++k) EXPECT_FALSE(at(PARAM_FM_RDS_AltFreq1 + k).available) << k;
}

TEST_F(SignalValueTest, GroupCounters) {
  passB();
  EXPECT_STREQ(text(NOSAVEPARAM_RDS_COUNT_0A), "0");
  EXPECT_STREQ(text(NOSAVEPARAM_RDS_COUNT_0B + 15), "0");
  services.counts[0][0] = 30;
  services.counts[0][2] = 60;
  services.counts[1][15] = 30;
  passA();
  // Shares are taken over both versions together: 30 + 60 + 30 = 120, so 30 gives 25 %. Within
  // version 0 alone it would be 30 of 90. A zero count shows no share.
  EXPECT_STREQ(text(NOSAVEPARAM_RDS_COUNT_0A), "30 (25.0 %)");
  EXPECT_STREQ(text(NOSAVEPARAM_RDS_COUNT_0A + 2), "60 (50.0 %)");
  EXPECT_STREQ(text(NOSAVEPARAM_RDS_COUNT_0B + 15), "30 (25.0 %)");
  EXPECT_STREQ(text(NOSAVEPARAM_RDS_COUNT_0A + 1), "0");
}

}  // namespace

}  // namespace quillon
