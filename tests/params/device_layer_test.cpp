#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/device.h"
#include "audio_io/device_factory.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/plugin_device.h"
#include "audio_io/io_configuration.h"
#include "audio_io/io_targets.h"
#include "audio_io/model_hooks.h"
#include "audio_io/rate_follow.h"
#include "params/displays/meters.h"
#include "params/displays/status.h"
#include "params/instance_model.h"
#include "params/lists/device_lists.h"
#include "params/messages/error_list.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/control.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/switches.h"
#include "params/objects/valued.h"
#include "params/services/device_model_hooks.h"
#include "params/services/device_services.h"
#include "params/services/io_device_layer.h"
#include "params/tree/param_ids.h"
#include "processing/display/meter_store.h"
#include "processing/display/meter_tick.h"
#include "runtime/common_base.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

// A processing object with its thirteen I/O records at their start values.
struct Records {
  Records() {
    for (int32_t k = 0; k < kDeviceConfigCount; ++k) {
      setDefaultIoConfig(io.records[k]);
      io.records[k].recordIndex = k;
      io.records[k].isInput = k == kIoInput1 || k == kIoInput2;
      io.records[k].instance = &owner;
    }
    owner.ioConfiguration = &io;
  }
  DeviceConfig& records(int32_t index) { return io.records[index]; }
  CommonBase owner;
  IoConfiguration io;
};

// The settings of the I/O pages land in the record fields the device
// factory and the targets read.
TEST(IoDeviceLayer, SettingsLandInTheRecords) {
  Records r;
  IoDeviceLayer layer(r.owner);
  DeviceServices services(layer);
  ValueServices& v = services;
  v.setIoValue(NOSAVEPARAM_INPUT1_Device, -800000);
  v.setIoValue(PARAM_NORMALOUTPUT_Enabled, 1);
  v.setIoValue(NOSAVEPARAM_NORMALOUTPUT_Device, -800000);
  v.setIoValue(ID_INPUTCHANNELS_LISTMANAGER, 1);
  v.setIoValue(PARAM_AsioInput1_1 + 1, 70);  // no such device channel
  v.setIoValue(PARAM_NORMALOUTPUT_Volume, 0.5);
  v.setIoValue(PARAM_NORMALOUTPUT_BufferSize, 0.2);
  v.setIoValue(PARAM_NORMALOUTPUT_CODEC, 3);
  v.setIoValue(PARAM_INPUT2_Mode, 2);  // backup
  v.setIoText(PARAM_INPUT1_URL, "/tmp/in file $x.wav");
  v.setIoText(PARAM_NORMALOUTPUT_URL, "/tmp/out.wav");
  v.setIoText(PARAM_ANY_FFMPEG_BINARY, "/usr/bin/ffmpeg");

  const DeviceConfig& in = r.io.records[kIoInput1];
  const DeviceConfig& hd = r.io.records[kIoHdOutput];
  EXPECT_EQ(in.deviceSelection.requested, -800000);
  EXPECT_EQ(in.mono, 1);
  EXPECT_EQ(in.deviceMap.channel[1], -1);
  EXPECT_STREQ(in.inputAddress, "/tmp/in file $x.wav");
  EXPECT_EQ(hd.ioEnabled, 1);
  EXPECT_EQ(hd.deviceSelection.requested, -800000);
  EXPECT_FLOAT_EQ(hd.deviceMap.gain[0], 0.5f);
  EXPECT_FLOAT_EQ(hd.deviceMap.gain[63], 0.5f);
  EXPECT_FLOAT_EQ(hd.bufferSecondsBase, 0.2f);
  EXPECT_EQ(hd.codecIndex, 3);
  EXPECT_EQ(r.io.records[kIoInput2].inputRole, 2);
  EXPECT_EQ(r.owner.outputRouting, 2);
  EXPECT_STREQ(hd.outputTarget, "/tmp/out.wav");
  for (const DeviceConfig& record : r.io.records)
    EXPECT_STREQ(record.ffmpegPath, "/usr/bin/ffmpeg");

  // Pass A takes back what the records hold.
  double value = 0;
  ASSERT_TRUE(v.ioValue(NOSAVEPARAM_INPUT1_Device, value));
  EXPECT_EQ(value, -800000);
  ASSERT_TRUE(v.ioValue(ID_INPUTCHANNELS_LISTMANAGER, value));
  EXPECT_EQ(value, 1);
  EXPECT_STREQ(v.ioText(PARAM_NORMALOUTPUT_URL), "/tmp/out.wav");
}

// A model made over the records starts from what they hold: an output's
// volume from its full gain (not silence), the devices from "none".
TEST(IoDeviceLayer, TheModelStartsFromTheRecords) {
  Records r;
  r.io.records[kIoHdOutput].deviceSelection = {-800000, -800000};
  InstanceModel instance = createInstanceModel(&r.owner, 0);
  auto* volume = dynamic_cast<PFloat*>(instance.model->getParam(PARAM_NORMALOUTPUT_Volume));
  ASSERT_NE(volume, nullptr);
  EXPECT_FLOAT_EQ(volume->getValue(5), 1.0f);
  auto* hd = dynamic_cast<PEnum*>(instance.model->getParam(NOSAVEPARAM_NORMALOUTPUT_Device));
  ASSERT_NE(hd, nullptr);
  EXPECT_EQ(hd->live, -800000);
  // A record changed below the model stays as it is until the item itself
  // changes.
  r.io.records[kIoInput1].latencyFrames.requested = 512;
  instance.model->passes.copyValuesToProcessing(*instance.model);
  EXPECT_FLOAT_EQ(r.io.records[kIoHdOutput].deviceMap.gain[0], 1.0f);
  EXPECT_EQ(r.io.records[kIoHdOutput].deviceSelection.requested, -800000);
  EXPECT_EQ(r.io.records[kIoInput1].latencyFrames.requested, 512);
  // Each output keeps its stereo image through the model's first pass: the
  // left device channel carries processing channel 0, the right one 1.
  for (int32_t k : {kIoHdOutput, kIoFmOutput, kIoLqllOutput}) {
    const ChannelMap<kMaxDeviceChannels>& map = r.io.records[k].deviceMap;
    EXPECT_EQ(map.channel[0], 0) << "record " << k;
    EXPECT_EQ(map.channel[1], 1) << "record " << k;
    EXPECT_EQ(map.channel[2], -1) << "record " << k;
  }
  destroyInstanceModel(instance);
}

