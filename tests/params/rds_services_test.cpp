// The RDS items of the settings model reach the instance's RDS controller
// and remote inputs through the services, stored and live.

#include <gtest/gtest.h>

#include <cstring>

#include "fm/rds/rds_control.h"
#include "fm/rds/uecp_settings.h"
#include "params/services/device_services.h"
#include "params/tree/param_ids.h"

namespace quillon {
namespace {

// Fixture that gives the services one RDS controller and one UECP settings object, so a test can
// write through the services and read the result straight from the objects. The services hold
// plain pointers to both; since members are destroyed in reverse order, services, declared last,
// goes before what it points to.
struct RdsServices : ::testing::Test {
  RdsControl rds;
  UecpSettings uecp;
  DeviceServices services;
  void SetUp() override {
    services.rdsAnswers.rds = &rds;
    services.rdsAnswers.uecp = &uecp;
  }
};

TEST_F(RdsServices, NumbersReachStoredAndLiveSettings) {
  ValueServices& v = services;
  ASSERT_TRUE(v.hasRdsEncoder());
  // The function pointer reads one field out of an RdsSettings, so the same reader serves both the
  // stored settings and the encoder's snapshot.
  struct Case {
    int32_t id;
    double value;
    double (*stored)(const RdsSettings&);
  };
  // Ids with an offset reach one element of an array: PARAM_FM_RDS_AltFreq1 + 24 lands in af[24],
  // and PARAM_RDS_AFB_LOCAL_875 + 204 in the second row of afBSelected. All values are whole
  // numbers that a double holds exactly, so comparing with EXPECT_EQ is sound.
  const Case cases[] = {
      {PARAM_FM_RDS_PI, 0xBEEF, [](const RdsSettings& s) { return double(s.pi); }},
      {PARAM_FM_RDS_PTY, 12, [](const RdsSettings& s) { return double(s.pty); }},
      {PARAM_FM_RDS_TP, 1, [](const RdsSettings& s) { return double(s.tp); }},
      {PARAM_FM_RDS_Music, 0, [](const RdsSettings& s) { return double(s.music); }},
      {PARAM_FM_RDS_0X0D, 1, [](const RdsSettings& s) { return double(s.rtPadWithSpaces); }},
      {PARAM_FM_RDS_TA_TIMEOUT_VALUE, 45, [](const RdsSettings& s) { return double(s.taTimeout); }},
      {PARAM_FM_RDS_AFAB, 2, [](const RdsSettings& s) { return double(s.afMethod); }},
      {PARAM_FM_RDS_AltFreq1 + 24, 150, [](const RdsSettings& s) { return double(s.af[24]); }},
      {PARAM_RDS_AFB_LOCAL_875 + 204, 1,
       [](const RdsSettings& s) { return double(s.afBSelected[1][204]); }},
      {PARAM_UECP_EonPsnPi_S000 + 8, 0x1234,
       [](const RdsSettings& s) { return double(s.eon[8].pi); }},
      {PARAM_PSN_SendBurst14B_S000 + 3, 1,
       [](const RdsSettings& s) { return double(s.eon[3].burst14B); }},
  };
  for (const Case& c : cases) {
    v.setRdsSetting(c.id, c.value);
    EXPECT_EQ(v.rdsSetting(c.id), c.value) << c.id;
    EXPECT_EQ(c.stored(rds.stored()), c.value) << c.id;
    EXPECT_EQ(c.stored(rds.encoder->snapshot()), c.value) << c.id;
  }
  // Out-of-range values stay out.
  v.setRdsSetting(PARAM_FM_RDS_PTY, 40);
  // The 40 is refused rather than clamped: the 12 written by the table above is still there.
  EXPECT_EQ(rds.getPty(), 12);
}

TEST_F(RdsServices, TextsAndRemoteInputs) {
  ValueServices& v = services;
  v.setRdsSettingText(NOSAVEPARAM_RdsPS, "MORNING\nSHOW");
  EXPECT_STREQ(v.rdsSettingText(NOSAVEPARAM_RdsPS), "MORNING\nSHOW");
  v.setRdsSettingText(PARAM_UECP_EonPsnPs_S000 + 2, "OTHER FM");
  // Eight characters and the terminator, which "OTHER FM" fills exactly.
  char ps[9];
  rds.copyEonPs(2, ps, sizeof ps);
  EXPECT_STREQ(ps, "OTHER FM");
  // A long-PS text is cut at its 32 bytes.
  v.setRdsSettingText(PARAM_RdsLongPS, std::string(40, 'L').c_str());
  EXPECT_EQ(std::strlen(v.rdsSettingText(PARAM_RdsLongPS)), 32u);
  // The bases differ: the port and mode ids count from input 1, so + 2 means inputs[3], while the
  // protection ids count from input 0 and need + 3 for the same input.
  v.setUecpSetting(PARAM_UECP_Port_1 + 2, 7000);
  v.setUecpSetting(PARAM_UECP_Mode_1 + 2, 1);
  v.setUecpSetting(PARAM_UECP_HackProtection_0 + 3, 1);
  v.setUecpSetting(PARAM_UECP_EncoderAddress2, 77);  // six bits
  EXPECT_EQ(uecp.inputs[3].port.load(), 7000);
  EXPECT_EQ(uecp.inputs[3].mode.load(), 1);
  EXPECT_EQ(uecp.inputs[3].textProtection.load(), 1);
  // 77 is 64 + 13, so 13 is what remains of it.
  EXPECT_EQ(uecp.encoderAddress[2].load(), 77 & 0x3F);
  // The test sets the connection flag and the counter itself, as no remote client is involved.
  uecp.inputs[1].connected.store(1);
  uecp.inputs[1].packetCounter.store(42);
  EXPECT_EQ(services.state(PassState::RdsConnected, 1), 1);
  EXPECT_EQ(services.uecpPackets(1), 42);
  EXPECT_EQ(v.uecpSetting(NOSAVEPARAM_UECP_COUNT_1), 42);  // the counter's display
  v.setUecpSetting(NOSAVEPARAM_UECP_COUNT_1, 0);           // its reset
  EXPECT_EQ(uecp.inputs[1].packetCounter.load(), 0);
  // Slow labelling and the programme item number from the state passes.
  services.setState(PassState::RdsSlowLabelling, 7, 0x123);
  // -1 is kept as it is and not masked into a number.
  services.setState(PassState::RdsPin, 0, -1);
  EXPECT_EQ(rds.getSlowLabellingCode(7), 0x123);
  EXPECT_EQ(rds.getPin(), -1);
}

}  // namespace
}  // namespace quillon
