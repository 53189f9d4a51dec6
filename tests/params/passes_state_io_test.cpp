#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "params/lists/list_manager.h"
#include "params/messages/warnings.h"
#include "params/model/model.h"
#include "params/model/runtime_choice_list.h"
#include "params/objects/enum_param.h"
#include "params/objects/int_params.h"
#include "params/objects/parameter.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "params/tree/value_services.h"
#include "passes_fixture.h"

namespace quillon {

namespace {

// The device layer's and processing side's state as the rules read it, and
// what the rules hand back.
using Devices = FakePassServices;

class EncoderServices : public ValueServices {
 public:
  bool bitRates(float& a, float& t) override {
    a = average;
    t = total;
    return measured;
  }
  // The value passes see the dehummers the state rules read.
  Dehummers& dehummers() override { return devices != nullptr ? devices->dehummer : noDehummers(); }
  // The device layer: what the passes hand to it, and the figures it
  // reports.
  bool hasMpxOutput() override { return true; }
  void updateChannelChoices(int32_t row) override { rebuilt.push_back(row); }
  void restartDiscovery(uint32_t address) override { restarts.push_back(address); }
  bool discoveredStream(int32_t index, const char*& name, bool& present) override {
    askedStream = index;
    name = streamName;
    present = streamPresent;
    return streamName != nullptr;
  }
  DeviceFigures deviceFigures(int32_t id) override {
    return id == PARAM_InputGranularity_1 ? input1 : DeviceFigures{};
  }
  const char* nowPlaying(int32_t input) override { return input == 1 ? "Artist - Title" : ""; }
  // The I/O settings the device layer keeps: what the passes handed over,
  // and what it holds for pass A to take back.
  bool ioValue(int32_t id, double& value) override {
    auto it = held.find(id);
    if (it == held.end()) return false;
    value = it->second;
    return true;
  }
  void setIoValue(int32_t id, double value) override { stored[id] = value; }
  const char* ioText(int32_t id) override {
    auto it = heldTexts.find(id);
    return it == heldTexts.end() ? nullptr : it->second.c_str();
  }
  void setIoText(int32_t id, const char* text) override { storedTexts[id] = text; }
  void setChannelOverrides(int32_t target, const int32_t* table) override {
    tables[target].assign(table, table + kOutputChannels);
  }
  bool channelOverrides(int32_t target, int32_t* table) override {
    auto it = heldTables.find(target);
    if (it == heldTables.end()) return false;
    std::copy(it->second.begin(), it->second.end(), table);
    return true;
  }
  void setInput2SyncCopies(double turbo, double extraOffset) override {
    syncCopies = {turbo, extraOffset};
  }
  void setFfmpegPairing(bool on) override { paired = on; }
  void setDiversityAdvance(float seconds) override { advances.push_back(seconds); }
  int32_t pluginHostRate() override { return 44100; }
  uint32_t featureWord() override { return features; }

  bool measured = false;
  float average = 0, total = 0;
  Devices* devices = nullptr;
  std::vector<int32_t> rebuilt;
  std::vector<uint32_t> restarts;
  DeviceFigures input1;
  const char* streamName = nullptr;
  bool streamPresent = true;
  int32_t askedStream = -1;
  std::map<int32_t, double> held, stored;
  std::map<int32_t, std::string> heldTexts, storedTexts;
  std::map<int32_t, std::vector<int32_t>> tables, heldTables;
  std::pair<double, double> syncCopies{-1, -1};
  bool paired = false;
  std::vector<float> advances;
  uint32_t features = 0;
};

class IoState : public StateTest<Devices> {
 protected:
  explicit IoState(const TreeFlags& flags = TreeFlags{}) : StateTest(flags) {
    encoder.devices = &devices;
    in.passes->valueServices = &encoder;
    settle();
  }
  // Gives a device choice options 0..59, as the device layer fills its
  // list with the devices it finds.
  void offer(int32_t id) {
    auto* minutes = dynamic_cast<PEnum*>(item(PARAM_FM_RDS_PIN_MINUTE));
    if (auto* e = dynamic_cast<PEnum*>(item(id))) e->setOptionList(minutes->optionList);
  }
  // A model update with the state pass first, as the GUI runs it.
  void update() {
    in.model->updateEnableFlags(false);
    settle();
  }