// An edit of an I/O item in the model (a choice or switch by its number,
// a text as typed) reaches its record with the model's next update.
TEST(IoDeviceLayer, ModelEditsReachTheRecords) {
  Records r;
  InstanceModel instance = createInstanceModel(&r.owner, 0);
  Model& m = *instance.model;
  const DeviceConfig& in = r.io.records[kIoInput1];
  const DeviceConfig& hd = r.io.records[kIoHdOutput];
  struct NumberCase {
    int32_t id;
    int32_t value;
    const int32_t* field;
  };
  const NumberCase numbers[] = {
      {NOSAVEPARAM_INPUT1_Device, -800000, &in.deviceSelection.requested},
      {NOSAVEPARAM_NORMALOUTPUT_Device, -800000, &hd.deviceSelection.requested},
      {PARAM_NORMALOUTPUT_CODEC, 6, &hd.codecIndex},
  };
  for (const NumberCase& c : numbers) {
    auto* item = dynamic_cast<ValuedParameter<int32_t>*>(m.getParam(c.id));
    ASSERT_NE(item, nullptr) << c.id;
    EXPECT_TRUE(item->setWithWarning(0, c.value)) << c.id;
    instance.session->modified = true;
    m.updateModel(instance.session, 0);
    EXPECT_EQ(*c.field, c.value) << c.id;
  }
  auto* enabled = dynamic_cast<PBool*>(m.getParam(PARAM_NORMALOUTPUT_Enabled));
  ASSERT_NE(enabled, nullptr);
  EXPECT_EQ(hd.ioEnabled, 0);
  EXPECT_TRUE(enabled->setWithWarning(0, 1));
  instance.session->modified = true;
  m.updateModel(instance.session, 0);
  EXPECT_EQ(hd.ioEnabled, 1);

  struct TextCase {
    int32_t id;
    const char* text;
    const char* field;
    const char* alsoIn;  // a second record the text goes to, or null
  };
  // The FFmpeg program serves every record's FFmpeg device.
  const TextCase texts[] = {
      {PARAM_INPUT1_URL, "/tmp/in.wav", in.inputAddress, nullptr},
      {PARAM_NORMALOUTPUT_URL, "/tmp/out.wav", hd.outputTarget, nullptr},
      {PARAM_ANY_FFMPEG_BINARY, "/usr/bin/ffmpeg", in.ffmpegPath, hd.ffmpegPath},
  };
  for (const TextCase& c : texts) {
    auto* item = dynamic_cast<ControlInterface*>(m.getParam(c.id));
    ASSERT_NE(item, nullptr) << c.id;
    EXPECT_TRUE(item->setFromText(0, c.text, false)) << c.id;
    m.updateModel(instance.session, 0);
    EXPECT_STREQ(c.field, c.text) << c.id;
    if (c.alsoIn != nullptr) {
      EXPECT_STREQ(c.alsoIn, c.text) << c.id;
    }
  }
  destroyInstanceModel(instance);
}

// The streaming pages reach the stream records (5..12) and the shared
// stream settings; a stream switched on selects its own streaming device.
TEST(IoDeviceLayer, StreamPagesReachTheStreamRecords) {
  Records r;
  InstanceModel instance = createInstanceModel(&r.owner, 0);
  Model& m = *instance.model;
  const StreamSettings& first = r.io.records[kIoFirstStream].stream;
  const StreamSettings& third = r.io.records[kIoFirstStream + 2].stream;
  struct NumberCase {
    int32_t id;
    double value;
    const void* field;
    bool isFloat;
  };
  const NumberCase numbers[] = {
      {PARAM_STREAMOUTPUT_PORT, 8010, &first.port, false},
      {PARAM_STREAMOUTPUT_Connection, 2, &first.protocol, false},
      {PARAM_STREAMOUTPUT_SCID, 5, &first.shoutcastId, false},
      {PARAM_STREAMOUTPUT_CodecFormat2, 1, &first.codec2, false},
      {PARAM_STREAMOUTPUT_Mp3Bitrate, 192, &first.mp3Bitrate, false},
      {PARAM_STREAMOUTPUT_Samplerate, 2, &first.outputRateChoice, false},
      {PARAM_STREAMOUTPUT_PORT_1, 8030, &third.port, false},
      {PARAM_STREAMOUTPUT_Mp3Bitrate_1, 256, &third.mp3Bitrate, false},
      {PARAM_STREAMOUTPUT_VorbisQuality_1, 0.7, &third.vorbisQuality, true},
  };
  for (const NumberCase& c : numbers) {
    Parameter* item = m.getParam(c.id);
    ASSERT_NE(item, nullptr) << c.id;
    if (c.isFloat) {
      auto* number = dynamic_cast<PFloat*>(item);
      ASSERT_NE(number, nullptr) << c.id;
      EXPECT_TRUE(number->setWithWarning(0, static_cast<float>(c.value))) << c.id;
    } else if (auto* choice = dynamic_cast<ValuedParameter<int32_t>*>(item)) {
      EXPECT_TRUE(choice->setWithWarning(0, static_cast<int32_t>(c.value))) << c.id;
    } else {
      auto* typed = dynamic_cast<ControlInterface*>(item);
      ASSERT_NE(typed, nullptr) << c.id;
      EXPECT_TRUE(typed->setFromText(0, std::to_string(static_cast<int>(c.value)).c_str(), false))
          << c.id;
    }
    instance.session->modified = true;
    m.updateModel(instance.session, 0);
    const double got =
        c.isFloat ? *static_cast<const float*>(c.field) : *static_cast<const int32_t*>(c.field);
    EXPECT_NEAR(got, c.value, 1e-6) << c.id;
  }
  struct TextCase {
    int32_t id;
    const char* text;
    const char* field;
  };
  const TextCase texts[] = {
      {PARAM_STREAMOUTPUT_IP, "stream.example.net", first.host},
      {PARAM_STREAMOUTPUT_PATH, "/live.mp3", first.mount},
      {PARAM_STREAMOUTPUT_PASSWORD, "pa55", first.password},
      {PARAM_STREAMOUTPUT_IP_1, "10.0.0.9", third.host},
      {PARAM_STREAMOUTPUT_NAME, "Radio One", r.io.streamShared.name},
      {PARAM_STREAMOUTPUT_ARTIST, "The Band", r.io.streamShared.tags[kTagArtist].text},
      {PARAM_STREAMOUTPUT_TITLE_FROMFILE_FROM, "TITLE=", r.io.streamShared.tags[kTagTitle].from},
  };
  for (const TextCase& c : texts) {
    auto* item = dynamic_cast<ControlInterface*>(m.getParam(c.id));
    ASSERT_NE(item, nullptr) << c.id;
    EXPECT_TRUE(item->setFromText(0, c.text, false)) << c.id;
    instance.session->modified = true;
    m.updateModel(instance.session, 0);
    EXPECT_STREQ(c.field, c.text) << c.id;
  }
  auto* on = dynamic_cast<PBool*>(m.getParam(PARAM_STREAMOUTPUT_Enabled_1));
  ASSERT_NE(on, nullptr);
  EXPECT_TRUE(on->setWithWarning(0, 1));
  instance.session->modified = true;
  m.updateModel(instance.session, 0);
  const DeviceConfig& record = r.io.records[kIoFirstStream + 2];
  EXPECT_EQ(record.ioEnabled, 1);
  EXPECT_EQ(decodeDeviceSelection(record.deviceSelection.requested).kind, kStreamingOutputDevice);
  EXPECT_NE(record.deviceSelection.requested,
            r.io.records[kIoFirstStream].deviceSelection.requested);
  destroyInstanceModel(instance);
}

