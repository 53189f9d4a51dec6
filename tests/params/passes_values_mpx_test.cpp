/*
 * Checks the stream items in two ways: two value hooks are called directly on text items built by
 * the test, and whole passes are run over the items of the model. The fake services record the
 * keys handed out and supply the bit rates. In the pass tests, pass A starts from the settings
 * record or the Model's own fields and pass B from values set on the items, and the offers and
 * texts are read afterwards.
 */
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "params/model/choice_item.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "params/tree/pass_hooks.h"
#include "params/tree/tree_rows.h"
#include "passes_values_fixture.h"

namespace quillon {

namespace {

TEST(FecHint, Cases) {
  const struct {
    float delay;
    const char* seconds;
  } cases[] = {{1, "0.1"}, {100, "1.2"}, {200, "2.2"}, {1000, "10.7"}};
  for (const auto& c : cases) {
    // The longest text here, for 1000, takes 55 + 4 + 8 = 67 characters and a terminator, so 96
    // bytes hold it whole.
    char text[96];
    formatFecHint(c.delay, text, sizeof text);
    EXPECT_EQ(std::string(text),
              std::string("Minimum required decoder latency for error correction: ") + c.seconds +
                  " seconds");
  }
}

// Its items are not those of the model: the caller owns them, and a hook sees one only when it is
// passed in.
class MpxHookTest : public ValuePassTest {
 protected:
  std::unique_ptr<PString> text(int32_t id) {
    return std::make_unique<PString>(nullptr, 8, 8, id, 95, "", "Key", nullptr, nullptr, "Text",
                                     "%s");
  }
};

// The key reaches the output once per change, and only the output.
TEST_F(MpxHookTest, ChangedKeyIsHandedOverOnce) {
  // One item serves all cases, because a key counts as changed only against the one handed over
  // before; the order of the cases matters.
  auto key = text(PARAM_TSLX_Key);
  const struct {
    const char* text;
    // An empty list means no call at all, while a list with one empty string means that the
    // cleared key was handed on.
    std::vector<std::string> handed;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", {"0123456789abcdef0123456789abcdef"}},
      {"0123456789abcdef0123456789abcdef", {}},
      // Only the first 32 characters make the key.
      {"0123456789abcdef0123456789abcdefXYZ", {}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    fake.keys.clear();
    key->setText(c.text);
    valueHook_mpxKey(*in.passes, *key);
    EXPECT_EQ(fake.keys, c.handed) << c.text;
  }
}

TEST_F(MpxHookTest, BitRateTexts) {
  auto average = text(NOSAVEPARAM_TSLX_STATS_AVG_BITRATE);
  auto total = text(NOSAVEPARAM_TSLX_STATS_TTL_BITRATE);
  valueHook_mpxBitRate(*in.passes, *average);
  EXPECT_STREQ(average->live, "Waiting for sufficient data");
  fake.ratesKnown = true;
  fake.rates[0] = 191499.0f;
  fake.rates[1] = 384500.0f;
  valueHook_mpxBitRate(*in.passes, *average);
  // The two items differ only in their id, so the id decides which of the two rates the hook
  // shows.
  valueHook_mpxBitRate(*in.passes, *total);
  EXPECT_STREQ(average->live, "191 kbit/s");
  // 384500 is exactly 384.5 kbit/s and must round up; rounding halves to even would show 384.
  EXPECT_STREQ(total->live, "385 kbit/s");
}

// Each destination hands its interface to the transport by name.
TEST_F(ValuePassTest, DestinationInterfaceNames) {
  ChoiceItem options[] = {
      {0, "Automatic", "Automatic"}, {1, "ETH 4", "ETH 4"}, {2, "eth1", "eth1"}};
  ChoiceList list(options, 3);
  for (int32_t row : {0, 99}) item<PEnum>(PARAM_TSLX_Interface_0 + row)->setOptionList(&list);
  const struct {
    int32_t row, choice;
    const char* name;
  } cases[] = {
      {0, 2, "eth1"},
      {0, 0, ""},
      {99, 1, "ETH 4"},  // written as shown outside the VRN hardware
      {99, 7, ""},       // not an option
  };
  for (const auto& c : cases) {
    // The old text makes the empty results meaningful: the pass has to clear the name, not merely
    // leave it unset.
    std::strcpy(in.settings->tesselInterfaceName[c.row], "stale");
    (c.row == 0 ? in.settings->PARAM_TSLX_Interface_0 : in.settings->PARAM_TSLX_Interface_99) =
        c.choice;
    passA();
    EXPECT_STREQ(in.settings->tesselInterfaceName[c.row], c.name) << c.row << " " << c.choice;
  }
  item<PEnum>(PARAM_TSLX_Interface_0)->setValue(2);
  passB();
  EXPECT_STREQ(in.settings->tesselInterfaceName[0], "eth1");
  // The list lives on this function's stack while the items belong to the model, so they must let
  // go of it before the test returns.
  for (int32_t row : {0, 99}) item<PEnum>(PARAM_TSLX_Interface_0 + row)->setOptionList(nullptr);
}

}  // namespace

namespace {

// Bit-rate options by version (modulo 1000) and Plus mode, in both passes.
TEST_F(ValuePassTest, EncoderOffersTheBitRatesOfItsVersion) {
  const struct {
    // Plus mode outranks the version: 3 and 4 with Plus both get the V4PLUS rates, while 1004
    // without Plus counts as 4 and gets V1. The partial reset interval is offered for 4 in either
    // mode, but not for 0 or 3.
    int32_t version;
    bool plus, v0, v1, v4plus, partial;
  } cases[] = {
      {0, false, true, false, false, false},
      {1004, false, false, true, false, true},
      {3, true, false, false, true, false},
      {4, true, false, false, true, true},
  };
  for (bool reverse : {false, true}) {
    for (const auto& c : cases) {
      item<PEnum>(PARAM_TSLX_Version)->setValue(c.version);
      item<PBool>(PARAM_TSLX_PlusEnabled)->setValue(c.plus ? 1 : 0);
      passB();
      if (reverse) passA();
      Model& m = *in.model;
      EXPECT_EQ(m.getParam(PARAM_TSLX_Bitrate_V0)->available, c.v0) << c.version;
      EXPECT_EQ(m.getParam(PARAM_TSLX_Bitrate_V1)->available, c.v1) << c.version;
      EXPECT_EQ(m.getParam(PARAM_TSLX_Bitrate_V4PLUS)->available, c.v4plus) << c.version;
      EXPECT_EQ(m.getParam(PARAM_TSLX_VariableBitrate)->available, c.plus) << c.version;
      EXPECT_EQ(m.getParam(PARAM_TSLX_ResetPartialInterval)->available, c.partial) << c.version;
    }
  }
}

TEST_F(ValuePassTest, MissingKeyNoticeAndTimeStampingSources) {
  const struct {
    bool protect;
    const char* key;
    bool notice;
  } keys[] = {{true, "", true}, {true, "0123", false}, {false, "", false}};
  for (const auto& c : keys) {
    item<PBool>(PARAM_TSLX_PasswordProtectStream)->setValue(c.protect ? 1 : 0);
    item<PString>(PARAM_TSLX_Key)->setText(c.key);
    passB();
    EXPECT_EQ(in.model->getParam(NOSAVEPARAM_TSLX_NOHASH)->available, c.notice) << c.key;
  }
  // -1 offers the device name and the baud rate, -2 only the clock offset, and 0 the baud rate
  // alone.
  for (int32_t device : {-1, -2, 0}) {
    item<PEnum>(PARAM_TSLX_GpsNmeaDeviceSelection)->setValue(device);
    passB();
    passA();
    EXPECT_EQ(in.model->getParam(PARAM_TSLX_GpsNmeaDeviceName)->available, device == -1);
    EXPECT_EQ(in.model->getParam(PARAM_TSLX_GpsSystemClockOffset)->available, device == -2);
    EXPECT_EQ(in.model->getParam(PARAM_TSLX_GpsNmeaDeviceBaudrate)->available, device != -2);
  }
}

// Pass A shows the GPS status the Model keeps; pass B takes the flags and
// only the texts changed on the items back.
TEST_F(ValuePassTest, GpsStatusFollowsTheModel) {
  Model& m = *in.model;
  m.gpsLock = 1;
  std::snprintf(m.gpsNmeaText, sizeof m.gpsNmeaText, "%s", "$GPRMC,120000");
  std::snprintf(m.gpsOffsetText, sizeof m.gpsOffsetText, "%s", "0.125 seconds");
  passA();
  EXPECT_EQ(item<PBool>(NOSAVEPARAM_has_gps_lock)->live, 1);
  EXPECT_EQ(item<PBool>(NOSAVEPARAM_has_nmea_timestamps)->live, 0);
  EXPECT_STREQ(item<PString>(NOSAVEPARAM_has_nmea_timestamps_timestamp)->live, "$GPRMC,120000");
  EXPECT_STREQ(item<PString>(NOSAVEPARAM_has_gps_encoderOffset)->live, "0.125 seconds");
  // Showing a text must not mark it as changed, or the next pass B would carry it back over
  // whatever the Model holds by then.
  EXPECT_FALSE(item<PString>(NOSAVEPARAM_has_gps_encoderOffset)->textChanged);

  item<PBool>(NOSAVEPARAM_has_gps_lock)->setValue(0);
  item<PBool>(NOSAVEPARAM_has_nmea_timestamps)->setValue(1);
  item<PString>(NOSAVEPARAM_gpsStatus_stamperSampleRate)->setText("1920.0 samples");
  // The item still shows 0.125 seconds from pass A, so an unconditional copy in pass B would undo
  // this newer text.
  std::snprintf(m.gpsOffsetText, sizeof m.gpsOffsetText, "%s", "0.250 seconds");
  passB();
  EXPECT_EQ(m.gpsLock, 0);
  EXPECT_EQ(m.gpsNmeaData, 1);
  EXPECT_STREQ(m.gpsSamplesText, "1920.0 samples");
  // An item whose text did not change leaves the Model's text alone.
  EXPECT_STREQ(m.gpsOffsetText, "0.250 seconds");
}

}  // namespace

}  // namespace quillon
