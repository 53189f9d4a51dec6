#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_dehummers.h"
#include "fm/rds/rds_control.h"
#include "fm/rds/rds_encoder.h"
#include "mpx_ip/tessel_config.h"
#include "mpx_ip/tessel_output.h"
#include "mpx_ip/tessel_status.h"
#include "params/instance_model.h"
#include "params/messages/warnings.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/services/button_actions.h"
#include "params/services/device_services.h"
#include "params/tree/param_ids.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

class ButtonActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance = createInstanceModel(nullptr, 0);
    instance.devices->setDehummers(&dehummers);
    instance.actions->stopProgram = [this] { ++stops; };
    instance.actions->openUrl = [this](const char* url) {
      opened.push_back(url);
      return true;
    };
  }
  void TearDown() override {
    instance.devices->tessel = nullptr;
    output.reset();
    instance.devices->rdsAnswers.rds = nullptr;
    destroyInstanceModel(instance);
  }
  Model& model() { return *instance.model; }
  template <typename T>
  T* item(int32_t id) {
    return dynamic_cast<T*>(model().getParam(id));
  }
  // A press of the button as `view` makes it (the view's rights and the
  // item's enable state are the press's business, tested with PButton).
  void press(int32_t id, int32_t view) {
    auto* button = item<PButton>(id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_NE(button->action.function, nullptr) << id;
    button->action.function(button->action.context, view);
  }
  // The answer `code` of question `id`, given in `view`.
  void answer(int32_t id, int32_t code, int32_t view) {
    auto* question = item<PQuestion>(id);
    ASSERT_NE(question, nullptr) << id;
    WarningButton* button = question->findButton(code);
    ASSERT_NE(button, nullptr) << id << " " << code;
    button->press(view);
  }

  // The instance's MPX-over-IP output, made on first use (logging off).
  TesselOutput& tessel() {
    if (!output) {
      output = std::make_unique<TesselOutput>(nullptr, 48000, 4096);
      output->handle.config->logger.enabled = false;
      instance.devices->tessel = output.get();
    }
    return *output;
  }

  InstanceModel instance;
  std::unique_ptr<TesselOutput> output;
  FakeDehummers dehummers;
  int stops = 0;
  std::vector<std::string> opened;
};

// Every action a registration row names is connected: the instance's own
// here, the sound-card, decoder and log-in ones by their owners; only the
// window's two preset-file dialogs are left to the window.
TEST_F(ButtonActionsTest, EveryNamedActionIsConnected) {
  std::set<std::string> unbound;
  int32_t named = 0;
  for (int32_t i = 0; i < model().count(); ++i) {
    Parameter* p = model().at(i);
    if (auto* question = dynamic_cast<PQuestion*>(p)) {
      for (auto& b : question->buttons) {
        if (b->action.empty()) continue;
        ++named;
        if (b->callback == nullptr) unbound.insert(b->action);
      }
    } else if (auto* modal = dynamic_cast<PSelfButton*>(p)) {
      ++named;
      if (modal->modalAction.function == nullptr) unbound.insert(modal->actionName);
    } else if (auto* button = dynamic_cast<PButton*>(p); button && !button->actionName.empty()) {
      ++named;
      if (button->action.function == nullptr) unbound.insert(button->actionName);
    }
  }
  EXPECT_GT(named, 60);
  EXPECT_EQ(unbound, (std::set<std::string>{"importPresetFromFile", "exportPresetToFile"}));
}

// Buttons whose work is a request to another part: each reaches its target,
// and the About box and the web site only from the local window (view 0).
TEST_F(ButtonActionsTest, RequestsReachTheirTargets) {
  int32_t lastReset = 0;
  model().hooks.resetMultibandStates = [&](int32_t reason) { lastReset = reason; };
  press(PARAM_PNR_RESET, 2);
  press(PARAM_PNR_RESET_MIC, 2);
  press(PARAM_PNR_RESET_MIC, 0);
  EXPECT_EQ(dehummers.clears[0], 1);
  EXPECT_EQ(dehummers.clears[1], 2);

  press(PARAM_ALL_RESETMEDIAN, 3);
  EXPECT_EQ(lastReset, -2);  // the reset menu's stages: both multibands, mic, phase EQ, bass

  press(ID_ResizePlugin, 0);
  EXPECT_TRUE(instance.session->reopenWindowRequested.load());

  for (int32_t view : {1, 8, 10}) {
    press(ID_ENUMACTION_ABOUT, view);
    press(NOSAVEPARAM_BUTTON_VISITWEBSITE, view);
  }
  EXPECT_FALSE(instance.session->showAboutRequested.load());
  EXPECT_TRUE(opened.empty());
  press(ID_ENUMACTION_ABOUT, 0);
  press(NOSAVEPARAM_BUTTON_VISITWEBSITE, 0);
  EXPECT_TRUE(instance.session->showAboutRequested.load());
  EXPECT_EQ(opened, (std::vector<std::string>{kMakerWebsite}));
}