// The AES67 rows of the input and output pages reach the records the
// network device factory reads.
TEST(IoDeviceLayer, Aes67PageRowsReachTheRecords) {
  Records r;
  IoDeviceLayer layer(r.owner);
  DeviceServices services(layer);
  services.setIoValue(PARAM_Input1_LiveWire_SubIP, 77);
  services.setIoValue(PARAM_Input1_LiveWire_MaxDelay, 0.02);
  services.setIoValue(PARAM_Output1_AES67_blocksize_samples, 12);
  services.setIoValue(PARAM_FMOutput1_LiveWire_SubIP, 300);  // past a byte: the largest
  services.setIoText(PARAM_Output1_LiveWire_Name, "Studio A");
  services.setIoText(PARAM_Input1_Dante_Port, "0.1");
  services.setIoText(PARAM_FMOutput1_Dante_Port, "12.345678");  // cut to the record's 7
  services.setIoValue(PARAM_Input1_LiveWIre_NIC, static_cast<int32_t>(0xc0a8010au));
  services.setIoValue(PARAM_FMOutput1_LiveWIre_NIC, 0x7f000001);
  EXPECT_EQ(r.records(kIoInput1).aes67GroupByte, 77);
  EXPECT_DOUBLE_EQ(r.records(kIoInput1).aes67LateAllowance, 0.02);
  EXPECT_EQ(r.records(kIoHdOutput).aes67FramesPerPacket, 12);
  EXPECT_EQ(r.records(kIoFmOutput).aes67GroupByte, 255);
  EXPECT_STREQ(r.records(kIoHdOutput).aes67Name, "Studio A");
  EXPECT_STREQ(r.records(kIoFmOutput).aes67Name, "");
  EXPECT_STREQ(r.records(kIoInput1).aes67GroupText, "0.1");
  EXPECT_STREQ(r.records(kIoFmOutput).aes67GroupText, "12.3456");
  EXPECT_STREQ(r.records(kIoHdOutput).aes67GroupText, "");
  EXPECT_EQ(r.records(kIoInput1).aes67Interface, 0xc0a8010au);  // 192.168.1.10
  EXPECT_EQ(r.records(kIoFmOutput).aes67Interface, 0x7f000001u);
  EXPECT_EQ(r.records(kIoHdOutput).aes67Interface, 0u);
  double held = 0;
  EXPECT_TRUE(services.ioValue(PARAM_Output1_AES67_blocksize_samples, held));
  EXPECT_EQ(held, 12);
}

// The passes' states of streaming and discovery come from the device
// layer: streaming from the start-up's library flag, the discovery sources
// as last chosen (the receiver is not started here: it would join groups
// on the machine's network), the forced rate from an AES67 input.
TEST(IoDeviceLayer, StreamingAndDiscoveryStates) {
  Records r;
  IoDeviceLayer layer(r.owner);
  DeviceServices services(layer);
  const uint8_t loaded = streamingLibrariesLoaded;
  for (uint8_t flag : {0, 1}) {
    streamingLibrariesLoaded = flag;
    EXPECT_EQ(services.state(PassState::StreamingLibrary, 0), flag);
  }
  streamingLibrariesLoaded = loaded;
  services.setState(PassState::DiscoverySource, 1, 1);
  EXPECT_EQ(services.state(PassState::DiscoverySource, 0), 0);
  EXPECT_EQ(services.state(PassState::DiscoverySource, 1), 1);
  EXPECT_EQ(services.state(PassState::DiscoverySource, 2), 0);
  services.setState(PassState::DiscoverySource, 1, 0);
  EXPECT_EQ(services.state(PassState::DiscoverySource, 1), 0);
  EXPECT_EQ(services.state(PassState::DiscoveryRunning, 0), 0);

  EXPECT_EQ(services.aes67ForcedSampleRate(), 0);
  services.setState(PassState::ShownRate, 0, 48000);
  services.setState(PassState::RateByAes67, 0, 1);
  EXPECT_EQ(services.aes67ForcedSampleRate(), 48000);
  services.setState(PassState::RateByAes67, 0, 0);
  EXPECT_EQ(services.aes67ForcedSampleRate(), 0);
}

