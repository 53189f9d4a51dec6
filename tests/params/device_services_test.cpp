#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio_io/device_links.h"
#include "mpx_ip/tessel_output.h"
#include "params/displays/meters.h"
#include "params/displays/status.h"
#include "params/instance_model.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/pass_driver.h"
#include "params/services/device_services.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"

namespace quillon {

namespace {

// A device layer that records what it is handed and reports what a test
// sets.
class FakeDevices : public DeviceLayer {
 public:
  bool heldValue(int32_t id, double& value) override {
    auto it = held.find(id);
    if (it == held.end()) return false;
    value = it->second;
    return true;
  }
  bool applyValue(int32_t id, double value) override {
    applied.emplace_back(id, value);
    return ready;
  }
  bool applyText(int32_t id, const char* text) override {
    appliedTexts[id] = text;
    return ready;
  }
  bool applyChannelOverrides(int32_t target, const int32_t* table) override {
    overrideTargets.push_back(target);
    lastTable.assign(table, table + 64);
    return ready;
  }
  void setFfmpegPairing(bool paired) override { pairing = paired; }
  void setDiversityAdvance(float seconds) override { advance = seconds; }
  DeviceReport report(int32_t target) override { return reports[target]; }
  bool nowPlaying(int32_t input, char* out, size_t size) override {
    if (input != 1) return false;
    std::snprintf(out, size, "%s", "Artist - Title");
    return true;
  }
  bool hostApiInUse(int32_t type) override { return type == hostApi; }
  bool flag(IoFlag which) override { return which == IoFlag::ScaPermission && sca; }
  int32_t pluginHostRate() override { return 44100; }
  bool statusTexts(int32_t slot, const char* texts[3]) override {
    if (slot != slotWithRecord) return false;
    for (int32_t k = 0; k < 3; ++k) texts[k] = status[k];
    return true;
  }
  bool resamplerStatus(int32_t target, uint8_t* record) override {
    if (target != kIoInput1) return false;
    std::memset(record, 0, kResamplerRecordSize);
    const float ratio = 1.0001f;
    std::memcpy(record + 4 * 3, &ratio, 4);  // shown first
    record[52] = 2;
    return true;
  }
  void restartSoundCards() override { ++restarts; }
  CommonBase* processingInstance() override { return instance; }

