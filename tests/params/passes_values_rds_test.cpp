#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "params/lists/list_manager.h"
#include "params/objects/enum_param.h"
#include "params/tree/param_ids.h"
#include "params/tree/rds_text.h"
#include "passes_values_items.h"

namespace quillon {

namespace {

// The RDS encoder's stored settings and what it sends, with a log of
// every setting handed to it.
struct RdsEncoderFake : FakeValueServices {
  bool hasRdsEncoder() override { return true; }
  double rdsSetting(int32_t id) override { return numbers[id]; }
  void setRdsSetting(int32_t id, double value) override {
    numbers[id] = value;
    sent.emplace_back(id, value);
  }
  const char* rdsSettingText(int32_t id) override { return texts[id].c_str(); }
  void setRdsSettingText(int32_t id, const char* text) override {
    texts[id] = text;
    sentTexts.emplace_back(id, text);
  }
  int64_t rdsStatusWord() override { return statusWord; }
  bool rdsSendingTrafficAnnouncement() override { return sendingTa; }
  const char* rdsOnAir(RdsOnAir which) override { return onAir[static_cast<int32_t>(which)]; }
  bool rdsAfBSelected(int32_t list, int32_t channel) override { return grid[list][channel]; }
  void setRdsAfBSelected(int32_t list, int32_t channel, bool selected) override {
    ++gridSends;
    grid[list][channel] = selected;
  }
  double uecpSetting(int32_t id) override { return uecp[id]; }
  void setUecpSetting(int32_t id, double value) override { uecp[id] = value; }
  // The encoder reports the character set of channel 0 as the stored one.
  void setRdsCharacterSet(int32_t channel, int32_t option) override {
    characterSets.emplace_back(channel, option);
    if (channel == 0) numbers[PARAM_FM_RDS_DecodeLatin] = option;
  }
  void setRdsGroupSequence(const int32_t* groups, int32_t count) override {
    groupSequence.assign(groups, groups + count);
    ++groupSequenceSends;
  }
  void setRdsExtendedGroupSequence(const RdsExtendedGroupLists& lists) override {
    extended = lists;
  }
  void setRdsEonAfList(int32_t service, const uint8_t* codes, int32_t count) override {
    eonAf[service].assign(codes, codes + count);
  }