// The sample-rate choice is the rate every device record asks for, the
// outputs' too: they carry the path, which runs at the input's rate. A rate
// outside the choices (an unknown host rate) leaves the records as they are.
TEST(IoDeviceLayer, TheSampleRateChoiceReachesEveryRecord) {
  Records r;
  InstanceModel instance = createInstanceModel(&r.owner, 0);
  Model& m = *instance.model;
  auto* rate = dynamic_cast<PEnum*>(m.getParam(PARAM_INPUT_SampleRate));
  ASSERT_NE(rate, nullptr);
  const struct {
    int32_t chosen;
    int32_t expected;
  } cases[] = {{48000, 48000}, {32000, 32000}, {96000, 96000}, {192000, 192000}};
  for (const auto& c : cases) {
    EXPECT_TRUE(rate->setWithWarning(0, c.chosen)) << c.chosen;
    instance.session->modified = true;
    m.updateModel(instance.session, 0);
    for (int32_t k = 0; k < kDeviceConfigCount; ++k)
      EXPECT_EQ(r.io.records[k].sampleRate.requested, c.expected) << "record " << k;
  }
  IoDeviceLayer layer(r.owner);
  layer.applyInputRate(0);
  layer.applyInputRate(1000000);
  for (const DeviceConfig& record : r.io.records) EXPECT_EQ(record.sampleRate.requested, 192000);
  destroyInstanceModel(instance);
}

// The FM output carries what the FM path makes: with FM on and a stereo or
// RDS encoder on, the composite at four times the processing rate; the
// other records keep the input's rate. FM on with both encoders off is
// mono FM at the input rate.
TEST(IoDeviceLayer, TheFmOutputRecordAsksForTheCompositeRate) {
  Records r;
  InstanceModel instance = createInstanceModel(&r.owner, 0);
  Model& m = *instance.model;
  auto set = [&](int32_t id, int32_t value) {
    Parameter* p = m.getParam(id);
    ASSERT_NE(p, nullptr) << id;
    if (auto* choice = dynamic_cast<ValuedParameter<int32_t>*>(p)) choice->setWithWarning(0, value);
    if (auto* on = dynamic_cast<ValuedParameter<uint8_t>*>(p))
      on->setWithWarning(0, static_cast<uint8_t>(value != 0));
  };
  const struct {
    int32_t input;
    bool fm, stereo, rds;
    int32_t fmRate;
  } cases[] = {{48000, true, true, true, 192000},  {44100, true, true, false, 176400},
               {96000, true, false, true, 192000}, {32000, true, true, true, 128000},
               {48000, true, false, false, 48000}, {48000, false, true, true, 48000},
               {192000, true, true, true, 192000}};
  for (const auto& c : cases) {
    set(PARAM_INPUT_SampleRate, c.input);
    set(PARAM_FM_Enabled, c.fm);
    set(PARAM_FM_StereoEncoder, c.stereo);
    set(PARAM_FM_RdsEncoder, c.rds);
    instance.session->modified = true;
    m.updateModel(instance.session, 0);
    for (int32_t k = 0; k < kDeviceConfigCount; ++k) {
      EXPECT_EQ(r.io.records[k].sampleRate.requested, k == kIoFmOutput ? c.fmRate : c.input)
          << "record " << k << ", input " << c.input << ", FM " << c.fm << c.stereo << c.rds;
    }
  }
  destroyInstanceModel(instance);
}

// The program offers the two inputs and the HD and FM outputs; the
// streaming outputs are not offered. A target is in use only while it is
// offered and switched on.
TEST(IoDeviceLayer, OffersTheTargetsThisProgramHas) {
  Records r;
  for (DeviceConfig& record : r.io.records) setDefaultIoConfig(record);  // no place set
  IoDeviceLayer layer(r.owner);
  DeviceServices services(layer);
  services.setIoValue(PARAM_DSO_Enabled, 1);
  for (int32_t k : {kIoFmOutput, kIoInput1, kIoInput2, kIoHdOutput})
    EXPECT_EQ(r.io.records[k].secondEnable, 1) << k;
  // The streams are offered only when the stream server library loaded.
  for (int32_t k = kIoFirstStream; k < kDeviceConfigCount; ++k)
    EXPECT_EQ(r.io.records[k].secondEnable, streamingLibrariesLoaded) << k;
  for (int32_t k = 0; k < kDeviceConfigCount; ++k) {
    EXPECT_EQ(r.io.records[k].recordIndex, k);
    EXPECT_EQ(r.io.records[k].isInput, k == kIoInput1 || k == kIoInput2 ? 1 : 0) << k;
  }
  EXPECT_TRUE(services.fmOutputActive());
  EXPECT_FALSE(services.hdOutputActive());
}

// Before the processing object has its records nothing is taken; the
// services hand the settings over again once the records exist.
TEST(IoDeviceLayer, SettingsWaitForTheRecords) {
  Records r;
  r.owner.ioConfiguration = nullptr;
  IoDeviceLayer layer(r.owner);
  DeviceServices services(layer);
  services.setIoValue(NOSAVEPARAM_DSO_Device, 3);
  services.setIoText(PARAM_INPUT1_URL, "http://example.org/live");
  r.owner.ioConfiguration = &r.io;
  services.setIoValue(NOSAVEPARAM_DSO_Device, 3);
  services.setIoText(PARAM_INPUT1_URL, "http://example.org/live");
  EXPECT_EQ(r.io.records[kIoFmOutput].deviceSelection.requested, 3);
  EXPECT_STREQ(r.io.records[kIoInput1].inputAddress, "http://example.org/live");
}