  bool ready = true;  // the device layer's records exist
  std::map<int32_t, double> held;
  std::vector<std::pair<int32_t, double>> applied;
  std::map<int32_t, std::string> appliedTexts;
  std::vector<int32_t> overrideTargets;
  std::vector<int32_t> lastTable;
  bool pairing = false;
  float advance = 1.0f;
  DeviceReport reports[kIoTargetCount];
  int32_t hostApi = -1;
  bool sca = false;
  int32_t slotWithRecord = -1;
  const char* status[3] = {"", "", ""};
  int32_t restarts = 0;
  CommonBase* instance = nullptr;
};

int32_t countApplied(const FakeDevices& d, int32_t id) {
  int32_t n = 0;
  for (const auto& a : d.applied) n += a.first == id ? 1 : 0;
  return n;
}

// The services object on its own, over the fake.
class DeviceServicesAlone : public ::testing::Test {
 protected:
  FakeDevices devices;
  DeviceServices services{devices};
};

// A setting goes to the device layer when it changes, not on every pass;
// the services hold it for pass A until the device layer holds its own.
TEST_F(DeviceServicesAlone, HandsChangedSettingsOverAndGivesThemBack) {
  ValueServices& v = services;
  double value = 0;
  EXPECT_FALSE(v.ioValue(PARAM_NORMALOUTPUT_Volume, value));
  v.setIoValue(PARAM_NORMALOUTPUT_Volume, 0.5);
  v.setIoValue(PARAM_NORMALOUTPUT_Volume, 0.5);
  v.setIoValue(PARAM_NORMALOUTPUT_Volume, 0.25);
  EXPECT_EQ(countApplied(devices, PARAM_NORMALOUTPUT_Volume), 2);
  ASSERT_TRUE(v.ioValue(PARAM_NORMALOUTPUT_Volume, value));
  EXPECT_EQ(value, 0.25);
  devices.held[PARAM_NORMALOUTPUT_Volume] = 0.75;
  ASSERT_TRUE(v.ioValue(PARAM_NORMALOUTPUT_Volume, value));
  EXPECT_EQ(value, 0.75);

  // A device layer without its records yet gets the setting again with the
  // next pass until it takes it.
  devices.ready = false;
  v.setIoValue(PARAM_DSO_Volume, 0.5);
  v.setIoValue(PARAM_DSO_Volume, 0.5);
  devices.ready = true;
  v.setIoValue(PARAM_DSO_Volume, 0.5);
  v.setIoValue(PARAM_DSO_Volume, 0.5);
  EXPECT_EQ(countApplied(devices, PARAM_DSO_Volume), 3);

  EXPECT_EQ(v.ioText(PARAM_INPUT1_URL), nullptr);
  v.setIoText(PARAM_INPUT1_URL, "http://radio.example/stream");
  EXPECT_STREQ(v.ioText(PARAM_INPUT1_URL), "http://radio.example/stream");
  EXPECT_EQ(devices.appliedTexts[PARAM_INPUT1_URL], "http://radio.example/stream");

  int32_t table[64];
  for (int32_t c = 0; c < 64; ++c) table[c] = c % 2 == 0 ? c / 2 : -1;
  EXPECT_FALSE(v.channelOverrides(kIoHdOutput, table));
  v.setChannelOverrides(kIoHdOutput, table);
  v.setChannelOverrides(kIoHdOutput, table);
  EXPECT_EQ(devices.overrideTargets, std::vector<int32_t>{kIoHdOutput});
  int32_t back[64] = {};
  ASSERT_TRUE(v.channelOverrides(kIoHdOutput, back));
  EXPECT_EQ(std::memcmp(back, table, sizeof table), 0);
}

// The link row and the host-API safety buffers are process-wide: they go
// to the device layer's tables, by host-API type, whatever the instance.
TEST_F(DeviceServicesAlone, SoundLayerSettingsGoToTheProcessWideTables) {
  ValueServices& v = services;
  const struct {
    int32_t useId, percentId, type;
  } apis[] = {
      {PARAM_PORTAUDIO_INTERNAL_LATENCY_DS_USE, PARAM_PORTAUDIO_INTERNAL_LATENCY_DS, 1},
      {PARAM_PORTAUDIO_INTERNAL_LATENCY_MME_USE, PARAM_PORTAUDIO_INTERNAL_LATENCY_MME, 2},
      {PARAM_PORTAUDIO_INTERNAL_LATENCY_KS_USE, PARAM_PORTAUDIO_INTERNAL_LATENCY_KS, 11},
      {PARAM_PORTAUDIO_INTERNAL_LATENCY_WASAPI_USE, PARAM_PORTAUDIO_INTERNAL_LATENCY_WASAPI, 13}};
  for (const auto& a : apis) {
    v.setIoValue(a.useId, 1);
    v.setIoValue(a.percentId, 12.5 + a.type);
    EXPECT_EQ(hostApiBufferOverrides[a.type].enabled.load(), 1) << a.type;
    EXPECT_FLOAT_EQ(hostApiBufferOverrides[a.type].percent.load(), 12.5f + a.type);
    EXPECT_EQ(services.soundLayerValue(a.percentId), 12.5 + a.type);
    v.setIoValue(a.useId, 0);
    EXPECT_EQ(hostApiBufferOverrides[a.type].enabled.load(), 0) << a.type;
  }
  v.setIoValue(PARAM_LinkSC_ListManager, 1);
  v.setIoValue(PARAM_LinkSC_Input1, 4);
  v.setIoValue(PARAM_LinkSC_Output1, 5);
  EXPECT_EQ(deviceLinkTable.rows.load(), 1);
  EXPECT_EQ(deviceLinkTable.linkedInput.load(), 4);
  EXPECT_EQ(deviceLinkTable.linkedOutput.load(), 5);
  double value = 0;
  ASSERT_TRUE(v.ioValue(PARAM_LinkSC_Input1, value));
  EXPECT_EQ(value, 4);
  EXPECT_TRUE(devices.applied.empty());
}

// An output or second input is active only while it is switched on and its
// device runs; the selections are the settings handed over.
TEST_F(DeviceServicesAlone, ActiveNeedsTheSwitchAndARunningDevice) {
  PassServices& p = services;
  ValueServices& v = services;
  const struct {
    int32_t enableId, target;
    PassState status, active;
  } cases[] = {{PARAM_INPUT2_Enabled, kIoInput2, PassState::Input2Status, PassState::Input2Active},
               {PARAM_NORMALOUTPUT_Enabled, kIoHdOutput, PassState::HdStatus, PassState::HdActive},
               {PARAM_DSO_Enabled, kIoFmOutput, PassState::FmStatus, PassState::FmActive},
               {PARAM_LQLL_Enabled, kIoLqllOutput, PassState::LqllStatus, PassState::LqllActive}};
  for (const auto& c : cases) {
    v.setIoValue(c.enableId, 1);
    EXPECT_EQ(p.state(c.active, 0), 0) << c.enableId;
    devices.reports[c.target].running = true;
    EXPECT_EQ(p.state(c.status, 0), 1) << c.enableId;
    EXPECT_EQ(p.state(c.active, 0), 1) << c.enableId;
    v.setIoValue(c.enableId, 0);
    EXPECT_EQ(p.state(c.active, 0), 0) << c.enableId;
    EXPECT_EQ(p.state(c.status, 0), 1) << c.enableId;
  }
  EXPECT_TRUE(services.ioInputOffered(1));
  EXPECT_FALSE(services.ioInputActive(1));
  EXPECT_TRUE(services.ioInputActive(0) == devices.reports[kIoInput1].running);

  v.setIoValue(NOSAVEPARAM_INPUT1_Device, -800000);
  EXPECT_EQ(p.state(PassState::Input1Selection, 0), -800000);
  devices.reports[kIoHdOutput].channels = 8;
  devices.reports[kIoHdOutput].followCapable = true;
  EXPECT_EQ(p.state(PassState::HdChannels, 0), 8);
  EXPECT_EQ(p.state(PassState::HdFollow, 0), 1);
  devices.reports[kIoInput1].nowPlaying = true;
  EXPECT_EQ(p.state(PassState::Input1NowPlaying, 0), 1);
}

// The host APIs in use by type, the SCA permission, and the rate the value
// pass works out, kept for the next pass.
TEST_F(DeviceServicesAlone, AnswersTheInstanceState) {
  PassServices& p = services;
  const struct {
    PassState state;
    int32_t type;
  } apis[] = {{PassState::MmeInUse, 2},
              {PassState::DsInUse, 1},
              {PassState::WasapiInUse, 13},
              {PassState::KsInUse, 11}};
  for (const auto& a : apis) {
    devices.hostApi = a.type;
    for (const auto& other : apis)
      EXPECT_EQ(p.state(other.state, 0), other.type == a.type ? 1 : 0) << a.type;
  }
  EXPECT_EQ(p.state(PassState::ScaPermission, 0), 0);
  devices.sca = true;
  EXPECT_EQ(p.state(PassState::ScaPermission, 0), 1);

  p.setState(PassState::ShownRate, 0, 96000);
  p.setState(PassState::RateByHost, 0, 1);
  EXPECT_EQ(p.state(PassState::ShownRate, 0), 96000);
  EXPECT_EQ(p.state(PassState::RateByHost, 0), 1);
  EXPECT_EQ(p.state(PassState::RateByAes67, 0), 0);
  // Names that are not the device layer's keep their neutral answer.
  EXPECT_EQ(p.state(PassState::RdsConnected, 0), 0);
}

// The buffer displays: an input shows no latency and no rate; an output its
// own. The plug-in host forces its rate only while input 1 selects it.
TEST_F(DeviceServicesAlone, FiguresOfTheDevices) {
  ValueServices& v = services;
  devices.reports[kIoInput1] =
      DeviceReport{true, 2, false, false, false, 1, 256, 3, 700, 48000, 512};
  devices.reports[kIoHdOutput] =
      DeviceReport{true, 2, false, false, false, 2, 512, 4, 700, 48000, 0};
  ValueServices::DeviceFigures in = v.deviceFigures(PARAM_InputGranularity_1);
  EXPECT_EQ(in.blockSize, 256);
  EXPECT_EQ(in.bufferCount, 3);
  EXPECT_EQ(in.thirdCount, -1);
  EXPECT_EQ(in.sampleRate, 48000);
  EXPECT_EQ(in.actualBlockSize, 512);
  ValueServices::DeviceFigures out = v.deviceFigures(PARAM_AsioBufferInfoNormal);
  EXPECT_EQ(out.thirdCount, 700);
  EXPECT_EQ(out.sampleRate, 48000);
  TreeServices::IoBuffers b = services.ioBuffers(TREE_IO_hdOutput);
  EXPECT_EQ(b.block, 512);
  EXPECT_EQ(b.buffers, 4);
  EXPECT_EQ(services.hdBlockMultiplier(), 2);
  EXPECT_EQ(services.ioBlockMultiplier(0), 1);

  EXPECT_STREQ(v.nowPlaying(1), "Artist - Title");
  EXPECT_STREQ(v.nowPlaying(2), "");

  EXPECT_EQ(services.hostForcedSampleRate(), 0);
  v.setIoValue(NOSAVEPARAM_INPUT1_Device, -700000);
  EXPECT_EQ(services.hostForcedSampleRate(), 44100);
  EXPECT_EQ(v.pluginHostRate(), 44100);
}

// A meter shows the first status text that is not empty, cut to 127
// bytes; a slot without a device record gives none, and slot 13 names no
// device.
TEST_F(DeviceServicesAlone, DeviceStatusTexts) {
  const std::string longText(200, 'x');
  const struct {
    const char* texts[3];
    std::string shown;
  } cases[] = {{{"Device running", "Error", "Buffer"}, "Device running"},
               {{"", "Could not open device", "Buffer"}, "Could not open device"},
               {{"", "", "Selected buffersize too low!"}, "Selected buffersize too low!"},
               {{"", "", ""}, ""},
               {{longText.c_str(), "", ""}, std::string(127, 'x')}};
  devices.slotWithRecord = 4;
  for (const auto& c : cases) {
    for (int32_t k = 0; k < 3; ++k) devices.status[k] = c.texts[k];
    char text[256] = "stale";
    ASSERT_TRUE(services.deviceStatus(4, text, sizeof text));
    EXPECT_EQ(std::string(text), c.shown);
  }
  char text[256] = "stale";
  EXPECT_FALSE(services.deviceStatus(3, text, sizeof text));
  devices.slotWithRecord = 13;
  EXPECT_FALSE(services.deviceStatus(13, text, sizeof text));
  EXPECT_STREQ(text, "stale");
}

// The whole instance: the model reaches its device layer through the
// registration, the passes and the items.
class DeviceServicesWired : public ::testing::Test {
 protected:
  void SetUp() override { instance = createInstanceModel(nullptr, 0, nullptr, &devices); }
  void TearDown() override { destroyInstanceModel(instance); }
  Model& model() { return *instance.model; }