  std::map<int32_t, double> numbers, uecp;
  std::map<int32_t, std::string> texts;
  std::vector<std::pair<int32_t, double>> sent;
  std::vector<std::pair<int32_t, std::string>> sentTexts;
  int64_t statusWord = 0;
  bool sendingTa = false;
  const char* onAir[3] = {};
  bool grid[2][205] = {};
  int gridSends = 0;
  std::vector<std::pair<int32_t, int32_t>> characterSets;
  std::vector<int32_t> groupSequence;
  int groupSequenceSends = 0;
  RdsExtendedGroupLists extended{};
  std::map<int32_t, std::vector<uint8_t>> eonAf;
};

class RdsValueTest : public ServicedValueTest<RdsEncoderFake> {
 protected:
  void SetUp() override {
    ServicedValueTest::SetUp();
    // Start from a model in line with the encoder.
    passA();
    passB();
    services.sent.clear();
    services.sentTexts.clear();
  }
  void setText(int32_t id, const char* t) {
    dynamic_cast<TextParameter&>(at(id)).setValue(const_cast<char*>(t));
  }
  OptionList* list(int32_t id) { return dynamic_cast<PEnum&>(at(id)).optionList; }
};

// Pass A shows what the encoder stores; pass B sends only what differs,
// once. The padding switch shows the encoder's negation.
TEST_F(RdsValueTest, SettingsFollowTheEncoder) {
  services.numbers[PARAM_FM_RDS_PI] = 0xD3C2;
  services.numbers[PARAM_FM_RDS_PTY] = 10;
  services.numbers[PARAM_FM_RDS_0X0D] = 1;  // pad with spaces
  services.numbers[PARAM_FM_RDS_TA_TIMEOUT_VALUE] = 120;
  services.texts[NOSAVEPARAM_RdsPS] = "QUILLON";
  services.texts[NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_SAME_0 + 3] = "87.6,99.1";
  passA();
  EXPECT_EQ(value(PARAM_FM_RDS_PI), 0xD3C2);
  EXPECT_EQ(value(PARAM_FM_RDS_PTY), 10);
  EXPECT_EQ(value(PARAM_FM_RDS_0X0D), 0);
  EXPECT_EQ(value(PARAM_FM_RDS_TA_TIMEOUT_VALUE), 120);
  EXPECT_STREQ(text(NOSAVEPARAM_RdsPS), "QUILLON");
  EXPECT_STREQ(text(NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_SAME_0 + 3), "87.6,99.1");
  passB();
  EXPECT_TRUE(services.sent.empty());
  EXPECT_TRUE(services.sentTexts.empty());

  set(PARAM_FM_RDS_PTY, 5);
  set(PARAM_FM_RDS_0X0D, 1);
  setText(NOSAVEPARAM_RdsRadioText, "Now playing");
  passB();
  passB();
  using Sent = std::vector<std::pair<int32_t, double>>;
  EXPECT_EQ(services.sent, (Sent{{PARAM_FM_RDS_0X0D, 0}, {PARAM_FM_RDS_PTY, 5}}));
  ASSERT_EQ(services.sentTexts.size(), 1u);
  EXPECT_EQ(services.sentTexts[0].second, "Now playing");
}

// TA is never sent without TP.
TEST_F(RdsValueTest, TrafficAnnouncementNeedsTrafficProgramme) {
  const struct {
    bool tp, ta;
    double sentTa;
  } cases[] = {{false, true, 0}, {true, true, 1}, {true, false, 0}};
  for (const auto& c : cases) {
    services.sent.clear();
    set(PARAM_FM_RDS_TP, c.tp);
    set(PARAM_FM_RDS_TA, c.ta);
    passB();
    ASSERT_FALSE(services.sent.empty()) << c.tp << c.ta;
    EXPECT_EQ(services.sent.back(), std::make_pair(static_cast<int32_t>(PARAM_FM_RDS_TA), c.sentTa))
        << c.tp << c.ta;
    EXPECT_EQ(services.numbers[PARAM_FM_RDS_TP], c.tp ? 1 : 0);
  }
}

// What is on air; RadioText and clock time only while they are sent.
TEST_F(RdsValueTest, CurrentData) {
  passB();
  EXPECT_STREQ(text(OUTPUT_FM_RDS_PS), "");
  services.statusWord = 0xC201;
  services.onAir[0] = "QUILLON";
  services.onAir[1] = "Morning show";
  services.onAir[2] = "2026-12-17 16:00";
  passB();
  EXPECT_EQ(value(OUTPUT_FM_RDS_PI), 0xC201);
  EXPECT_STREQ(text(OUTPUT_FM_RDS_PS), "QUILLON");
  EXPECT_STREQ(text(OUTPUT_FM_RDS_RT), "");
  EXPECT_STREQ(text(OUTPUT_FM_RDS_CLOCKTIME), "");
  services.numbers[PARAM_FM_RDS_RadioTextEnabled] = 1;
  services.numbers[PARAM_FM_RDS_ClockTimeEnabled] = 1;
  passA();
  EXPECT_STREQ(text(OUTPUT_FM_RDS_RT), "Morning show");
  EXPECT_STREQ(text(OUTPUT_FM_RDS_CLOCKTIME), "2026-12-17 16:00");
}

// The traffic-announcement display is offered while TA is on air, in
// both passes; pass A also switches it on.
TEST_F(RdsValueTest, TrafficAnnouncementDisplay) {
  for (bool sending : {true, false}) {
    services.sendingTa = sending;
    passB();
    EXPECT_EQ(at(PARAM_FM_RDS_TA_DISPLAY).available, sending);
    set(PARAM_FM_RDS_TA_DISPLAY, 0);
    passA();
    EXPECT_EQ(at(PARAM_FM_RDS_TA_DISPLAY).available, sending);
    EXPECT_EQ(value(PARAM_FM_RDS_TA_DISPLAY), 1);
  }
}

// 75 us pre-emphasis switches the programme types and AF labels to the
// North American lists; the stored numbers stay.
TEST_F(RdsValueTest, LabelsFollowThePreemphasis) {
  OptionList* european = list(PARAM_FM_RDS_PTY);
  OptionList* afDefault = list(PARAM_FM_RDS_AltFreq1 + 4);
  set(PARAM_FM_RDS_PTY, 7);
  passB();
  set(PARAM_FM_PreemphasisTime, 1);
  passB();
  EXPECT_NE(list(PARAM_FM_RDS_PTY), european);
  EXPECT_NE(list(PARAM_FM_RDS_AltFreq1 + 4), afDefault);
  EXPECT_EQ(value(PARAM_FM_RDS_PTY), 7);
  set(PARAM_FM_PreemphasisTime, 0);
  passB();
  EXPECT_EQ(list(PARAM_FM_RDS_PTY), european);
  EXPECT_EQ(list(PARAM_FM_RDS_AltFreq1 + 4), afDefault);
}

// Pass B sends every cell of both grids; pass A shows the encoder's cells.
TEST_F(RdsValueTest, MethodBGrids) {
  set(PARAM_RDS_AFB_SAME_875 + 12, 1);
  services.gridSends = 0;
  passB();
  EXPECT_EQ(services.gridSends, 410);
  EXPECT_TRUE(services.grid[0][12]);
  EXPECT_FALSE(services.grid[1][12]);
  services.grid[1][204] = true;
  services.grid[0][12] = false;
  passA();
  EXPECT_EQ(value(PARAM_RDS_AFB_LOCAL_875 + 204), 1);
  EXPECT_EQ(value(PARAM_RDS_AFB_SAME_875 + 12), 0);
}

// An edited setting of an EON service counts one event of that service on
// the list, which keeps its row in use, whether or not the row was shown;
// a setting changed back to its saved value is no edit.
TEST_F(RdsValueTest, EonServiceEvents) {
  auto& rows = dynamic_cast<PListManager&>(at(PARAM_LISTMANAGER_EON));
  auto inUse = [&rows](int32_t row) {
    return rows.pinnedLayout ? rows.rowShown[row] != 0 : rows.liveValue32() > row;
  };
  ASSERT_FALSE(inUse(3));
  ASSERT_FALSE(inUse(5));
  set(PARAM_UECP_EonPsnTa_S000 + 3, 1);
  auto& pi = dynamic_cast<PInt&>(at(PARAM_UECP_EonPsnPi_S000 + 5));
  int64_t saved = pi.getValue(0);
  set(PARAM_UECP_EonPsnPi_S000 + 5, static_cast<double>(saved + 1));
  set(PARAM_UECP_EonPsnPi_S000 + 5, static_cast<double>(saved));
  passB();
  EXPECT_TRUE(inUse(3));
  EXPECT_FALSE(inUse(5));
  EXPECT_EQ(services.numbers[PARAM_UECP_EonPsnTa_S000 + 3], 1);
}

// The remote inputs' settings go to the inputs; a packet counter shows the
// inputs' count.
TEST_F(RdsValueTest, RemoteInputs) {
  set(PARAM_UECP_Port_1 + 1, 4001);
  set(PARAM_UECP_SFilter0 + 2, 1);
  passB();
  EXPECT_EQ(services.uecp[PARAM_UECP_Port_1 + 1], 4001);
  EXPECT_EQ(services.uecp[PARAM_UECP_SFilter0 + 2], 1);
  services.uecp[NOSAVEPARAM_UECP_COUNT_1] = 77;
  services.uecp[PARAM_UECP_Mode] = 1;
  passA();
  EXPECT_EQ(value(NOSAVEPARAM_UECP_COUNT_1), 77);
  EXPECT_EQ(value(PARAM_UECP_Mode), 1);
}

// The character set is written into the encoder's PS, RadioText and
// channel-3 texts, not sent as a stored setting.
TEST_F(RdsValueTest, CharacterSetGoesToTheTextChannels) {
  set(PARAM_FM_RDS_DecodeLatin, 1);
  passB();
  passB();
  using Pairs = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(services.characterSets, (Pairs{{0, 1}, {1, 1}, {3, 1}}));
  EXPECT_TRUE(services.sent.empty());
  services.numbers[PARAM_FM_RDS_DecodeLatin] = 2;
  passA();
  EXPECT_EQ(value(PARAM_FM_RDS_DecodeLatin), 2);
}

// A group sequence reaches the encoder as its groups; an extended one as
// its lists; a text that is no list of numbers is not taken and the item
// shows the encoder's sequence again.
TEST_F(RdsValueTest, GroupSequences) {
  setText(PARAM_FM_RDS_GS, "0,0,2, 0 4");
  setText(PARAM_FM_RDS_EXGS, "1,0,2;3,14");
  passB();
  EXPECT_EQ(services.groupSequence, (std::vector<int32_t>{0, 0, 2, 0, 4}));
  EXPECT_EQ(services.texts[PARAM_FM_RDS_GS], "0,0,2, 0 4");
  EXPECT_EQ(services.extended.length[1], 2);
  EXPECT_EQ(services.extended.groups[1][1], 2);
  EXPECT_EQ(services.extended.length[3], 1);
  EXPECT_EQ(services.extended.groups[3][0], 14);
  EXPECT_EQ(services.texts[PARAM_FM_RDS_EXGS], "1,0,2;3,14");

  setText(PARAM_FM_RDS_GS, "0A 2A");
  passB();
  EXPECT_EQ(services.groupSequenceSends, 1);
  EXPECT_STREQ(text(PARAM_FM_RDS_GS), "0,0,2, 0 4");
  EXPECT_EQ(services.texts[PARAM_FM_RDS_GS], "0,0,2, 0 4");

  setText(PARAM_FM_RDS_GS, "");
  passB();
  EXPECT_TRUE(services.groupSequence.empty());
  EXPECT_EQ(services.groupSequenceSends, 2);
}

// The EON services exchange their settings: an AF list goes to the
// encoder as AF codes (a malformed one is not taken), the 14B burst switch
// as its own setting beside Send PIN.
TEST_F(RdsValueTest, EonServices) {
  set(PARAM_LISTMANAGER_EON, 2);
  passB();
  services.sent.clear();
  setText(PARAM_UECP_EonPsnAf_S000 + 1, "87.6 99.1");
  setText(PARAM_UECP_EonPsnAf_S000, "99.1 120");
  set(PARAM_PSN_SendBurst14B_S000 + 1, 1);
  set(PARAM_UECP_EonPsnPi_S000 + 8, 0x5678);
  passB();
  EXPECT_EQ(services.eonAf[1], (std::vector<uint8_t>{1, 116}));
  EXPECT_EQ(services.eonAf.count(0), 0u);
  EXPECT_STREQ(text(PARAM_UECP_EonPsnAf_S000), "");
  using Sent = std::vector<std::pair<int32_t, double>>;
  EXPECT_EQ(services.sent,
            (Sent{{PARAM_PSN_SendBurst14B_S000 + 1, 1}, {PARAM_UECP_EonPsnPi_S000 + 8, 0x5678}}));
  services.numbers[PARAM_UECP_EonPsnPty_S000 + 8] = 9;
  passA();
  EXPECT_EQ(value(PARAM_UECP_EonPsnPty_S000 + 8), 9);
}

// Packets counted between two passes are kept: the counter is only
// written from its display when someone else set the display.
TEST_F(RdsValueTest, PacketCounterKeepsItsCount) {
  services.uecp[NOSAVEPARAM_UECP_COUNT_1 + 1] = 77;
  passB();
  EXPECT_EQ(value(NOSAVEPARAM_UECP_COUNT_1 + 1), 77);
  services.uecp[NOSAVEPARAM_UECP_COUNT_1 + 1] = 80;
  passB();
  EXPECT_EQ(services.uecp[NOSAVEPARAM_UECP_COUNT_1 + 1], 80);
  EXPECT_EQ(value(NOSAVEPARAM_UECP_COUNT_1 + 1), 80);
  set(NOSAVEPARAM_UECP_COUNT_1 + 1, 0);
  passB();
  EXPECT_EQ(services.uecp[NOSAVEPARAM_UECP_COUNT_1 + 1], 0);
}

// Without an encoder the settings keep what was loaded into them.
TEST_F(RdsValueTest, NoEncoderLeavesTheSettings) {
  in.passes->valueServices = nullptr;
  set(PARAM_FM_RDS_PI, 0x1234);
  set(PARAM_UECP_Port, 4000);
  set(PARAM_RDS_AFB_SAME_875 + 3, 1);
  passA();
  passB();
  EXPECT_EQ(value(PARAM_FM_RDS_PI), 0x1234);
  EXPECT_EQ(value(PARAM_UECP_Port), 4000);
  EXPECT_EQ(value(PARAM_RDS_AFB_SAME_875 + 3), 1);
}

}  // namespace

}  // namespace quillon