// The configuration step reads the records under the device mutex, so an
// edit is written only under it: while the step holds it, the edit waits in
// the services (which show it to the pages all the same) and reaches the
// record with the next pass once the mutex is free, never half written
// beside the step's read.
TEST(IoDeviceLayer, EditsReachTheRecordsOnlyUnderTheDeviceMutex) {
  Records r;
  IoDeviceLayer layer(r.owner);
  DeviceServices services(layer);
  pthread_mutex_t* records = &deviceManagerInstance().deviceMutex;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread step([&] {
    pthread_mutex_lock(records);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pthread_mutex_unlock(records);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int32_t table[64];
  for (int32_t c = 0; c < 64; ++c) table[c] = c < 2 ? 1 - c : -1;
  auto pass = [&] {
    services.setIoValue(NOSAVEPARAM_DSO_Device, 3);
    services.setIoText(PARAM_INPUT1_URL, "http://example.org/live");
    services.setIoValue(PARAM_STREAMOUTPUT_PORT, 8010);
    services.setChannelOverrides(kIoFmOutput, table);
    services.setFfmpegPairing(true);
  };
  const DeviceConfig before = r.io.records[kIoFmOutput];
  const int32_t portBefore = r.io.records[kIoFirstStream].stream.port;
  pass();
  const DeviceConfig& fm = r.io.records[kIoFmOutput];
  EXPECT_EQ(fm.deviceSelection.requested, before.deviceSelection.requested);
  EXPECT_EQ(fm.deviceMap.channel[0], before.deviceMap.channel[0]);
  EXPECT_STREQ(r.io.records[kIoInput1].inputAddress, "");
  EXPECT_EQ(r.io.records[kIoFirstStream].stream.port, portBefore);
  EXPECT_EQ(r.io.records[kIoHdOutput].linked, 0);
  // The pages show the edits meanwhile, not the records' older values.
  double value = 0;
  ASSERT_TRUE(services.ioValue(NOSAVEPARAM_DSO_Device, value));
  EXPECT_EQ(value, 3);
  ASSERT_TRUE(services.ioValue(PARAM_STREAMOUTPUT_PORT, value));
  EXPECT_EQ(value, 8010);
  EXPECT_STREQ(services.ioText(PARAM_INPUT1_URL), "http://example.org/live");
  int32_t shown[64] = {};
  ASSERT_TRUE(services.channelOverrides(kIoFmOutput, shown));
  EXPECT_EQ(shown[0], 1);

  release = true;
  step.join();
  pass();
  EXPECT_EQ(fm.deviceSelection.requested, 3);
  EXPECT_EQ(fm.deviceMap.channel[0], 1);
  EXPECT_EQ(fm.deviceMap.channel[1], 0);
  EXPECT_STREQ(r.io.records[kIoInput1].inputAddress, "http://example.org/live");
  EXPECT_EQ(r.io.records[kIoFirstStream].stream.port, 8010);
  EXPECT_EQ(r.io.records[kIoHdOutput].linked, 1);
}

// An output's channel table goes to its record's device channel map; a
// choice outside the channels selects none.
TEST(IoDeviceLayer, ChannelOverridesAndPairing) {
  Records r;
  IoDeviceLayer layer(r.owner);
  DeviceServices services(layer);
  int32_t table[64];
  for (int32_t c = 0; c < 64; ++c) table[c] = c < 2 ? 1 - c : -1;
  table[5] = 99;
  services.setChannelOverrides(kIoFmOutput, table);
  const DeviceConfig& fm = r.io.records[kIoFmOutput];
  EXPECT_EQ(fm.deviceMap.channel[0], 1);
  EXPECT_EQ(fm.deviceMap.channel[1], 0);
  EXPECT_EQ(fm.deviceMap.channel[5], -1);
  services.setFfmpegPairing(true);
  EXPECT_EQ(r.io.records[kIoHdOutput].linked, 1);
}

// The records with the instance's I/O record and its groups of targets.
struct Targets : Records {
  Targets() : record(std::make_unique<InstanceIo>()), layer(owner), services(layer) {
    buildIoGroups(*record);
    owner.instanceIo = record.get();
  }
  ~Targets() {
    owner.instanceIo = nullptr;
    destroyIoGroups(*record);
  }
  std::unique_ptr<InstanceIo> record;
  IoDeviceLayer layer;
  DeviceServices services;
};

// A meter's device slot shows the texts of the target its record last
// addressed: device text, then error text, then buffer status.
TEST(IoDeviceLayer, StatusTextsOfTheTargets) {
  Targets t;
  InstanceIo* io = t.record.get();
  IoDeviceLayer& layer = t.layer;
  DeviceServices& services = t.services;
  OutputTarget* fm = io->outputGroup(kFmOutput)->target(0);
  fm->config = &t.records(kIoFmOutput);
  fm->setErrorText("Could not open device");
  char text[128];
  ASSERT_TRUE(services.deviceStatus(kIoFmOutput, text, sizeof text));
  EXPECT_STREQ(text, "Could not open device");
  EXPECT_FALSE(services.deviceStatus(kIoHdOutput, text, sizeof text));

  // The converter read-out of a target is its converter's record.
  InputTarget* input = io->inputGroup(kRegularInput)->target(0);
  input->config = &t.records(kIoInput1);
  input->converterParams.estimate = 1.25f;
  input->converterParams.tracking = 1;
  uint8_t record[DeviceLayer::kResamplerRecordSize];
  ASSERT_TRUE(layer.resamplerStatus(kIoInput1, record));
  float estimate = 0;
  std::memcpy(&estimate, record + 4 * 8, 4);
  EXPECT_EQ(estimate, 1.25f);
  EXPECT_EQ(record[52], 1);
}

// A device that reports a stream title, as an FFmpeg input does.
class TitledDevice : public SCDevice {
 public:
  TitledDevice() : SCDevice(kFfmpegDevice, true, false) {}
  const char* name() const override { return "titled"; }
  bool open() override { return true; }
  bool start() override { return true; }
  bool stop() override { return true; }
  bool statusText(char* buffer, int32_t bytes) override {
    buffer[0] = 1;  // the title changed
    std::snprintf(buffer + 1, static_cast<size_t>(bytes - 1), "%s", "Artist - Title");
    return true;
  }
};

// Input 1's device gives the now-playing text and, as the plug-in host,
// the rate the host forces.
TEST(IoDeviceLayer, InputTitleAndHostRate) {
  Targets t;
  InstanceIo* io = t.record.get();
  DeviceServices& services = t.services;
  InputTarget* input = io->inputGroup(kRegularInput)->target(0);
  input->config = &t.records(kIoInput1);

  TitledDevice titled;
  input->device = &titled;
  EXPECT_STREQ(services.nowPlaying(1), "Artist - Title");
  EXPECT_EQ(services.state(PassState::Input1NowPlaying, 0), 1);
  EXPECT_EQ(services.pluginHostRate(), 0);

  SCPluginDevice host(io);
  host.sampleRate = {44100, 44100};
  input->device = &host;
  EXPECT_STREQ(services.nowPlaying(1), "");
  EXPECT_EQ(services.pluginHostRate(), 44100);
  services.setIoValue(NOSAVEPARAM_INPUT1_Device, -700000);
  EXPECT_EQ(services.hostForcedSampleRate(), 44100);

  input->device = nullptr;
}

// The clock-following settings of input 1, input 2 and the HD output reach
// the converter values of their records; input 2 takes its speed as turbo
// and input 1's extra delay.
TEST(IoDeviceLayer, FollowSettingsReachTheConverters) {
  Records r;
  InstanceModel instance = createInstanceModel(&r.owner, 0);
  Model& m = *instance.model;
  const ConverterParams& in1 = r.io.records[kIoInput1].converterParams;
  const ConverterParams& in2 = r.io.records[kIoInput2].converterParams;
  const ConverterParams& hd = r.io.records[kIoHdOutput].converterParams;
  // The items start from the converters' own values.
  auto* speed = dynamic_cast<PFloat*>(m.getParam(PARAM_sample_rate_follow_speed));
  ASSERT_NE(speed, nullptr);
  EXPECT_FLOAT_EQ(speed->getValue(5), 0.005f);
  struct Case {
    int32_t id;
    double value;
    const float* field;  // or null: the tap count
    const int32_t* taps;
  };
  const Case cases[] = {
      {PARAM_sample_rate_follow_speed, 0.02, &in1.minimumGain, nullptr},
      {PARAM_sample_rate_follow_turbo, 0.3, &in1.gainScale, nullptr},
      {PARAM_sample_rate_follow_maxchange, 0.05, &in1.factorLimit, nullptr},
      {PARAM_sample_rate_follow_resample_quality, 24, nullptr, &in1.tapCount},
      {PARAM_sample_rate_follow_extraoffset, 0.25, &in1.referenceValue, nullptr},
      {PARAM_input2_sample_rate_follow_speed, 0.04, &in2.minimumGain, nullptr},
      {PARAM_input2_sample_rate_follow_resample_quality, 8, nullptr, &in2.tapCount},
      {PARAM_sample_rate_follow_speed_NORMAL, 0.03, &hd.minimumGain, nullptr},
      {PARAM_sample_rate_follow_turbo_NORMAL, 0.2, &hd.gainScale, nullptr},
      {PARAM_sample_rate_follow_maxchange_NORMAL, 0.002, &hd.factorLimit, nullptr},
      {PARAM_sample_rate_follow_resample_quality_NORMAL, 32, nullptr, &hd.tapCount},
      {PARAM_sample_rate_follow_extraoffset_NORMAL, -0.5, &hd.referenceValue, nullptr},
  };
  for (const Case& c : cases) {
    auto* control = dynamic_cast<ControlInterface*>(m.getParam(c.id));
    ASSERT_NE(control, nullptr) << c.id;
    char text[32];
    std::snprintf(text, sizeof text, "%g", c.value);
    if (auto* f = dynamic_cast<PFloat*>(m.getParam(c.id))) {
      f->setValue(static_cast<float>(c.value));
    } else {
      EXPECT_TRUE(control->setFromText(0, text, false)) << c.id;
    }
    instance.session->modified = true;
    m.updateModel(instance.session, 0);
    if (c.field != nullptr) {
      EXPECT_NEAR(*c.field, c.value, 1e-6) << c.id;
    } else {
      EXPECT_EQ(*c.taps, static_cast<int32_t>(c.value)) << c.id;
    }
  }
  EXPECT_NEAR(in2.gainScale, 0.04, 1e-6);
  EXPECT_NEAR(in2.referenceValue, 0.25, 1e-6);

  // The maximum change bounds the correction a tracker makes: with the fill
  // far above its target the step settles at 1 + the limit.
  RateTrackerPtr tracker = createRateTracker();
  ConverterParams params = hd;
  params.referenceValue = 0.0f;
  int64_t now = 1000000000;
  for (int32_t step = 0; step < 3000; ++step, now += 5000000)
    trackRateAt(*tracker, params, 48000.0f, 1.0f, 1.0f, 1.0, now);
  EXPECT_NEAR(params.correctionFactor, 1.002, 1e-6);
  EXPECT_NEAR(tracker->design.step, 1.002, 1e-6);
  destroyInstanceModel(instance);
}

// Every device that reports an error reaches the model's message list with
// its name and number (counted from 1), under its own code.
TEST(IoDeviceLayer, DeviceErrorsReachTheMessageList) {
  Records r;
  SCDeviceManager manager;
  IoDeviceLayer layer(r.owner, &manager);
  TitledDevice quiet, failing;
  std::snprintf(failing.errorText, sizeof failing.errorText, "%s", "Device unavailable");
  manager.devices[2].store(&quiet);
  manager.devices[5].store(&failing);
  InstanceModel instance = createInstanceModel(&r.owner, 0, nullptr, &layer);
  Model& m = *instance.model;
  ASSERT_TRUE(m.hooks.soundCardErrors);
  const std::vector<SoundCardError> errors = m.hooks.soundCardErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].name, "titled");
  EXPECT_EQ(errors[0].number, 5);
  EXPECT_EQ(errors[0].error, "Device unavailable");
  m.updateModel(instance.session, 0);
  auto* owner = dynamic_cast<ErrorListOwner*>(m.getParam(kErrorListId));
  ASSERT_NE(owner, nullptr);
  bool posted = false;
  for (const ErrorListEntry& e : owner->errorList().slots)
    posted = posted || (e.code == -13 && e.text == "titled 6: Device unavailable");
  EXPECT_TRUE(posted);
  manager.devices[2].store(nullptr);
  manager.devices[5].store(nullptr);
  destroyInstanceModel(instance);
}