  FakeDevices devices;
  InstanceModel instance;
};

// A device selection set through the model reaches the device layer with
// pass B; a value the device layer holds comes back to the item with
// pass A.
TEST_F(DeviceServicesWired, SettingsFlowBothWays) {
  ASSERT_NE(instance.devices, nullptr);
  EXPECT_EQ(instance.passes->valueServices, static_cast<ValueServices*>(instance.devices));
  auto* device = dynamic_cast<PEnum*>(model().getParam(NOSAVEPARAM_INPUT1_Device));
  ASSERT_NE(device, nullptr);
  device->setValue(-800000);
  model().passes.copyValuesToProcessing(model());
  ASSERT_GE(countApplied(devices, NOSAVEPARAM_INPUT1_Device), 1);
  double last = 0;
  for (const auto& a : devices.applied)
    if (a.first == NOSAVEPARAM_INPUT1_Device) last = a.second;
  EXPECT_EQ(last, -800000);

  auto* url = dynamic_cast<TextParameter*>(model().getParam(PARAM_INPUT1_URL));
  ASSERT_NE(url, nullptr);
  url->setValue(const_cast<char*>("/tmp/in.wav"));
  model().passes.copyValuesToProcessing(model());
  EXPECT_EQ(devices.appliedTexts[PARAM_INPUT1_URL], "/tmp/in.wav");

  devices.held[NOSAVEPARAM_NORMALOUTPUT_Device] = -800000;
  model().passes.copyValuesFromProcessing(model());
  auto* output = dynamic_cast<PEnum*>(model().getParam(NOSAVEPARAM_NORMALOUTPUT_Device));
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->live, -800000);
}

// The states the signal and menu rules read: the composite's high rate
// while the FM output runs (its switch on, its device running), and the FM
// or the AM signal on it while that generation is switched on as well.
TEST_F(DeviceServicesWired, TransmitterOutputStatesFollowTheOutputAndTheSwitches) {
  PassServices& p = *instance.devices;
  ValueServices& v = *instance.devices;
  auto* fm = dynamic_cast<PBool*>(model().getParam(PARAM_FM_Enabled));
  auto* am = dynamic_cast<PBool*>(model().getParam(PARAM_AM_Enabled));
  ASSERT_NE(fm, nullptr);
  ASSERT_NE(am, nullptr);
  const struct {
    bool outputOn, running, fmOn, amOn;
    int highRate, fmActive, amActive;
  } cases[] = {
      {false, false, false, false, 0, 0, 0}, {true, false, true, false, 0, 0, 0},
      {false, true, true, false, 0, 0, 0},   {true, true, false, false, 1, 0, 0},
      {true, true, true, false, 1, 1, 0},    {true, true, false, true, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outputOn << c.running << c.fmOn << c.amOn);
    v.setIoValue(PARAM_DSO_Enabled, c.outputOn ? 1 : 0);
    devices.reports[kIoFmOutput].running = c.running;
    fm->setValue(c.fmOn ? 1 : 0);
    am->setValue(c.amOn ? 1 : 0);
    EXPECT_EQ(p.state(PassState::HighRate, 0), c.highRate);
    EXPECT_EQ(p.state(PassState::FmOutputActive, 0), c.fmActive);
    EXPECT_EQ(p.state(PassState::AmOutputActive, 0), c.amActive);
  }
}

// The availability states the MPX-over-IP, FM output and meter pages read:
// key protection and RIST come with the MPX-over-IP encoder; the buttons
// that apply a new password or hash wait for one to be typed; the high-tilt
// items for the first value pass; the calibration for the FM path's test
// object; the output meter is fast while the inputs run at the processing
// rate.
TEST_F(DeviceServicesWired, AvailabilityStatesFollowTheProgram) {
  DeviceServices& d = *instance.devices;
  PassServices& p = d;
  auto* password = dynamic_cast<TextParameter*>(model().getParam(NOSAVEPARAM_TSLX_Password));
  auto* hash = dynamic_cast<TextParameter*>(model().getParam(NOSAVEPARAM_TSLX_Hash));
  ASSERT_NE(password, nullptr);
  ASSERT_NE(hash, nullptr);
  TesselOutput encoder(nullptr, 48000, 4096);
  const struct {
    bool encoder;
    const char *password, *hash;
    int protection, rist, passwordSet, hashSet;
  } cases[] = {
      {false, "", "", 0, 0, 0, 0},
      {true, "", "", 1, 1, 0, 0},
      {true, "secret", "", 1, 1, 1, 0},
      {false, "", "00112233445566778899aabbccddeeff", 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.encoder << " '" << c.password << "' '" << c.hash << "'");
    d.tessel = c.encoder ? &encoder : nullptr;
    password->setValue(const_cast<char*>(c.password));
    hash->setValue(const_cast<char*>(c.hash));
    EXPECT_EQ(p.state(PassState::KeyProtectionAvailable, 0), c.protection);
    EXPECT_EQ(p.state(PassState::RistAvailable, 0), c.rist);
    EXPECT_EQ(p.state(PassState::NewPasswordSet, 0), c.passwordSet);
    EXPECT_EQ(p.state(PassState::NewHashSet, 0), c.hashSet);
  }
  d.tessel = nullptr;

  // The model's start ran its first value pass; a fresh services object
  // has seen none until one ends.
  EXPECT_EQ(p.state(PassState::HighTiltAvailable, 0), 1);
  DeviceServices fresh(devices, &model());
  EXPECT_EQ(fresh.state(PassState::HighTiltAvailable, 0), 0);
  EXPECT_FALSE(fresh.valuesCopied());
  fresh.setState(PassState::HighTiltAvailable, 0, 1);
  EXPECT_EQ(fresh.state(PassState::HighTiltAvailable, 0), 1);
  EXPECT_TRUE(fresh.valuesCopied());

  EXPECT_EQ(p.state(PassState::FastMeter, 0), 0);  // no processing instance
  EXPECT_EQ(p.state(PassState::CalibrationAvailable, 0), 0);
  CommonBase processing("/tmp", "/tmp/ql-device-services-test/");
  devices.instance = &processing;
  for (int32_t factor : {1, 2, 4}) {
    processing.ioFactor = factor;
    EXPECT_EQ(p.state(PassState::FastMeter, 0), factor == 1 ? 1 : 0) << factor;
  }
  // A path without its transmitter test object cannot calibrate.
  EXPECT_EQ(p.state(PassState::CalibrationAvailable, 0), 0);
  devices.instance = nullptr;
}

// "Restart sound cards" asks the device layer for the restart; the meters
// with a device slot show the device's status text.
TEST_F(DeviceServicesWired, RestartButtonAndMetersReachTheDevices) {
  auto* restart = dynamic_cast<PButton*>(model().getParam(PARAM_SOUND_CARDS_RESTART));
  ASSERT_NE(restart, nullptr);
  restart->press(-1);
  EXPECT_EQ(devices.restarts, 1);

  int32_t bound = 0;
  for (int32_t i = 0; i < model().count(); ++i) {
    auto* meter = dynamic_cast<PDisplayOne*>(model().at(i));
    if (meter == nullptr) continue;
    ASSERT_TRUE(static_cast<bool>(meter->deviceStatus));
    ++bound;
  }
  EXPECT_GT(bound, 0);
}

// The window's size items and its reopen button are for a window made
// inside a parent window; the program's own window stands free, so they
// stay unavailable with the window there as before it is made.
TEST_F(DeviceServicesWired, NoParentWindowWithTheProgramsOwnWindow) {
  TreeServices& services = *instance.devices;
  EXPECT_FALSE(services.hasParentWindow());
  int window = 0;
  instance.session->mainWindow = &window;
  EXPECT_FALSE(services.hasParentWindow()) << "a free-standing window is no parent window";
  instance.session->mainWindow = nullptr;
  for (int32_t id : {PARAM_MainWindowPos_WIDTH, PARAM_MainWindowPos_HEIGHT, ID_ResizePlugin}) {
    const Parameter* p = model().getParam(id);
    ASSERT_NE(p, nullptr) << id;
    EXPECT_FALSE(p->available) << id;
  }
}

// The converter read-outs take the tracker's status record with the
// model's display refresh.
TEST_F(DeviceServicesWired, ResamplerReadoutFollowsTheTracker) {
  auto* readout = dynamic_cast<PResampleStatus*>(model().getParam(PARAM_resample_view));
  ASSERT_NE(readout, nullptr);
  ASSERT_TRUE(static_cast<bool>(model().hooks.refreshViewDisplays));
  model().hooks.refreshViewDisplays(0);
  EXPECT_EQ(readout->resampleMode, 2);
  EXPECT_FLOAT_EQ(readout->values[0], 1.0001f);
}

}  // namespace

}  // namespace quillon
