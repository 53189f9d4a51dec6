#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/parameter.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "params/tree/value_services.h"
#include "passes_fixture.h"

namespace quillon {

namespace {

// The instance's state as the rules read it, and what they hand back.
class Side : public FakePassServices {
 public:
  double handed(PassState which, int32_t index = 0) {
    auto it = sets.find({which, index});
    return it == sets.end() ? -999 : it->second;
  }
};

class GeneralState : public StateTest<Side> {
 protected:
  explicit GeneralState(const TreeFlags& flags = TreeFlags{}) : StateTest(flags) {
    side.set(PassState::FmAmAvailable, 1);
    settle();
  }
  double live(int32_t id) { return in.passes->reads.v(id); }
  void setText(int32_t id, const char* text) {
    auto* t = dynamic_cast<TextParameter*>(item(id));
    ASSERT_NE(t, nullptr) << id;
    t->setValue(const_cast<char*>(text));
  }

  Side& side = services;
};

// FM excludes AM; without FM/AM generation neither can be switched on.
TEST_F(GeneralState, GeneratorCases) {
  const struct {
    bool available, fm;
    bool fmEnabled, amEnabled;
  } cases[] = {{true, true, true, false}, {true, false, true, true}, {false, true, false, false}};
  for (const auto& c : cases) {
    side.set(PassState::FmAmAvailable, c.available);
    set(PARAM_FM_Enabled, c.fm);
    set(PARAM_AM_Enabled, 1);
    settle();
    EXPECT_EQ(enabled(PARAM_FM_Enabled), c.fmEnabled) << c.available << c.fm;
    EXPECT_EQ(enabled(PARAM_AM_Enabled), c.amEnabled) << c.available << c.fm;
  }
}

// Pre-emphasis of the output only without the encoders and with a time set
// (its control enabled); non-linear de-emphasis while the output is not
// pre-emphasised.
TEST_F(GeneralState, PreemphasisCases) {
  set(PARAM_FM_Enabled, 1);
  set(PARAM_FM_PreemphasisTime, 1);
  const struct {
    bool stereo, rds, timeSet, preemphasize;
    bool output, nonLinear, mini;
  } cases[] = {
      {true, false, true, false, false, false, true},
      {false, true, true, false, false, false, true},
      {false, false, true, false, true, true, true},
      {false, false, true, true, true, false, true},
      {false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    set(PARAM_FM_StereoEncoder, c.stereo);
    set(PARAM_FM_RdsEncoder, c.rds);
    set(PARAM_FM_PreemphasisEnabled, c.timeSet);
    set(PARAM_FM_PreemphasizeOutput, c.preemphasize);
    settle();
    EXPECT_EQ(enabled(PARAM_FM_PreemphasizeOutput), c.output)
        << c.stereo << c.rds << c.timeSet << c.preemphasize;
    EXPECT_EQ(enabled(PARAM_FM_NonLinearDeemphasis), c.nonLinear)
        << c.stereo << c.rds << c.timeSet << c.preemphasize;
    EXPECT_EQ(enabled(PARAM_FM_PreemphasisTime_Mini), c.mini) << c.timeSet;
  }
}

// RDS2 needs the MPX-over-IP output and, while that encoder runs, a
// stream format above 2; the logo type is handed over (255 when off).
TEST_F(GeneralState, Rds2Cases) {
  set(PARAM_FM_Enabled, 1);
  set(PARAM_FM_RdsEncoder, 1);
  set(PARAM_FM_Rds2Encoder, 1);
  set(PARAM_INPUT_SampleRate, 192000);
  setText(PARAM_FM_Rds2LogoFile, "station.png");
  struct Logo : ValueServices {
    void setRds2Status(int32_t logoType, const char* name) override {
      type = logoType;
      file = name;
    }
    int32_t type = -1;
    std::string file;
  } logo;
  const struct {
    bool output, encoder;
    int32_t version;
    bool rds2;
  } cases[] = {
      {false, false, 3, false}, {true, false, 0, true},   {true, true, 2, false},
      {true, true, 3, true},    {true, true, 1004, true},
  };
  for (const auto& c : cases) {
    side.set(PassState::MpxOutput, c.output);
    set(PARAM_TSLX_Encoder_Enabled, c.encoder);
    set(PARAM_TSLX_Version, c.version);
    settle();
    EXPECT_EQ(enabled(PARAM_FM_Rds2Encoder), c.rds2) << c.output << c.encoder << c.version;
    // The state pass alone hands the logo over, with its file.
    logo = Logo{};
    in.passes->valueServices = &logo;
    in.model->updateVisibility();
    in.passes->valueServices = nullptr;
    EXPECT_EQ(logo.type, c.rds2 ? live(PARAM_FM_Rds2LogoType) : 255);
    EXPECT_EQ(logo.file, "station.png");
  }
}

// The overdrive bar shows only above 1.01 (single precision).
TEST_F(GeneralState, OverdriveBar) {
  set(PARAM_HardLimit, 1);
  set(PARAM_FM_Enabled, 1);
  set(PARAM_FM_StereoEncoder, 1);
  for (float level : {1.0f, 1.01f, 1.02f}) {
    set(PARAM_FM_overdrive_volume, level);
    settle();
    if (live(PARAM_FM_overdrive_volume) != static_cast<double>(level))
      continue;  // outside its range
    EXPECT_TRUE(enabled(PARAM_FM_overdrive_volume));
    EXPECT_EQ(enabled(ID_OVERDRIVE_bar), level > 1.01f) << level;
  }
}

// AM brightness needs AM and, for a legacy file, a version above 38.
TEST_F(GeneralState, AmBrightnessVersionCases) {
  set(PARAM_AM_Enabled, 1);
  const struct {
    bool legacy;
    int32_t version;
    bool on;
  } cases[] = {{false, 0, true}, {true, 38, false}, {true, 39, true}};
  for (const auto& c : cases) {
    in.passes->flags.legacyProcessing = c.legacy;
    in.passes->flags.processingVersion = c.version;
    settle();
    EXPECT_EQ(enabled(PARAM_AMBRIGHTNESS_on), c.on) << c.version;
  }
}

// The HD settings apply while the HD output carries the programme: no
// transmitter output, or the separate streaming path (signal selection 6,
// "Streaming") runs; 5 is the FM output's processing.
TEST_F(GeneralState, HdOutputCases) {
  const struct {
    bool fm;
    int32_t output;
    bool separate;
    bool hd;
  } cases[] = {{false, 5, false, true},
               {true, 5, false, false},
               {true, 5, true, false},
               {true, 6, false, false},
               {true, 6, true, true}};
  for (const auto& c : cases) {
    set(PARAM_FM_Enabled, c.fm);
    set(PARAM_DSO_WinampOutput, c.output);
    side.separate = c.separate;
    settle();
    EXPECT_EQ(enabled(ID_OPEN_HD_SIGNAL_SETTINGS), c.hd) << c.fm << c.output << c.separate;
    EXPECT_EQ(available(ID_NO_HD_MESSAGE), !c.hd) << c.fm << c.output << c.separate;
  }
}

// A block's small meter shows at the chain position it takes, and the
// positions go to the processing side.
TEST_F(GeneralState, ChainPositionCases) {
  // The block's own switch is enabled only with the bass and highs effects on.
  set(PARAM_AllBassHighs_Enabled, 1);
  set(PARAM_BassVelbran_Enabled, 1);
  set(PARAM_BassVelbran_place, 3);
  settle();
  const int32_t slots[] = {ID_OPEN_BASSVELBRAN_OUT3_0, ID_OPEN_BASSVELBRAN_OUT3_1,
                           ID_OPEN_BASSVELBRAN_OUT3_2, ID_OPEN_BASSVELBRAN_OUT3_3,
                           ID_OPEN_BASSVELBRAN_OUT3_4, ID_OPEN_BASSVELBRAN_OUT3_5};
  for (int32_t k = 0; k < 6; ++k) EXPECT_EQ(available(slots[k]), k == 3) << k;
  // The state pass alone hands a moved block to the record.
  set(PARAM_BassVelbran_place, 2);
  set(PARAM_korb_before_mb, 1);
  in.model->updateVisibility();
  EXPECT_EQ(loadSetting(in.settings->PARAM_BassVelbran_place), 2);
  EXPECT_EQ(loadSetting(in.settings->PARAM_korb_before_mb), 1);
}

// Items after a coder's switch follow the switch as the section found it:
// a flag that changes in one run reaches them on the next.
TEST_F(GeneralState, CoderSwitchesReachLaterItemsOneRunLater) {
  set(PARAM_FM_Enabled, 1);
  set(PARAM_FM_RdsEncoder, 1);
  set(PARAM_FM_StereoEncoder, 1);
  settle();
  ASSERT_TRUE(enabled(PARAM_FM_RdsVolume));
  ASSERT_TRUE(enabled(PARAM_FM_PilotVolume));
  set(PARAM_FM_Enabled, 0);
  in.model->updateVisibility();
  EXPECT_FALSE(enabled(PARAM_FM_RdsEncoder));
  EXPECT_FALSE(enabled(ID_OPEN_RDS_OVERRIDE_RDS2_SETTINGS));  // reads the new flag
  EXPECT_TRUE(enabled(PARAM_FM_RdsVolume));
  EXPECT_TRUE(enabled(PARAM_FM_PilotVolume));
  EXPECT_TRUE(enabled(ID_OPEN_COMPOSITE_FM));
  EXPECT_FALSE(enabled(ID_OPEN_CLIPKELVO2_FM));
  in.model->updateVisibility();
  for (int32_t id :
       {PARAM_FM_RdsVolume, PARAM_FM_PilotVolume, ID_OPEN_COMPOSITE_FM, OUTPUT_FM_RDS_BOTH}) {
    EXPECT_FALSE(enabled(id)) << id;
  }
}

// The composite clipper's items follow a change of its flag one run later,
// a change of its value in the same run.
TEST_F(GeneralState, CompositeClipperLatch) {
  side.set(PassState::HighRate, 1);
  set(PARAM_LoudnessOn, 1);
  set(PARAM_FM_Enabled, 1);
  set(PARAM_FM_StereoEncoder, 1);
  set(PARAM_composite_clipper_on, 1);
  settle();
  ASSERT_TRUE(enabled(PARAM_composite_clipper_on));
  ASSERT_TRUE(enabled(PARAM_composite_clipper_normal_also));
  set(PARAM_composite_clipper_on, 0);
  in.model->updateVisibility();
  EXPECT_FALSE(enabled(PARAM_composite_clipper_normal_also));
  set(PARAM_composite_clipper_on, 1);
  settle();
  side.set(PassState::HighRate, 0);
  in.model->updateVisibility();
  EXPECT_FALSE(enabled(PARAM_composite_clipper_on));
  EXPECT_TRUE(enabled(PARAM_composite_clipper_normal_also));
  in.model->updateVisibility();
  EXPECT_FALSE(enabled(PARAM_composite_clipper_normal_also));
}

// Log-in boxes by protection, the exclude switch and the views' log-ins.
TEST_F(GeneralState, LoginViewCases) {
  const struct {
    bool protection, excludeNative, loggedIn;
    int32_t view;
    bool login, logout;
  } cases[] = {
      {false, false, false, 3, false, false}, {true, false, false, 0, true, false},
      {true, true, false, 0, false, false},   {true, true, false, 5, true, false},
      {true, true, true, 5, false, true},
  };
  for (const auto& c : cases) {
    set(PARAM_PASSWORD_PROTECTIONON_ANY, c.protection);
    set(PARAM_PASSWORD_PROTECTIONON_EXCLUDE_NATIVE, c.excludeNative);
    in.model->loggedIn[c.view] = c.loggedIn;
    settle();
    EXPECT_EQ(available(ID_OPEN_PASSWORD_LOGIN1_0 + c.view), c.login)
        << c.protection << c.excludeNative << c.view;
    EXPECT_EQ(available(ID_OPEN_PASSWORD_LOGOUT1_0 + c.view), c.logout)
        << c.protection << c.excludeNative << c.view;
    EXPECT_EQ(available(NOSAVEPARAM_PASSWORD_LOGOUT2_0 + c.view), c.logout);
    EXPECT_EQ(available(ID_OPEN_PASSWORD_INFO), !c.protection);
    EXPECT_EQ(text(NOSAVEPARAM_USERNAME2_0 + c.view), "Admin");
    in.model->loggedIn[c.view] = 0;
  }
}

// Error marks show until the view's entries are edited.
TEST_F(GeneralState, LoginErrorMarks) {
  side.set(PassState::PasswordError, 1, 2);
  side.set(PassState::UserNameError, 1, 2);
  settle();
  EXPECT_TRUE(available(ID_WRONG_PASSWORD_0 + 2));
  EXPECT_TRUE(available(ID_UNKNOWN_USERNAME_0 + 2));
  EXPECT_FALSE(available(ID_WRONG_PASSWORD_0 + 3));
  side.sets.clear();
  setText(NOSAVEPARAM_PASSWORD2_0 + 2, "typed");
  settle();
  EXPECT_EQ(side.handed(PassState::PasswordError, 2), 0);
  EXPECT_EQ(side.handed(PassState::UserNameError, 2), -999);  // the user name was not edited
}

// "Apply unsaved changes" while an edit is pending; an empty edited token
// is no edit.
TEST_F(GeneralState, PendingAccountCases) {
  settle();
  EXPECT_FALSE(available(ID_OPEN_PASSWORD_ACCOUNTS_ACTIVATE));
  setText(NOSAVEPARAM_PASSWORD_STRING_0, "secret");
  settle();
  EXPECT_TRUE(available(ID_OPEN_PASSWORD_ACCOUNTS_ACTIVATE));
  EXPECT_TRUE(enabled(NOSAVEPARAM_PASSWORD_ACTIVATE));
  setText(NOSAVEPARAM_PASSWORD_STRING_0, "");
  setText(PARAM_PASSWORD_JSON_TOKEN, "stored");
  setText(NOSAVEPARAM_PASSWORD_JSON_TOKEN, "");
  settle();
  EXPECT_FALSE(available(ID_OPEN_PASSWORD_ACCOUNTS_ACTIVATE));
  set(NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY, 1);
  settle();
  EXPECT_TRUE(available(ID_OPEN_PASSWORD_ACCOUNTS_ACTIVATE));
}

// Changing the thread count makes the preference custom and shows the
// per-thread group; threads above the count are not offered. Three is
// above every start count (at most two).
TEST_F(GeneralState, CoreLayout) {
  settle();
  set(PARAM_cpu_nof_threads, 3);
  settle();
  ASSERT_EQ(live(PARAM_cpu_nof_threads), 3);
  EXPECT_EQ(live(PARAM_CPU_PREFERENCES), 3);
  EXPECT_TRUE(available(ID_OPEN_PER_THREAD_SETTINGS_ALWAYS));
  EXPECT_FALSE(available(ID_OPEN_PER_THREAD_SETTINGS));
  EXPECT_TRUE(available(PARAM_CPU_AFFINITY_NORM_1_NEW_0 + 2));
  EXPECT_FALSE(available(PARAM_CPU_AFFINITY_NORM_1_NEW_0 + 3));
}

// Latency settings are kept above their host API's least, on change.
TEST_F(GeneralState, LatencyClampCases) {
  const struct {
    int32_t id;
    float set, expected;
  } cases[] = {{PARAM_PORTAUDIO_INTERNAL_LATENCY_MME, 0.05f, 0.08f},
               {PARAM_PORTAUDIO_INTERNAL_LATENCY_MME, 0.10f, 0.10f},
               {PARAM_PORTAUDIO_INTERNAL_LATENCY_KS, 0.01f, 0.05f}};
  for (const auto& c : cases) {
    set(c.id, c.set);
    settle();
    EXPECT_FLOAT_EQ(static_cast<float>(live(c.id)), c.expected) << c.id;
  }
}

// RDS codes go to the encoder when they change: the code while its switch
// is on, else -1; the programme item number likewise.
TEST_F(GeneralState, RdsCodeCases) {
  set(PARAM_FM_RDS_LAN_ON, 1);
  set(PARAM_FM_RDS_LAN, 7);
  settle();
  EXPECT_EQ(side.handed(PassState::RdsSlowLabelling, 3), 7);
  set(PARAM_FM_RDS_LAN_ON, 0);
  settle();
  EXPECT_EQ(side.handed(PassState::RdsSlowLabelling, 3), -1);
  set(PARAM_FM_RDS_PIN_DAY, 3);
  set(PARAM_FM_RDS_PIN_HOUR, 2);
  set(PARAM_FM_RDS_PIN_MINUTE, 5);
  settle();
  EXPECT_EQ(side.handed(PassState::RdsPin), -1);  // switch off
  set(PARAM_FM_RDS_PIN_ON, 1);
  settle();
  EXPECT_EQ(side.handed(PassState::RdsPin), live(PARAM_FM_RDS_PIN_DAY) * 2048 +
                                                live(PARAM_FM_RDS_PIN_HOUR) * 64 +
                                                live(PARAM_FM_RDS_PIN_MINUTE));
}

// Method A offers the used entries and one free entry after the last.
TEST_F(GeneralState, AlternativeFrequencyList) {
  for (int32_t k = 0; k < 25; ++k) set(PARAM_FM_RDS_AltFreq1 + k, -1);
  for (int32_t k : {0, 1, 4}) set(PARAM_FM_RDS_AltFreq1 + k, 10);
  settle();
  for (int32_t k = 0; k < 25; ++k) EXPECT_EQ(available(PARAM_FM_RDS_AltFreq1 + k), k <= 5) << k;
  side.set(PassState::RdsAfMethod, 2);
  settle();
  EXPECT_FALSE(available(PARAM_FM_RDS_AltFreq1));
  EXPECT_TRUE(available(NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_SAME_0 + 4));
}

TEST_F(GeneralState, RdsDisplayFollowsTheEncoder) {
  set(PARAM_FM_Enabled, 1);
  set(PARAM_FM_RdsEncoder, 1);
  side.set(PassState::RdsConnected, 1, 2);
  settle();
  EXPECT_TRUE(enabled(OUTPUT_FM_RDS_PS));
  EXPECT_FALSE(enabled(OUTPUT_FM_RDS_RT));  // RadioText off
  EXPECT_TRUE(enabled(PARAM_FM_RDS_PI));
  EXPECT_EQ(live(NOSAVEPARAM_UECP_CONNECTED_1 + 1), 1);
  EXPECT_EQ(live(NOSAVEPARAM_UECP_CONNECTED), 0);
  side.set(PassState::RdsStateWord, 1);
  set(PARAM_FM_RdsEncoder, 0);
  settle();
  EXPECT_FALSE(enabled(OUTPUT_FM_RDS_PS));
  EXPECT_FALSE(enabled(PARAM_FM_RDS_PI));
}

}  // namespace

}  // namespace quillon