// The device layer reaches the model of its instance through the hooks.
class DeviceModelHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = modelHooks;
    savedQuery = soundCardBufferQuery;
    installDeviceModelHooks();
    instance = createInstanceModel(nullptr, 0);
    registerDeviceModel(&records.owner, instance.model);
  }
  void TearDown() override {
    forgetDeviceModel(&records.owner);
    destroyInstanceModel(instance);
    modelHooks = saved;
    soundCardBufferQuery = savedQuery;
    setSoundCardLister(nullptr);
  }
  InstanceIo& io() {
    ioRecord.owner = &records.owner;
    return ioRecord;
  }

  ModelHooks saved;
  SoundCardBufferQuery savedQuery = nullptr;
  Records records;
  InstanceModel instance;
  InstanceIo ioRecord;
};

TEST_F(DeviceModelHooks, LowLatencySwitchAndGroupNames) {
  auto* lqll = dynamic_cast<PBool*>(instance.model->getParam(PARAM_LQLL_Enabled));
  ASSERT_NE(lqll, nullptr);
  lqll->setValue(1);
  EXPECT_TRUE(modelHooks.lowLatencyEnabled(io()));
  modelHooks.switchOffLowLatency(io());
  EXPECT_EQ(lqll->getValue(5), 0);
  EXPECT_FALSE(modelHooks.lowLatencyEnabled(io()));

  const char* fm = modelHooks.groupName(io(), false, 1);
  ASSERT_NE(fm, nullptr);
  EXPECT_STREQ(fm, instance.model->getParam(ID_SUBLEVEL_SOUNDCARDS_FM)->name());
  EXPECT_EQ(modelHooks.groupName(io(), true, 2), nullptr);  // no page: the fixed name
  ioRecord.owner = nullptr;
  EXPECT_EQ(modelHooks.groupName(ioRecord, false, 0), nullptr);
}