// Only plain web addresses reach the desktop's opener.
TEST(ButtonActionsAddress, OnlyHttpAddressesAreOpened) {
  const struct {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://www.example.org/", true},
      {"http://example.org/a?b=c", true},
      {kMakerWebsite, true},
      {"HTTPS://example.org/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///etc", false},
      {"https://a b", false},
      {"https://a\nb", false},
      {"https://a\"b", false},
      {"https://a'$(rm)'", false},
      {"https://a`b`", false},
      {"-https://a", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHttpAddress(c.url), c.opened) << (c.url ? c.url : "null");
}

// The close question: "Yes" and its remembered twin stop the program, "No"
// does not; a browser view needs the administration right.
TEST_F(ButtonActionsTest, CloseAnswersStopTheProgram) {
  answer(PARAM_WARNING_CLOSE, 2, 0);
  EXPECT_EQ(stops, 0);
  answer(PARAM_WARNING_CLOSE, 3, 0);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(instance.session->closeRequested.load());
  answer(PARAM_WARNING_CLOSE, 1, 0);
  EXPECT_EQ(stops, 2);

  model().viewEditMask[4] = 0;
  answer(PARAM_WARNING_CLOSE, 3, 4);
  EXPECT_EQ(stops, 2);
  model().viewEditMask[4] = 1;
  answer(PARAM_WARNING_CLOSE, 3, 4);
  EXPECT_EQ(stops, 3);
}

// The answers that put settings back, given in the view that was asked
// (the questions' showing is the program's, tested through "/update" in
// ButtonActionsProgram): the legacy bass AGC's "Yes" turns its switch off
// in the item and in the processing settings the chain reads, its "No"
// keeps it; the monitoring output's "Understood" puts its stereo treatment
// back to the factory value, as the other outputs' do.
TEST_F(ButtonActionsTest, AnswersPutTheirSettingsBack) {
  struct Case {
    const char* name;
    int32_t question, code, item;
    uint8_t after;
  };
  const Case cases[] = {
      {"legacy bass AGC: No keeps it", PARAM_WARNING_AGCBASS, 2, PARAM_PreCompBass_on, 1},
      {"legacy bass AGC: Yes turns it off", PARAM_WARNING_AGCBASS, 3, PARAM_PreCompBass_on, 0},
      {"monitoring output: understood", PARAM_RESET_LQLLOUTPUT_FORCEDSTEREO, 3,
       ID_LQLLOUTPUT_TREAT_AS_STEREO, 0},
      {"normal output: understood", PARAM_RESET_NORMALOUTPUT_FORCEDSTEREO, 3,
       ID_NORMALOUTPUT_TREAT_AS_STEREO, 0},
  };
  ASSERT_NE(instance.settings, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* on = item<PBool>(c.item);
    ASSERT_NE(on, nullptr);
    ASSERT_EQ(on->getValue(VARIANT_FACTORY), 0);
    on->setWithWarning(0, 1);
    ASSERT_EQ(on->live, 1);
    model().passes.copyValuesToProcessing(model());
    if (c.item == PARAM_PreCompBass_on) {
      ASSERT_EQ(loadSetting(instance.settings->PARAM_PreCompBass_on), 1);
    }
    answer(c.question, c.code, 2);
    EXPECT_EQ(on->live, c.after);
    model().passes.copyValuesToProcessing(model());
    if (c.item == PARAM_PreCompBass_on) {
      EXPECT_EQ(loadSetting(instance.settings->PARAM_PreCompBass_on), c.after);
    }
  }
}

// The stream key of a password: Argon2i 1.3, 4 passes over 32 MiB, 16 bytes
// with the fixed salt, as 32 lower-case hex digits; the same password gives
// the same key, the password item is emptied and the output's status list
// tells the key.
TEST_F(ButtonActionsTest, PasswordGivesTheStreamKey) {
  unsigned char raw[16];
  ASSERT_EQ(sodium_init() < 0, false);
  const char* password = "correct horse";
  ASSERT_EQ(crypto_pwhash(raw, sizeof raw, password, std::strlen(password), kStreamKeySalt, 4,
                          32u << 20, crypto_pwhash_ALG_ARGON2I13),
            0);
  std::string expected;
  for (unsigned char b : raw) {
    const char* digits = "0123456789abcdef";
    expected += digits[b >> 4];
    expected += digits[b & 15];
  }

  TesselConfig& config = *tessel().handle.config;
  auto* key = item<PString>(PARAM_TSLX_Key);
  auto* typed = item<PString>(NOSAVEPARAM_TSLX_Password);
  ASSERT_NE(key, nullptr);
  ASSERT_NE(typed, nullptr);
  for (int run = 0; run < 2; ++run) {
    typed->setText(password);
    press(NOSAVEPARAM_TSLX_Password_Apply, 1);
    EXPECT_EQ(std::string(key->live), expected);
    EXPECT_STREQ(typed->live, "");
  }
  int posted = 0;
  for (const StatusEvent& e : config.statusEvents) {
    if (e.kind.load() != 0) continue;
    ++posted;
    EXPECT_EQ(std::string(e.text), "New authentication key: " + expected +
                                       "\nSet this key on your server and all your clients so "
                                       "that they can authenticate the stream.");
  }
  EXPECT_EQ(posted, 2);
}

// A typed key is taken only when it is one (32 hex digits).
TEST_F(ButtonActionsTest, TypedKeyIsCheckedFirst) {
  tessel();
  auto* key = item<PString>(PARAM_TSLX_Key);
  auto* typed = item<PString>(NOSAVEPARAM_TSLX_Hash);
  ASSERT_TRUE(key != nullptr && typed != nullptr);
  key->setText("");
  const struct {
    const char* typed;
    const char* key;
  } cases[] = {
      {"0123456789abcdef0123456789abcde", ""},
      {"0123456789abcdef0123456789abcdeg", ""},
      {"0123456789ABCDEF0123456789abcdef", "0123456789ABCDEF0123456789abcdef"},
      // The entry holds 32 characters: a longer text is its first 32.
      {"fedcba9876543210fedcba9876543210f", "fedcba9876543210fedcba9876543210"},
  };
  for (const auto& c : cases) {
    typed->setText(c.typed);
    press(NOSAVEPARAM_TSLX_Hash_Apply, 1);
    EXPECT_STREQ(key->live, c.key) << c.typed;
    if (c.key[0] != '\0') {
      EXPECT_STREQ(typed->live, "") << c.typed;
    }
    if (c.key[0] == '\0') {
      EXPECT_STREQ(typed->live, c.typed) << c.typed;
    }
  }
}

// "RESET MEASUREMENTS": both byte counters of the output's statistics go
// to 0 and their time base starts now, so the rates wait for new data.
TEST_F(ButtonActionsTest, TesselMeasurementsStartAgain) {
  TRPSender& sender = tessel().handle.controller->sender;
  sender.streamBytes = 40000;
  sender.outputBytes = 80000;
  sender.measureStart = sender.measureStart.load() - 10'000'000'000LL;
  float average = 0.0f, total = 0.0f;
  ASSERT_TRUE(tessel().getBitRates(&average, &total));
  press(NOSAVEPARAM_TSLX_STATS_RESET, 2);
  EXPECT_EQ(sender.streamBytes.load(), 0);
  EXPECT_EQ(sender.outputBytes.load(), 0);
  EXPECT_FALSE(tessel().getBitRates(&average, &total));
  EXPECT_EQ(average, -1.0f);
}

// The RDS counters of the live encoder go back to 0.
TEST_F(ButtonActionsTest, RdsCountersAreCleared) {
  RdsControl rds;
  instance.devices->rdsAnswers.rds = &rds;
  for (int i = 0; i < 20 * 104; ++i) {
    if (i % 104 == 0) rds.encoder->buildAhead(4);
    rds.encoder->nextBit(0);
  }
  auto total = [&] {
    uint64_t n = 0;
    for (int32_t code = 0; code < 32; ++code) n += rds.encoder->groupCount(code / 2, code % 2);
    return n;
  };
  ASSERT_GT(total(), 0u);
  press(PARAM_RDS_RESET_COUNTERS, 2);
  EXPECT_EQ(total(), 0u);
}

// The GPS page follows the encoder's GPS status on every model update.
TEST_F(ButtonActionsTest, GpsStatusFollowsTheEncoder) {
  TesselStatus& status = *tessel().handle.config->status;
  GpsStatusRecord record;
  record.active = 1;
  record.state = 1;
  record.stampCode = 12 * 3600 + 34 * 60 + 56;
  record.latestSecond = record.stampCode + 1;
  record.meanOffset = 0.0125f;
  record.rate = 192000.5f;
  status.publishGpsStatus(record);
  model().updateModel(instance.session, 0);
  EXPECT_EQ(model().gpsLock, 1);
  EXPECT_EQ(model().gpsNmeaData, 1);
  EXPECT_STREQ(model().gpsNmeaText, "12:34:56");
  EXPECT_EQ(item<PBool>(NOSAVEPARAM_has_gps_lock)->live, 1);
  EXPECT_EQ(item<PBool>(NOSAVEPARAM_has_nmea_timestamps)->live, 1);
  EXPECT_STREQ(item<PString>(NOSAVEPARAM_has_nmea_timestamps_timestamp)->live, "12:34:56");
  EXPECT_STREQ(item<PString>(NOSAVEPARAM_has_gps_encoderOffset)->live, "0.013 seconds");

  // Lost pulse: the time is marked, the lock light goes out.
  record.state = 2;
  record.latestSecond = record.stampCode + 5;
  status.publishGpsStatus(record);
  model().updateModel(instance.session, 3);
  EXPECT_EQ(item<PBool>(NOSAVEPARAM_has_gps_lock)->live, 0);
  EXPECT_STREQ(item<PString>(NOSAVEPARAM_has_nmea_timestamps_timestamp)->live,
               "12:34:56 (not matched to pulse)");
}

}  // namespace

}  // namespace quillon