  Devices& devices = services;
  EncoderServices encoder;
};

// The FM output's notices tell why it has nothing to send.
TEST_F(IoState, FmOutputNoticeCases) {
  devices.set(PassState::FmAmAvailable, 1);
  const struct {
    bool fm, am, running;
    bool noTransmitter, rateLow;
  } cases[] = {
      {false, false, false, true, false},
      {true, false, false, false, true},
      {false, true, false, false, false},
      {true, false, true, false, false},
  };
  for (const auto& c : cases) {
    set(PARAM_FM_Enabled, c.fm);
    set(PARAM_AM_Enabled, c.am);
    devices.set(PassState::FmStatus, c.running);
    settle();
    EXPECT_EQ(enabled(PARAM_STATICTEXT_FMOUT_NOTRANSMITTER), c.noTransmitter)
        << c.fm << c.am << c.running;
    EXPECT_EQ(enabled(PARAM_STATICTEXT_FMOUT_SAMPLERATELOW), c.rateLow)
        << c.fm << c.am << c.running;
  }
}

// Input 2 shows as many channels as input 1 while it adds to or backs up
// input 1, else its own count.
TEST_F(IoState, InputTwoChannelCases) {
  devices.set(PassState::Input2Active, 1);
  const struct {
    int32_t mode, channels1, channels2;
    bool first, second;
  } cases[] = {
      {1, 1, 2, true, false}, {2, 2, 1, true, true},  {3, 2, 1, true, false},
      {4, 1, 2, true, true},  {0, 2, 1, true, false},
  };
  for (const auto& c : cases) {
    set(PARAM_INPUT2_Mode, c.mode);
    set(ID_INPUTCHANNELS_LISTMANAGER, c.channels1);
    set(ID_INPUT2CHANNELS_LISTMANAGER, c.channels2);
    settle();
    EXPECT_EQ(enabled(PARAM_AsioInput2_1), c.first) << "mode " << c.mode;
    EXPECT_EQ(enabled(PARAM_AsioInput2_2), c.second) << "mode " << c.mode;
  }
  devices.set(PassState::Input2Active, 0);
  settle();
  EXPECT_FALSE(enabled(PARAM_AsioInput2_1));
  EXPECT_FALSE(enabled(PARAM_INPUT2_Mode));
}

// A network input 2 at index 2 is a Dante stream: its port, not the
// sub-range or channel port.
TEST_F(IoState, NetworkInputCases) {
  devices.set(PassState::Input2Active, 1);
  const struct {
    int32_t selection;
    bool subIp, port, dante, devices;
  } cases[] = {
      {-299999, true, true, false, true},
      {-299997, false, false, true, true},
      {-299998, false, true, false, true},
      {5, false, false, false, false},
  };
  for (const auto& c : cases) {
    devices.set(PassState::Input2Selection, c.selection);
    settle();
    EXPECT_EQ(enabled(PARAM_Input2_LiveWire_SubIP), c.subIp) << c.selection;
    EXPECT_EQ(enabled(PARAM_Input2_LiveWire_Port), c.port) << c.selection;
    EXPECT_EQ(enabled(PARAM_Input2_Dante_Port), c.dante) << c.selection;
    EXPECT_EQ(available(PARAM_Input2_LiveWire_LiveWireDevices), c.devices) << c.selection;
  }
}

// The HD output's FFmpeg codec: lossless and PCM codecs (5..9) and
// unknown values take no bit rate.
TEST_F(IoState, HdCodecBitRateCases) {
  devices.set(PassState::HdActive, 1);
  devices.set(PassState::HdSelection, -800000);
  set(PARAM_NORMALOUTPUT_FFMPEG_USE_CMD, 0);
  const struct {
    int32_t codec;
    bool bitRate;
  } cases[] = {{0, true}, {4, true}, {5, false}, {9, false}};
  for (const auto& c : cases) {
    set(PARAM_NORMALOUTPUT_CODEC, c.codec);
    settle();
    EXPECT_TRUE(enabled(PARAM_NORMALOUTPUT_CODEC));
    EXPECT_EQ(enabled(PARAM_NORMALOUTPUT_BITRATE), c.bitRate) << c.codec;
  }
  set(PARAM_NORMALOUTPUT_FFMPEG_USE_CMD, 1);  // its own command line
  settle();
  EXPECT_FALSE(enabled(PARAM_NORMALOUTPUT_CODEC));
  EXPECT_TRUE(enabled(PARAM_NORMALOUTPUT_FFMPEG_CMD));
}

// A destination row's fields by its RIST mode.
TEST_F(IoState, DestinationRowCases) {
  devices.set(PassState::RistAvailable, 1);
  devices.set(PassState::FmAmAvailable, 1);
  set(PARAM_FM_Enabled, 1);
  set(PARAM_INPUT_SampleRate, 192000);
  set(PARAM_TSLX_Encoder_Enabled, 1);
  set(PARAM_TSLX_Enabled_0 + 3, 1);
  const struct {
    bool rist;
    int32_t mode;
    bool url, ip, port, ttl, interface;
  } cases[] = {
      {true, 23, true, false, false, false, false}, {false, 23, false, true, true, true, true},
      {true, 11, false, true, true, false, false},  {true, 21, false, true, true, false, false},
      {true, 22, false, false, true, false, false},
  };
  for (const auto& c : cases) {
    set(PARAM_TSLX_RIST_0 + 3, c.rist);
    set(PARAM_TSLX_Decoder_Port_RistMode_0 + 3, c.mode);
    settle();
    ASSERT_TRUE(enabled(PARAM_TSLX_Encoder_Enabled));
    EXPECT_EQ(enabled(PARAM_EncoderDecoder_RIST_AdvancedURL_0 + 3), c.url)
        << c.rist << " " << c.mode;
    EXPECT_EQ(enabled(PARAM_TSLX_IP_0 + 3), c.ip) << c.rist << " " << c.mode;
    EXPECT_EQ(enabled(PARAM_TSLX_Port_0 + 3), c.port) << c.rist << " " << c.mode;
    EXPECT_EQ(enabled(PARAM_TSLX_MulticastTTL_0 + 3), c.ttl) << c.rist << " " << c.mode;
    EXPECT_EQ(enabled(PARAM_TSLX_Interface_0 + 3), c.interface) << c.rist << " " << c.mode;
  }
  EXPECT_FALSE(enabled(PARAM_TSLX_IP_0 + 4));  // a row that is off
}

// The encoder runs only at 48 kHz, 96 kHz or a composite rate, and its
// stream format decides the bit-rate choices.
TEST_F(IoState, MpxEncoderCases) {
  devices.set(PassState::FmAmAvailable, 1);
  set(PARAM_FM_Enabled, 1);
  set(PARAM_TSLX_Encoder_Enabled, 1);
  for (int32_t rate : {44100, 48000, 96000, 192000}) {
    set(PARAM_INPUT_SampleRate, rate);
    settle();
    EXPECT_EQ(enabled(PARAM_TSLX_Encoder_Enabled), rate != 44100) << rate;
  }
  // An unforced rate is the one the path runs at; a forced one wins.
  const struct {
    int32_t forced, running;
    bool on;
  } rates[] = {{0, 48000, true}, {0, 44100, false}, {0, 192000, true}, {44100, 48000, false}};
  for (const auto& r : rates) {
    set(PARAM_INPUT_SampleRate, r.forced);
    devices.set(PassState::RunningRate, r.running);
    settle();
    EXPECT_EQ(enabled(PARAM_TSLX_Encoder_Enabled), r.on) << r.forced << " " << r.running;
  }
  const struct {
    int32_t version;
    bool plus;
    bool v0, v1, partial;
  } cases[] = {{0, false, true, false, false},
               {3, false, false, true, false},
               {1004, false, false, true, true},
               {1004, true, false, false, true}};
  for (const auto& c : cases) {
    set(PARAM_TSLX_Version, c.version);
    set(PARAM_TSLX_PlusEnabled, c.plus);
    settle();
    EXPECT_EQ(available(PARAM_TSLX_Bitrate_V0), c.v0) << c.version;
    EXPECT_EQ(available(PARAM_TSLX_Bitrate_V1), c.v1) << c.version << c.plus;
    EXPECT_EQ(available(PARAM_TSLX_ResetPartialInterval), c.partial) << c.version;
  }
}

// Bit rates in whole kbit/s, rounded; until measured a waiting text.
TEST_F(IoState, BitRateTexts) {
  EXPECT_EQ(text(NOSAVEPARAM_TSLX_STATS_AVG_BITRATE), "Waiting for sufficient data");
  EXPECT_EQ(text(NOSAVEPARAM_TSLX_STATS_TTL_BITRATE), "Waiting for sufficient data");
  encoder.measured = true;
  encoder.average = 1499;
  encoder.total = 1500;
  in.model->updateVisibility();
  EXPECT_EQ(text(NOSAVEPARAM_TSLX_STATS_AVG_BITRATE), "1 kbit/s");
  EXPECT_EQ(text(NOSAVEPARAM_TSLX_STATS_TTL_BITRATE), "2 kbit/s");
}

TEST_F(IoState, SampleRateSourceTexts) {
  devices.set(PassState::ShownRate, 48000);
  const struct {
    bool host, aes67, differs;
    const char* text;
    bool shown;
  } cases[] = {
      {true, false, false, "48000 (by plug-in host)", true},
      {false, true, true, "48000 (by LiveWire+ AES67)", true},
      {false, true, false, "48000 (by LiveWire+ AES67)", false},
      {false, false, false, "", false},
  };
  for (const auto& c : cases) {
    devices.set(PassState::RateByHost, c.host);
    devices.set(PassState::RateByAes67, c.aes67);
    devices.set(PassState::RateForcedDiffers, c.differs);
    settle();
    EXPECT_EQ(text(PARAM_INPUT_SampleRate_display), c.text);
    EXPECT_EQ(enabled(PARAM_INPUT_SampleRate_display), c.shown) << c.text;
    EXPECT_EQ(enabled(PARAM_INPUT_SampleRate), !c.host) << c.text;
  }
}

// Calibration bands 12, 15, 18 and 19 (suffixes 11, 14, 17, 18) have no
// phase; the others follow the calibration switch.
TEST_F(IoState, CalibrationPhaseCases) {
  devices.set(PassState::FmActive, 1);
  devices.set(PassState::CalibrationAvailable, 1);
  set(PARAM_FM_Calibrate_Enabled, 1);
  settle();
  for (int32_t suffix = 0; suffix <= 18; ++suffix) {
    bool phase = suffix != 11 && suffix != 14 && suffix < 17;
    EXPECT_EQ(enabled(PARAM_FM_Calibrate_Phase_0 + suffix), phase) << suffix;
    EXPECT_TRUE(enabled(PARAM_FM_Calibrate_Volume_0 + suffix)) << suffix;
  }
  set(PARAM_FM_Calibrate_Enabled, 0);
  settle();
  EXPECT_FALSE(enabled(PARAM_FM_Calibrate_Phase_0));
}

// An enabled AAC stream shows its AAC settings and hides the MP3 and
// Vorbis ones; the first stream sent through the HD path shows none.
TEST_F(IoState, StreamCodecCases) {
  devices.set(PassState::StreamingLibrary, 1);
  set(PARAM_STREAMOUTPUT_Enabled_0 + 2, 1);
  set(PARAM_STREAMOUTPUT_CodecFormat2_0 + 2, 3);
  settle();
  EXPECT_TRUE(enabled(PARAM_STREAMOUTPUT_AacBitrate_0 + 2));
  EXPECT_FALSE(enabled(PARAM_STREAMOUTPUT_Mp3Bitrate_0 + 2));
  EXPECT_FALSE(enabled(PARAM_STREAMOUTPUT_VorbisQuality_0 + 2));
  EXPECT_FALSE(enabled(PARAM_STREAMOUTPUT_Samplerate_0 + 2));
  EXPECT_TRUE(enabled(PARAM_STREAMOUTPUT_NAME));  // some stream is on
  set(PARAM_STREAMOUTPUT_Via, 1);
  set(PARAM_STREAMOUTPUT_Enabled, 1);
  settle();
  EXPECT_FALSE(enabled(PARAM_STREAMOUTPUT_Enabled));
  EXPECT_TRUE(available(PARAM_STREAMOUTPUT_CodecFormat));
  EXPECT_FALSE(available(PARAM_STREAMOUTPUT_CodecFormat2));
  EXPECT_FALSE(available(PARAM_STREAMOUTPUT_PUBLIC));
  EXPECT_FALSE(available(PARAM_STREAMOUTPUT_TRYTLS));
}

// Follow groups of input 1 need an output to follow: the FM output, else
// (outside the YRK mode) the HD output.
class IoEditionState : public IoState {
 protected:
  static TreeFlags yrk() {
    TreeFlags f;
    f.yrk = true;
    f.standard = false;
    return f;
  }
  IoEditionState() : IoState(yrk()) {}
};

TEST_F(IoEditionState, YrkHasNoPartnerButTheFmOutput) {
  devices.set(PassState::Input1Status, 1);
  devices.set(PassState::HdActive, 1);
  settle();
  EXPECT_FALSE(enabled(ID_OPEN_SCFM_SYNC2));
  devices.set(PassState::FmActive, 1);
  settle();
  EXPECT_TRUE(enabled(ID_OPEN_SCFM_SYNC2));
  EXPECT_FALSE(available(PARAM_sample_rate_follow_speed));  // following is standard-edition only
}

TEST_F(IoState, StandardEditionFollowsTheHdOutput) {
  devices.set(PassState::Input1Status, 1);
  devices.set(PassState::HdActive, 1);
  devices.set(PassState::Input1Follow, 1);
  set(PARAM_sample_rate_follow_enabled, 1);
  set(PARAM_sample_rate_follow_speed, 2);
  set(PARAM_sample_rate_follow_turbo, 1);
  settle();
  EXPECT_TRUE(enabled(PARAM_sample_rate_follow_enabled));
  EXPECT_TRUE(enabled(PARAM_sample_rate_follow_speed));
  EXPECT_TRUE(available(PARAM_sample_rate_follow_speed));
  auto* turbo = dynamic_cast<PFloat*>(item(PARAM_sample_rate_follow_turbo));
  ASSERT_NE(turbo, nullptr);
  EXPECT_GE(turbo->getValue(5),
            dynamic_cast<PFloat*>(item(PARAM_sample_rate_follow_speed))->getValue(5));
}

// The microphone chain, fed by input 2 in mode 0.
class MicState : public IoState {
 protected:
  MicState() {
    devices.set(PassState::Input2Active, 1);
    set(PARAM_INPUT2_Mode, 0);
    for (int32_t id :
         {PARAM_pnr_on_MIC, PARAM_DeReverb_Enabled_MIC, PARAM_NoiseEnabled_MIC,
          PARAM_DualbandEnabled_MIC, PARAM_MULTIBAND3_MIC_on, PARAM_Singleband2_on_MIC}) {
      set(id, 1);
    }
    settle();
  }
  bool live(int32_t id) { return in.passes->reads.v(id) != 0; }
};

const int32_t kMicSwitches[] = {PARAM_pnr_on_MIC,        PARAM_DeReverb_Enabled_MIC,
                                PARAM_NoiseEnabled_MIC,  PARAM_DualbandEnabled_MIC,
                                PARAM_MULTIBAND3_MIC_on, PARAM_Singleband2_on_MIC};

// The chain can be switched on only while input 2 feeds it.
TEST_F(MicState, InputTwoModeCases) {
  const struct {
    int32_t mode;
    bool active, on;
  } cases[] = {{0, true, true}, {1, true, false}, {4, true, false}, {0, false, false}};
  for (const auto& c : cases) {
    devices.set(PassState::Input2Active, c.active);
    set(PARAM_INPUT2_Mode, c.mode);
    settle();
    for (int32_t id : kMicSwitches)
      EXPECT_EQ(enabled(id), c.on) << "mode " << c.mode << ", switch " << id;
    EXPECT_EQ(enabled(PARAM_VOXIL_OutputLevel), c.on);
    EXPECT_EQ(enabled(PARAM_Singleband2_ratio_MIC), c.on);  // follows its switch's enabled value
    EXPECT_TRUE(enabled(ID_OPEN_VOXIL_OUT));
    EXPECT_TRUE(enabled(ID_OPEN_VOXIL_OUT2));
  }
}

// Band controls need their band in use; the links need enough bands.
TEST_F(MicState, BandCountCases) {
  for (int32_t n : {1, 3, 4, 9}) {
    set(PARAM_MULTIBAND3_MIC_Bands, n);
    settle();
    ASSERT_EQ(in.passes->reads.v(PARAM_MULTIBAND3_MIC_Bands), n);
    for (int32_t k = 0; k < 9; ++k) {
      EXPECT_EQ(enabled(PARAM_MULTIBAND3_MIC_threshold_band0 + k), k < n)
          << n << " bands, band " << k;
      EXPECT_EQ(available(PARAM_MULTIBAND3_MIC_threshold_band0 + k), k < n)
          << n << " bands, band " << k;
      EXPECT_EQ(enabled(ID_MULTIBAND3_MIC_OutBar_band0 + k), k < n) << n << " bands, band " << k;
    }
    for (int32_t k = 0; k < 8; ++k) {
      EXPECT_EQ(available(PARAM_MULTIBAND3_MIC_steepness_right_band0 + k), k + 1 < n)
          << n << " bands, band " << k;
    }
    EXPECT_EQ(enabled(PARAM_MULTIBAND3_MIC_link_1_0), n > 1) << n;
    EXPECT_EQ(enabled(PARAM_MULTIBAND3_MIC_link_Nm1_N), n > 1) << n;
    EXPECT_EQ(enabled(PARAM_MULTIBAND3_MIC_link_2_1), n > 3) << n;
    EXPECT_EQ(available(ID_MULTIBAND3_MIC_GRAPH), n > 1) << n;
  }
}

// The detection type decides the RMS size and the release distance.
TEST_F(MicState, DetectionTypeCases) {
  set(PARAM_MULTIBAND3_MIC_Bands, 9);
  const struct {
    int32_t type;
    bool rms, speedup;
  } cases[] = {
      {9, true, true}, {5, true, false}, {6, true, false}, {10, false, true}, {0, false, false}};
  for (const auto& c : cases) {
    set(PARAM_MULTIBAND3_MIC_DetectionType_band0 + 2, c.type);
    set(PARAM_Singleband2_DetectionType_MIC, c.type);
    settle();
    EXPECT_EQ(enabled(PARAM_MULTIBAND3_MIC_rms_size_band0 + 2), c.rms) << c.type;
    EXPECT_EQ(enabled(PARAM_MULTIBAND3_MIC_max_release_speedup_band0 + 2), c.speedup) << c.type;
    EXPECT_EQ(available(PARAM_Singleband3_max_release_speedup_MIC), c.speedup) << c.type;
  }
}

// Hear, difference and monitor switches need the hear buttons.
TEST_F(MicState, HearButtonCases) {
  set(PARAM_MULTIBAND3_MIC_Bands, 4);
  for (bool hear : {false, true}) {
    set(PARAM_GUI_enable_hear_and_difference, hear);
    settle();
    for (int32_t id :
         {static_cast<int32_t>(PARAM_pnr_hear_MIC), static_cast<int32_t>(PARAM_NoiseDiff_MIC),
          static_cast<int32_t>(PARAM_DualbandDiff_MIC),
          static_cast<int32_t>(PARAM_MULTIBAND3_MIC_Hear), PARAM_MULTIBAND3_MIC_monitor_band0 + 1,
          static_cast<int32_t>(PARAM_Singleband2_diff_MIC),
          static_cast<int32_t>(PARAM_Singleband2_hear_MIC)}) {
      EXPECT_EQ(enabled(id), hear) << id;
    }
  }
}

TEST_F(MicState, DehummerStatusTexts) {
  for (const auto& c : kDehummerStatusCases) {
    set(PARAM_pnr_on_MIC, c.on);
    set(PARAM_pnr_continuous_learning_MIC, c.continuous);
    devices.dehummer.held[1] = {c.training, c.data1, c.data2, false};
    settle();
    EXPECT_EQ(text(NOSAVEPARAM_dehummer_status_MIC), c.text);
  }
}

// A click on either training button sets the training flag and both
// buttons show it; without a click nothing is set.
TEST_F(MicState, TrainingButtons) {
  settle();
  EXPECT_EQ(devices.dehummer.trainingWrites[1], 0);
  set(PARAM_analysis_collect_data_add_MIC, 1);
  settle();
  EXPECT_TRUE(devices.dehummer.held[1].training);
  EXPECT_TRUE(live(PARAM_analysis_collect_data_MIC));
  EXPECT_TRUE(live(PARAM_analysis_collect_data_add_MIC));
  EXPECT_FALSE(item(PARAM_analysis_collect_data_MIC)->isSaved());
  set(PARAM_analysis_collect_data_MIC, 0);
  settle();
  EXPECT_FALSE(devices.dehummer.held[1].training);
  EXPECT_FALSE(live(PARAM_analysis_collect_data_add_MIC));
}

// Gate levels: noise level x 40.96 x band factor, at least 0.1; slowdowns
// below their freeze level are raised to it.
TEST_F(MicState, DerivedValues) {
  in.settings->PARAM_NoiseLevel_MIC = 0.5f;
  in.settings->PARAM_NoiseGate_Band3_MIC = 0.25f;
  in.settings->PARAM_NoiseGate_Band4_MIC = 0.0f;
  in.model->updateVisibility();
  EXPECT_FLOAT_EQ(in.settings->micNoiseGateLevel[2], 0.5f * 40.96f * 0.25f);
  EXPECT_FLOAT_EQ(in.settings->micNoiseGateLevel[3], 0.1f);
  auto* hard = dynamic_cast<PFloat*>(item(PARAM_AGC2_gate_threshold_hard_MIC));
  auto* gate = dynamic_cast<PFloat*>(item(PARAM_AGC2_gate_MIC));
  ASSERT_TRUE(hard != nullptr && gate != nullptr);
  gate->setValue(hard->getValue(5) - 3.0f);
  if (gate->getValue(5) < hard->getValue(5)) {
    in.model->updateVisibility();
    EXPECT_EQ(gate->getValue(5), hard->getValue(5));
  }
}

// A list manager that a row edit reached (the edit keeps its row in use
// and marks the list changed); takes the mark.
bool listEdited(Parameter* list) { return list != nullptr && list->takeViewChanged(kPassView); }

TEST_F(IoState, DeviceChangesReachTheDeviceLayer) {
  update();
  encoder.rebuilt.clear();
  for (int32_t id : {PARAM_LinkSC_ListManager, ID_INPUT2CHANNELS_LISTMANAGER}) listEdited(item(id));
  offer(PARAM_LinkSC_Input1);
  offer(PARAM_AsioInput2_1 + 1);
  set(PARAM_LinkSC_Input1, 2);
  set(PARAM_AsioInput2_1 + 1, 5);
  update();
  EXPECT_EQ(encoder.rebuilt, std::vector<int32_t>{0});
  EXPECT_TRUE(listEdited(item(PARAM_LinkSC_ListManager)));
  EXPECT_TRUE(listEdited(item(ID_INPUT2CHANNELS_LISTMANAGER)));
  update();
  EXPECT_FALSE(listEdited(item(PARAM_LinkSC_ListManager)));
  EXPECT_FALSE(listEdited(item(ID_INPUT2CHANNELS_LISTMANAGER)));
  EXPECT_EQ(encoder.rebuilt.size(), 1u);
}

// Discovery runs while any source is on; a new interface restarts it on
// the interface's address in network order.
TEST_F(IoState, DiscoveryFollowsItsSources) {
  const struct {
    bool livewire, ravenna, dante, running, runs;
  } cases[] = {
      {false, false, false, true, false},
      {false, true, false, false, true},
      {true, false, true, false, true},
      {false, true, false, true, true},
  };
  for (const auto& c : cases) {
    devices.sets.clear();
    devices.set(PassState::DiscoveryRunning, c.running);
    set(PARAM_Input1_Livewire_Discovery_Enabled, c.livewire);
    set(PARAM_Input1_Ravenna_Discovery_Enabled, c.ravenna);
    set(PARAM_Input1_Dante_Discovery_Enabled, c.dante);
    update();
    const bool sources[3] = {c.livewire, c.ravenna, c.dante};
    for (int32_t k = 0; k < 3; ++k)
      EXPECT_EQ(devices.sets[std::make_pair(PassState::DiscoverySource, k)], sources[k]);
    auto start = devices.sets.find(std::make_pair(PassState::DiscoveryRunning, 0));
    if (c.runs == c.running) {
      EXPECT_TRUE(start == devices.sets.end());
    } else {
      ASSERT_TRUE(start != devices.sets.end());
      EXPECT_EQ(start->second, c.runs);
    }
  }
  offer(PARAM_Input1_LiveWIre_NIC);
  set(PARAM_Input1_LiveWIre_NIC, 7);
  update();
  EXPECT_EQ(encoder.restarts, std::vector<uint32_t>{0x07000000u});
}

TEST(DeviceEntryText, Cases) {
  const struct {
    int32_t number;
    const char* name;
    bool present;
    const char* key;
    const char* shown;
  } cases[] = {{2, "Studio A", true, "2: Studio A", "2 Studio A"},
               {0, "Studio B", false, "0: Studio B", "0 Studio B (offline?)"},
               {11, "", true, "11: ", "11 "}};
  for (const auto& c : cases) {
    char key[64];
    char shown[64];
    Model::deviceEntryText(c.number, c.name, c.present, key, shown, sizeof key);
    EXPECT_STREQ(key, c.key);
    EXPECT_STREQ(shown, c.shown);
  }
}

// While discovery runs, input 1's network stream entry follows what
// discovery knows of the stream; without discovery it stays as it is.
TEST_F(IoState, DiscoveryNamesTheSelectedStream) {
  RuntimeChoiceList streams(4, 256);
  streams.append(-299997, "2: Stream 2", "2 Stream 2");
  streams.append(-299996, "3: Stream 3", "3 Stream 3");
  auto* device = dynamic_cast<PEnum*>(item(NOSAVEPARAM_INPUT1_Device));
  ASSERT_NE(device, nullptr);
  OptionList* devices = device->optionList;
  device->setOptionList(&streams);
  device->setValue(-299997);
  set(PARAM_Input1_Ravenna_Discovery_Enabled, 0);
  set(PARAM_Input1_Dante_Discovery_Enabled, 0);
  set(PARAM_Input1_Livewire_Discovery_Enabled, 1);
  encoder.streamName = "Studio A";
  encoder.streamPresent = false;
  update();
  EXPECT_EQ(encoder.askedStream, 2);
  EXPECT_STREQ(streams.entry(0).key(), "2: Studio A");
  EXPECT_STREQ(streams.entry(0).shownText(), "2 Studio A (offline?)");
  EXPECT_STREQ(streams.entry(1).key(), "3: Stream 3");
  EXPECT_TRUE(device->optionsChanged.test(0));

  set(PARAM_Input1_Livewire_Discovery_Enabled, 0);
  encoder.streamName = "Studio B";
  update();
  EXPECT_STREQ(streams.entry(0).key(), "2: Studio A");
  device->setOptionList(devices);
}

// The measured block size and the now-playing text are read back; an
// unmeasured block size leaves the entry alone.
TEST_F(IoState, DeviceFiguresAreShown) {
  set(PARAM_INPUT1_Blocksize_samples, 300);
  update();
  EXPECT_EQ(in.passes->reads.v(PARAM_INPUT1_Blocksize_samples), 300);
  encoder.input1.blockSize = 256;
  encoder.input1.bufferCount = 3;
  encoder.input1.sampleRate = 48000;
  encoder.input1.actualBlockSize = 512;
  update();
  EXPECT_EQ(in.passes->reads.v(PARAM_INPUT1_Blocksize_samples), 512);
  EXPECT_EQ(text(NOSAVEPARAM_FFMPEG1_NOW_PLAYING), "Artist - Title");
}

// A typed port selects the network device of that number, without echo.
TEST_F(IoState, NetworkPortSelectsTheDevice) {
  set(PARAM_Input1_LiveWire_Port, 12);
  update();
  EXPECT_EQ(in.passes->reads.v(PARAM_Input1_LiveWire_LiveWireDevices), 12);
  EXPECT_EQ(in.passes->reads.v(PARAM_Input1_LiveWire_Port), 12);
}

// An edited destination row is kept in use, also beyond the rows in use
// so far; an unchanged row is not.
TEST_F(IoState, DestinationRowEvents) {
  set(PARAM_TSLX_OUTPUTCOUNT, 2);
  update();
  auto* rows = dynamic_cast<PListManager*>(item(PARAM_TSLX_OUTPUTCOUNT));
  ASSERT_NE(rows, nullptr);
  ASSERT_FALSE(rows->rowShown[4]);
  ASSERT_FALSE(rows->rowShown[5]);
  set(PARAM_TSLX_Port_0 + 4, 9200);
  update();
  EXPECT_TRUE(rows->rowShown[4]);
  EXPECT_FALSE(rows->rowShown[5]);
}

}  // namespace

namespace {

void setParameterText(Parameter* p, const char* text) {
  if (auto* t = dynamic_cast<TextParameter*>(p)) t->setValue(const_cast<char*>(text));
}

// The I/O settings are handed to the device layer by pass B; pass A takes
// back what the device layer holds and leaves every other item alone.
TEST_F(IoState, IoSettingsGoToTheDeviceLayer) {
  set(PARAM_fm_mpx12_sync_delay, 96);
  set(PARAM_FMOUTPUT_AutoRestart_Below, 0.25);
  setParameterText(item(PARAM_INPUT1_URL), "http://studio/stream");
  in.model->copyValuesToProcessing();
  EXPECT_EQ(encoder.stored[PARAM_fm_mpx12_sync_delay], 96);
  EXPECT_EQ(encoder.stored[PARAM_FMOUTPUT_AutoRestart_Below], 0.25);
  EXPECT_EQ(encoder.storedTexts[PARAM_INPUT1_URL], "http://studio/stream");
  // The channels are no single settings: they go in the outputs' tables.
  EXPECT_EQ(encoder.stored.count(PARAM_AsioNormOut64), 0u);

  encoder.held[PARAM_fm_mpx12_sync_delay] = 12;
  encoder.heldTexts[PARAM_INPUT1_URL] = "http://backup/stream";
  in.model->copyValuesFromProcessing();
  EXPECT_EQ(in.passes->reads.v(PARAM_fm_mpx12_sync_delay), 12);
  EXPECT_EQ(text(PARAM_INPUT1_URL), "http://backup/stream");
  EXPECT_FLOAT_EQ(static_cast<float>(in.passes->reads.v(PARAM_FMOUTPUT_AutoRestart_Below)), 0.25f);
}

// Each output's 64 channels go to the device layer as one table, the
// channels from 3 on (ids of their own range) included; pass A takes back
// the table the device layer holds.
TEST_F(IoState, ChannelOverrideTablesGoToTheDeviceLayer) {
  const struct {
    int32_t target, first, third;
  } outputs[] = {{0, PARAM_AsioFmOut1, PARAM_AsioFmOut3},
                 {1, PARAM_AsioLqllOut1, PARAM_AsioLqllOut3},
                 {4, PARAM_AsioNormOut1, PARAM_AsioNormOut3}};
  in.model->copyValuesToProcessing();
  for (const auto& o : outputs) {
    ASSERT_EQ(encoder.tables[o.target].size(), 64u) << o.target;
    EXPECT_EQ(encoder.tables[o.target][1], in.passes->reads.v(o.first + 1)) << o.target;
    EXPECT_EQ(encoder.tables[o.target][63], in.passes->reads.v(o.third + 61)) << o.target;
    std::vector<int32_t> held(64, -1);
    held[0] = 3;
    held[63] = 7;
    encoder.heldTables[o.target] = held;
  }
  in.model->copyValuesFromProcessing();
  for (const auto& o : outputs) {
    EXPECT_EQ(in.passes->reads.v(o.first), 3) << o.target;
    EXPECT_EQ(in.passes->reads.v(o.first + 1), -1) << o.target;
    EXPECT_EQ(in.passes->reads.v(o.third + 61), 7) << o.target;
  }
}

// The turbo speed is raised to the follow speed after the hand-over; input
// 2 follows with its speed as turbo and input 1's extra offset.
TEST_F(IoState, FollowSpeedsReachTheResamplers) {
  set(PARAM_sample_rate_follow_speed, 0.5);
  set(PARAM_sample_rate_follow_turbo, 0.25);
  set(PARAM_sample_rate_follow_extraoffset, 0.125);
  set(PARAM_input2_sample_rate_follow_speed, 0.75);
  in.model->copyValuesToProcessing();
  EXPECT_EQ(encoder.stored[PARAM_sample_rate_follow_turbo], 0.25);
  EXPECT_EQ(in.passes->reads.v(PARAM_sample_rate_follow_turbo), 0.5);
  EXPECT_EQ(encoder.syncCopies, std::make_pair(0.75, 0.125));
  set(PARAM_sample_rate_follow_turbo, 0.875);
  in.model->copyValuesToProcessing();
  EXPECT_EQ(in.passes->reads.v(PARAM_sample_rate_follow_turbo), 0.875);
}

// The FFmpeg HD output is paired with the FFmpeg input only while both use
// the built command line and the HD output runs.
TEST_F(IoState, FfmpegPairingCases) {
  offer(NOSAVEPARAM_INPUT1_Device);
  offer(NOSAVEPARAM_NORMALOUTPUT_Device);
  const struct {
    int32_t input, output;
    bool inputCommand, hdActive, paired;
  } cases[] = {
      {-800000, -800000, false, true, true},
      {-800000, -800000, true, true, false},
      {-800000, -800000, false, false, false},
      {-600000, -800000, false, true, false},
  };
  for (const auto& c : cases) {
    dynamic_cast<PEnum*>(item(NOSAVEPARAM_INPUT1_Device))->setValue(c.input);
    dynamic_cast<PEnum*>(item(NOSAVEPARAM_NORMALOUTPUT_Device))->setValue(c.output);
    set(PARAM_Input1_FFMPEG_USE_CMD, c.inputCommand);
    devices.set(PassState::HdActive, c.hdActive);
    in.model->copyValuesToProcessing();
    EXPECT_EQ(encoder.paired, c.paired) << c.input << c.inputCommand << c.hdActive;
  }
}

// A negative diversity delay goes to the device layer, a positive one to
// the FM output's own delay (none while dropped).
TEST_F(IoState, DiversityDelayCases) {
  const struct {
    float delay;
    bool on, drop, fmActive;
    float advance;
    uint8_t enabled;
    float own;
  } cases[] = {
      {-1.5f, true, false, true, -1.5f, 1, 0.0f}, {2.0f, true, false, true, 0.0f, 1, 2.0f},
      {2.0f, true, true, true, 0.0f, 1, 0.0f},    {2.0f, true, false, false, 0.0f, 0, 2.0f},
      {2.0f, false, false, true, 0.0f, 0, 2.0f},
  };
  for (const auto& c : cases) {
    for (int32_t id : {PARAM_fm_sampleReadPosOffset_on, PARAM_fm_sampleReadPosOffset_drop})
      item(id)->setEnabled(true);
    set(PARAM_fm_sampleReadPosOffset, c.delay);
    set(PARAM_fm_sampleReadPosOffset_on, c.on);
    set(PARAM_fm_sampleReadPosOffset_drop, c.drop);
    devices.set(PassState::FmActive, c.fmActive);
    encoder.advances.clear();
    in.model->copyValuesToProcessing();
    EXPECT_EQ(encoder.advances, std::vector<float>{c.advance}) << c.delay;
    EXPECT_EQ(in.settings->fmDiversityEnabled, c.enabled) << c.delay << c.on << c.fmActive;
    EXPECT_EQ(in.settings->fmDiversityDelay, c.own) << c.delay << c.drop;
  }
}

// A network input on stream 1 snaps the forced rate and says so from the
// following pass on; a plug-in host gives its own rate.
TEST_F(IoState, InputRateSourceCases) {
  offer(NOSAVEPARAM_INPUT1_Device);
  const struct {
    int32_t device, forced, shown;
    bool host, aes67;
  } cases[] = {
      {-299998, 44100, 48000, false, true},   {-299998, 88200, 96000, false, true},
      {-299998, 176400, 192000, false, true}, {-299999, 44100, 44100, false, false},
      {-300000, 44100, 44100, false, false},  {-700000, 48000, 44100, true, false},
  };
  for (const auto& c : cases) {
    dynamic_cast<PEnum*>(item(NOSAVEPARAM_INPUT1_Device))->setValue(c.device);
    dynamic_cast<PEnum*>(item(PARAM_INPUT_SampleRate))->setValue(c.forced);
    devices.sets.clear();
    in.model->copyValuesToProcessing();
    EXPECT_EQ(devices.sets[std::make_pair(PassState::ShownRate, 0)], c.shown)
        << c.device << " " << c.forced;
    EXPECT_EQ(devices.sets[std::make_pair(PassState::RateByHost, 0)], c.host) << c.device;
    EXPECT_EQ(devices.sets[std::make_pair(PassState::RateByAes67, 0)], c.aes67) << c.device;
    EXPECT_EQ(devices.sets[std::make_pair(PassState::RateForcedDiffers, 0)], c.forced != c.shown)
        << c.device;
  }
}

// An AAC stream shows the AAC warning once while the feature word allows
// it (closed, it stays closed), and hides it while it does not; a pass
// without AAC streams lets it come back.
TEST_F(IoState, AacWarningCases) {
  auto* warning = dynamic_cast<PWarning*>(item(PARAM_WARNING_AAC));
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->title, "AAC streaming");
  EXPECT_FALSE(warning->visible.test(0));
  set(PARAM_STREAMOUTPUT_CodecFormat2_0 + 2, 3);
  item(PARAM_STREAMOUTPUT_CodecFormat2_0 + 2)->setEnabled(true);
  encoder.features = 0x21;
  in.model->copyValuesToProcessing();
  EXPECT_TRUE(warning->visible.test(0));
  EXPECT_TRUE(warning->visible.test(5));
  warning->setVisibleInView(0, false);
  in.model->copyValuesToProcessing();
  EXPECT_FALSE(warning->visible.test(0));
  EXPECT_TRUE(warning->visible.test(5));
  encoder.features = 0x01;
  in.model->copyValuesToProcessing();
  EXPECT_FALSE(warning->visible.test(5));
  set(PARAM_STREAMOUTPUT_CodecFormat2_0 + 2, 0);
  in.model->copyValuesToProcessing();
  set(PARAM_STREAMOUTPUT_CodecFormat2_0 + 2, 3);
  encoder.features = 0x21;
  in.model->copyValuesToProcessing();
  EXPECT_TRUE(warning->visible.test(0));
}

// The FFmpeg program is offered while a device in use runs FFmpeg with the
// built command line.
TEST_F(IoState, FfmpegProgramCases) {
  offer(NOSAVEPARAM_INPUT2_Device);
  dynamic_cast<PEnum*>(item(NOSAVEPARAM_INPUT2_Device))->setValue(-800000);
  const struct {
    bool input2Active, command, offered;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    devices.set(PassState::Input2Active, c.input2Active);
    set(PARAM_Input2_FFMPEG_USE_CMD, c.command);
    in.model->copyValuesToProcessing();
    EXPECT_EQ(enabled(PARAM_ANY_FFMPEG_BINARY), c.offered) << c.input2Active << c.command;
    EXPECT_EQ(in.passes->valueMemory.needsFfmpeg, c.offered);
  }
}

// A network output offers its items by its kind: 0 the sub-range, 2
// (Dante) its own port instead of the channel.
TEST_F(IoState, NetworkOutputItemsInTheValuePass) {
  offer(NOSAVEPARAM_DSO_Device);
  devices.set(PassState::FmActive, 1);
  const struct {
    int32_t device;
    bool subrange, port, dante, nic;
  } cases[] = {
      {-399999, true, true, false, true},
      {-399998, false, true, false, true},
      {-399997, false, false, true, true},
      {-800000, false, false, false, false},
  };
  for (const auto& c : cases) {
    dynamic_cast<PEnum*>(item(NOSAVEPARAM_DSO_Device))->setValue(c.device);
    in.model->copyValuesFromProcessing();
    EXPECT_EQ(available(PARAM_FMOutput1_LiveWire_SubIP), c.subrange) << c.device;
    EXPECT_EQ(available(PARAM_FMOutput1_LiveWire_Port), c.port) << c.device;
    EXPECT_EQ(available(PARAM_FMOutput1_Dante_Port), c.dante) << c.device;
    EXPECT_EQ(available(PARAM_FMOutput1_PTP_STATE), c.nic) << c.device;
  }
}

// The rate limiter shows its value with the offset the encoder keeps.
TEST_F(IoState, RateLimiterOffset) {
  in.settings->tesselRateLimiterOffset = 64;
  update();
  EXPECT_EQ(dynamic_cast<PInt*>(item(PARAM_TSLX_TRPMaxBytesPerSecond))->displayOffset, 64);
}

// One calibration test runs at a time: a switch turned on starts its test
// and turns every other switch off; turned off it ends only its own test.
TEST_F(IoState, CalibrationTestSwitches) {
  auto on = [&](int32_t id) { return in.passes->reads.v(id) != 0; };
  auto test = [&] {
    return std::make_pair(in.settings->calibrationTestKind, in.settings->calibrationTestIndex);
  };
  set(PARAM_FM_Calibrate_VolTone_0 + 2, 1);
  in.model->copyValuesToProcessing();
  EXPECT_EQ(test(), std::make_pair(1, 3));
  set(PARAM_FM_Calibrate_PhaseTone_0 + 12, 1);  // band 13
  in.model->copyValuesToProcessing();
  EXPECT_EQ(test(), std::make_pair(4, 10));
  EXPECT_FALSE(on(PARAM_FM_Calibrate_VolTone_0 + 2));
  EXPECT_TRUE(on(PARAM_FM_Calibrate_PhaseTone_0 + 12));
  // Turning off a switch whose test does not run changes nothing.
  set(PARAM_FM_Calibrate_VolTone_0 + 2, 0);
  in.model->copyValuesToProcessing();
  EXPECT_EQ(test(), std::make_pair(4, 10));
  // Band 12 has no phase test of its own: its switch selects (2, 12) and
  // does not stay on.
  set(PARAM_FM_Calibrate_PhaseTone_0 + 11, 1);
  in.model->copyValuesToProcessing();
  EXPECT_EQ(test(), std::make_pair(2, 12));
  EXPECT_FALSE(on(PARAM_FM_Calibrate_PhaseTone_0 + 11));
  EXPECT_FALSE(on(PARAM_FM_Calibrate_PhaseTone_0 + 12));
  set(PARAM_FM_Calibrate_StereoTest_0 + 1, 1);
  in.model->copyValuesToProcessing();
  EXPECT_EQ(test(), std::make_pair(-1, -2));
  set(PARAM_FM_Calibrate_StereoTest_0 + 1, 0);
  in.model->copyValuesToProcessing();
  EXPECT_EQ(test().first, 0);
}

// Pass A shows the test the processing runs.
TEST_F(IoState, CalibrationSwitchesFollowTheRunningTest) {
  const struct {
    int32_t kind, index, on;
  } cases[] = {
      {1, 3, PARAM_FM_Calibrate_VolTone_0 + 2},
      {3, 7, PARAM_FM_Calibrate_PhaseTone_0 + 10},
      {5, 9, PARAM_FM_Calibrate_PhaseTone_0 + 15},
      {-1, -2, PARAM_FM_Calibrate_StereoTest_0 + 1},
      {0, 0, -1},
  };
  for (const auto& c : cases) {
    in.settings->calibrationTestKind = c.kind;
    in.settings->calibrationTestIndex = c.index;
    in.model->copyValuesFromProcessing();
    int32_t count = 0;
    for (int32_t first : {PARAM_FM_Calibrate_VolTone_0, PARAM_FM_Calibrate_PhaseTone_0}) {
      for (int32_t k = 0; k < 19; ++k) count += in.passes->reads.v(first + k) != 0 ? 1 : 0;
    }
    for (int32_t k = 0; k < 3; ++k)
      count += in.passes->reads.v(PARAM_FM_Calibrate_StereoTest_0 + k) != 0 ? 1 : 0;
    EXPECT_EQ(count, c.on >= 0 ? 1 : 0) << c.kind << " " << c.index;
    if (c.on >= 0) {
      EXPECT_NE(in.passes->reads.v(c.on), 0) << c.kind << " " << c.index;
    }
  }
}

// The tilt correction items wait for the flag that the first finished
// pass B sets.
TEST_F(IoState, HighTiltCorrectionWaitsForTheFirstPass) {
  for (bool ready : {false, true}) {
    devices.set(PassState::HighTiltAvailable, ready);
    in.model->copyValuesToProcessing();
    EXPECT_EQ(available(PARAM_fm_calibrate_hightilt_on), ready);
    EXPECT_EQ(available(PARAM_fm_calibrate_hightilt_rc), ready);
  }
}

}  // namespace

}  // namespace quillon