// Both input meters show a backup input that took over; every view learns
// of a change, and only of a change.
TEST_F(DeviceModelHooks, InputMetersShowTheBackupState) {
  PDisplayTwo* meters[2] = {
      dynamic_cast<PDisplayTwo*>(instance.model->getParam(OUTPUT_LEVEL_INPUT)),
      dynamic_cast<PDisplayTwo*>(instance.model->getParam(OUTPUT_LEVEL_INPUT2))};
  for (PDisplayTwo* meter : meters) {
    ASSERT_NE(meter, nullptr);
    for (int32_t view = 0; view < kViewCount; ++view) meter->takeViewChanged(view);
  }
  for (const bool engaged : {true, true, false}) {
    SCOPED_TRACE(engaged);
    const bool change = meters[0]->backupEngaged.load() != engaged;
    modelHooks.inputMeterState(io(), engaged);
    for (PDisplayTwo* meter : meters) {
      EXPECT_EQ(meter->backupEngaged.load(), engaged);
      for (int32_t view : {0, kViewCount - 1}) EXPECT_EQ(meter->takeViewChanged(view), change);
    }
  }
}

// A buffer length is stored within the item's limits, and a raised lower
// limit holds later stores.
TEST_F(DeviceModelHooks, BufferItemsKeepTheirLimits) {
  DeviceConfig& hd = records.io.records[kIoHdOutput];
  auto* item = dynamic_cast<PFloat*>(instance.model->getParam(PARAM_NORMALOUTPUT_BufferSize));
  ASSERT_NE(item, nullptr);
  EXPECT_FLOAT_EQ(modelHooks.storeBufferSeconds(hd, 0.05f), 0.05f);
  EXPECT_FLOAT_EQ(item->getValue(5), 0.05f);
  EXPECT_FLOAT_EQ(modelHooks.storeBufferSeconds(hd, 30.0f), 12.5f);
  modelHooks.setBufferLowerLimit(hd, 0.04267f);
  EXPECT_FLOAT_EQ(modelHooks.storeBufferSeconds(hd, 0.02133f), 0.04267f);
}

// An opened device shows its figures on its record's buffer display.
TEST_F(DeviceModelHooks, DeviceOpenFillsTheBufferDisplay) {
  auto* info = dynamic_cast<PAsioBufferInfo*>(instance.model->getParam(PARAM_AsioBufferInfoFM));
  ASSERT_NE(info, nullptr);
  modelHooks.deviceOpened(records.io.records[kIoFmOutput], 192000, 1024, 4800, 0.1f);
  EXPECT_EQ(info->sampleRate, 192000);
  EXPECT_EQ(info->blockSize, 1024);
  EXPECT_EQ(info->processingSamples, 4800);
  char text[192];
  info->blockText(text);
  EXPECT_STREQ(text, "1024 samples");
}

// A device thread that offers a record other channels leaves the choices
// alone (the passes may be reading them); the next pass shows the new
// options in every view, for that record's choices only.
TEST_F(DeviceModelHooks, ChannelChoicesShowNewChannelsFromTheNextPass) {
  Model& model = *instance.model;
  const int32_t ids[] = {PARAM_AsioInput1_1, PARAM_AsioInput1_1 + 1, PARAM_AsioNormOut1,
                         PARAM_AsioNormOut3 + 5};
  for (int32_t id : ids) {
    ASSERT_NE(dynamic_cast<PEnum*>(model.getParam(id)), nullptr) << id;
    dynamic_cast<PEnum*>(model.getParam(id))->optionsChanged.putAll(0);
  }
  modelHooks.channelChoicesChanged(records.io.records[kIoInput1]);
  for (int32_t id : ids)
    EXPECT_FALSE(dynamic_cast<PEnum*>(model.getParam(id))->optionsChanged.test(0)) << id;
  ASSERT_TRUE(model.passes.copyValuesFromProcessing);
  model.passes.copyValuesFromProcessing(model);
  for (int32_t id : ids) {
    const bool input = id == PARAM_AsioInput1_1 || id == PARAM_AsioInput1_1 + 1;
    auto* choice = dynamic_cast<PEnum*>(model.getParam(id));
    EXPECT_EQ(choice->optionsChanged.test(0), input) << id;
    EXPECT_EQ(choice->optionsChanged.test(kViewCount - 1), input) << id;
  }
  EXPECT_EQ(model.channelChoicesPending.load(), 0u);
}

// The pages' states come from the records' bytes.
TEST(IoDeviceLayer, PageStatesFromTheRecords) {
  Records r;
  IoDeviceLayer layer(r.owner);
  DeviceServices services(layer);
  const struct {
    uint8_t DeviceConfig::*byte;
    PassState state;
  } cases[] = {{&DeviceConfig::channelOverride, PassState::ChannelOverride},
               {&DeviceConfig::linkList, PassState::LinkList},
               {&DeviceConfig::scaPermission, PassState::ScaPermission}};
  for (const auto& c : cases) {
    for (const auto& other : cases) EXPECT_EQ(services.state(other.state, 0), 0);
    r.io.records[kIoHdOutput].*c.byte = 1;
    for (const auto& other : cases)
      EXPECT_EQ(services.state(other.state, 0), other.state == c.state ? 1 : 0);
    r.io.records[kIoHdOutput].*c.byte = 0;
  }
}

// The processing channels are named for the selectors by their count.
TEST_F(DeviceModelHooks, ProcessingChannelNames) {
  DeviceConfig record;
  setDefaultIoConfig(record);
  EXPECT_STREQ(record.processingChannels.entries[0].label, "(Unused)");
  EXPECT_STREQ(record.processingChannels.entries[1].label, "Left processing channel");
  EXPECT_STREQ(record.processingChannels.entries[2].label, "Right processing channel");
}

// After a library restart the overseer has the lists rebuilt from the
// cards the lister reports.
TEST_F(DeviceModelHooks, RestartRebuildsTheLists) {
  setSoundCardLister([](SoundCardEntry* cards, int32_t capacity) {
    if (capacity < 1) return 0;
    cards[0] = SoundCardEntry{0, "Dummy: capture (hw:0,0)", "Dummy (ALSA)", 2, 2, true};
    return 1;
  });
  modelHooks.buildDeviceLists(io(), 0);
  ASSERT_GE(instance.model->inputDevices.count(), 2);
  EXPECT_EQ(instance.model->inputDevices.entry(0).value, 0);
  EXPECT_STREQ(instance.model->inputDevices.entry(0).shownText(), "Dummy (ALSA)");
}

// Every meter tick writes the five buffer meters: the query's fill and code,
// or -1 and -3 for a target without a running device.
TEST_F(DeviceModelHooks, MeterTickWritesTheBufferMeters) {
  MeterStore* store = MeterStore::create();
  store->header.sampleRate = 48000.0f;
  MeterTickInputs in{1, 2, nullptr, nullptr, {}};
  in.owner = &records.owner;
  meterTick(*store, in, 512);  // no I/O record: every target absent
  for (int32_t t = kTraceScInput; t < kTraceStreamOutput0 + 8; ++t) {
    EXPECT_EQ(store->traces[t].meter[0], 1.0f) << t;
    EXPECT_EQ(store->traces[t].excess[0], -3.0f) << t;
    EXPECT_EQ(store->traces[t].limit[0], -1.0f) << t;
    EXPECT_EQ(store->traces[t].tickSeconds, -1.0f) << t;
  }
  soundCardBufferQuery = [](const CommonBase&, int32_t trace, float* fill, int32_t* code) {
    *fill = 0.25f * static_cast<float>(trace);
    *code = trace == kTraceScFm ? 2 : 0;
    return true;
  };
  meterTick(*store, in, 512);
  EXPECT_EQ(store->traces[kTraceScFm].excess[1], 2.0f);
  EXPECT_EQ(store->traces[kTraceScFm].limit[1], 0.75f);
  EXPECT_EQ(store->traces[kTraceScInput2].excess[1], 0.0f);
  // The streams' buffers too.
  EXPECT_EQ(store->traces[kTraceStreamOutput0 + 3].limit[1],
            0.25f * static_cast<float>(kTraceStreamOutput0 + 3));
  MeterStore::destroy(store);
}

// The buffer meters are read on the audio path: while another thread holds
// the device mutex the tick does not wait for it, and each meter keeps the
// reading it had.
TEST_F(DeviceModelHooks, BufferMetersKeepTheirReadingWhileTheDeviceMutexIsHeld) {
  const SoundCardBufferQuery query = soundCardBufferQuery;
  ASSERT_NE(query, nullptr);
  MeterStore* store = MeterStore::create();
  MeterTickInputs in{1, 2, nullptr, nullptr, {}};
  in.owner = &records.owner;
  soundCardBufferQuery = [](const CommonBase&, int32_t, float* fill, int32_t* code) {
    *fill = 0.5f;
    *code = 0;
    return true;
  };
  meterTick(*store, in, 512);
  soundCardBufferQuery = query;
  records.owner.instanceIo = &io();
  pthread_mutex_t* mutex = &deviceManagerInstance().deviceMutex;
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    pthread_mutex_lock(mutex);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pthread_mutex_unlock(mutex);
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = std::chrono::steady_clock::now();
  meterTick(*store, in, 512);
  const auto waited = std::chrono::steady_clock::now() - start;
  release = true;
  holder.join();
  records.owner.instanceIo = nullptr;
  // A wait of any length for each of the 13 meters adds up far beyond this.
  EXPECT_LT(waited, std::chrono::milliseconds(50));
  for (int32_t t = kTraceScInput; t < kTraceStreamOutput0 + 8; ++t) {
    EXPECT_EQ(store->traces[t].writePos.load(), 1) << t;
    EXPECT_EQ(store->traces[t].limit[0], 0.5f) << t;
    EXPECT_EQ(store->traces[t].excess[0], 0.0f) << t;
  }
  MeterStore::destroy(store);
}

}  // namespace

}  // namespace quillon
