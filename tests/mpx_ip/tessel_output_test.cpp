#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "mpx_ip/tessel_config.h"
#include "mpx_ip/tessel_output.h"
#include "runtime/threads.h"
#include "settings/processing_settings.h"
#include "stream_fixture.h"
#include "test_decoder.h"

namespace quillon {

using namespace streamtest;

namespace {

struct OutputFixture {
  std::unique_ptr<ProcessingSettings> record = std::make_unique<ProcessingSettings>();
  ProcessingSettings* slot = record.get();
  std::unique_ptr<TesselOutput> output;

  OutputFixture() {
    ProcessingSettings& s = *record;
    s.PARAM_TSLX_Encoder_Enabled = 1;
    s.PARAM_TSLX_Version = 2;
    s.PARAM_TSLX_Bitrate_V0 = 340;
    s.PARAM_TSLX_Bitrate_V1 = 320;
    s.PARAM_TSLX_Bitrate_V4PLUS = 192;
    s.PARAM_TSLX_ResetInterval = 1.0f;
    output = std::make_unique<TesselOutput>(&slot, kInputRate, 4096);
    output->handle.config->logger.enabled = false;
  }
  TesselConfig& config() { return *output->handle.config; }
  TRPSender& sender() { return output->handle.controller->sender; }
};

}  // namespace

// The figures of the settings as the encoder takes them.
TEST(TesselOutputSettings, VersionRateRedundancyAndLimit) {
  const struct {
    int32_t version;
    bool plus;
    int32_t delay, overhead, limiter;
    int32_t streamVersion;
    bool option;
    int32_t bitRate, expected, bytesPerSecond;
  } cases[] = {
      {1004, false, 8, 2, 20, 4, true, 320, 400, 52500},
      {4, true, 0, 2, 0, 4, false, 192, 192, 0},
      {0, true, 3, 1, 0, 0, false, 340, 454, 0},  // version 0 ignores extended coding
      {2, true, 8, 0, 10, 2, false, 320, 320, 41250},
  };
  for (const auto& c : cases) {
    OutputFixture f;
    ProcessingSettings& s = *f.record;
    s.PARAM_TSLX_Version = c.version;
    s.PARAM_TSLX_PlusEnabled = c.plus;
    s.PARAM_TSLX_RedundancyPacketDelay = c.delay;
    s.PARAM_TSLX_RedundancyPacketOverhead = c.overhead;
    s.PARAM_TSLX_TRPMaxBytesPerSecond = c.limiter;
    EXPECT_TRUE(f.output->pushSettings());
    EXPECT_EQ(f.config().streamVersion.load(), c.streamVersion) << c.version;
    EXPECT_EQ(f.config().streamVersionOption.load(), c.option) << c.version;
    EXPECT_EQ(f.config().bitrateKbps.load(), c.bitRate) << c.version;
    EXPECT_EQ(f.output->expectedKbps(), c.expected) << c.version;
    EXPECT_EQ(loadSetting(s.tesselRateLimiterOffset), c.expected) << c.version;
    EXPECT_EQ(f.config().rateLimitBytesPerSecond.load(), c.bytesPerSecond) << c.version;
    const bool both = c.delay > 0 && c.overhead > 0;
    EXPECT_EQ(f.config().redundancyGroupPackets.load(), both ? c.delay : 0);
    EXPECT_EQ(f.config().redundancyPackets.load(), both ? c.overhead : 0);
  }
  OutputFixture off;
  off.record->PARAM_TSLX_Encoder_Enabled = 0;
  EXPECT_FALSE(off.output->pushSettings());
  // Protection needs a key as well as the switch.
  OutputFixture key;
  key.record->PARAM_TSLX_PasswordProtectStream = 1;
  key.output->pushSettings();
  EXPECT_FALSE(key.config().protectionEnabled.load());
  key.output->setNewProtectionKey("000102030405060708090a0b0c0d0e0f");
  EXPECT_TRUE(key.config().protectionEnabled.load());
  EXPECT_TRUE(key.output->keyPresent());
}

// Destinations follow their rows: added when on while the encoder runs,
// erased when the encoder stops; a RIST URL change of a row that does not
// use RIST changes nothing; reset and copy of rows.
// The codec's threads (logger, sender, destinations, encoder cycle and its
// worker, GPS reader) leave the thread registry when they end.
TEST(TesselOutputSettings, CodecThreadsLeaveTheRegistry) {
  auto entries = [] {
    std::lock_guard<std::mutex> hold(threadRegistry.lock);
    return threadRegistry.kernelIds.size();
  };
  const size_t before = entries();
  {
    OutputFixture f;
    f.record->PARAM_TSLX_Version = 3;
    ASSERT_TRUE(f.output->pushSettings());
    const auto frames = makeFrames(Tones{}, 0, 2 * kBlock);
    writeFrames(*f.output->handle.source, frames.data(), 2 * kBlock);
    for (int i = 0; i < 200 && f.output->handle.cycle->blocksSent.load() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(f.output->handle.cycle->blocksSent.load(), 2u);
    EXPECT_GE(entries(), before + 5);
  }
  EXPECT_EQ(entries(), before);
}

// The GPS settings reach the encoder; a change of the switch, the device
// or the baud rate restarts the stamping, the delay and the offset do not.
TEST(TesselOutputSettings, GpsSettingsReachTheEncoder) {
  OutputFixture f;
  ProcessingSettings& s = *f.record;
  s.PARAM_TSLX_GpsNmeaDeviceSelection = -1;
  s.PARAM_TSLX_GpsNmeaDeviceBaudrate = 9600;
  f.output->pushSettings();
  const struct {
    const char* what;
    void (*change)(ProcessingSettings&);
    bool restarts;
  } cases[] = {
      {"stamping on", [](ProcessingSettings& r) { r.PARAM_TSLX_gps_stamping_enabled = 1; }, true},
      {"device name",
       [](ProcessingSettings& r) { std::strcpy(r.PARAM_TSLX_GpsNmeaDeviceName, "/dev/gps0"); },
       true},
      {"device choice", [](ProcessingSettings& r) { r.PARAM_TSLX_GpsNmeaDeviceSelection = 102; },
       true},
      {"baud rate", [](ProcessingSettings& r) { r.PARAM_TSLX_GpsNmeaDeviceBaudrate = 4800; }, true},
      {"reception delay", [](ProcessingSettings& r) { r.PARAM_TSLX_GpsStampingDelay = 0.125f; },
       false},
      {"clock offset", [](ProcessingSettings& r) { r.PARAM_TSLX_GpsSystemClockOffset = -0.5f; },
       false},
      {"nothing", [](ProcessingSettings&) {}, false},
  };
  for (const auto& c : cases) {
    f.config().resetRequested = false;
    c.change(s);
    f.output->pushSettings();
    EXPECT_EQ(f.config().resetRequested.load(), c.restarts) << c.what;
  }
  TesselConfig& config = f.config();
  EXPECT_TRUE(config.gpsStampingEnabled.load());
  EXPECT_EQ(config.gpsDeviceSelection.load(), 102);
  EXPECT_EQ(config.gpsBaudRate.load(), 4800);
  EXPECT_EQ(config.gpsUsbDelay.load(), 0.125f);
  EXPECT_EQ(config.gpsClockOffset.load(), -0.5f);
  char name[300];
  gpsDeviceNameText(config, name, sizeof name);
  EXPECT_STREQ(name, "/dev/gps0");
  // A name as long as the field is taken whole.
  std::memset(s.PARAM_TSLX_GpsNmeaDeviceName, 'a', 256);
  s.PARAM_TSLX_GpsNmeaDeviceName[256] = '\0';
  f.output->pushSettings();
  gpsDeviceNameText(config, name, sizeof name);
  EXPECT_EQ(std::strlen(name), 256u);
}

TEST(TesselOutputSettings, DestinationsFollowTheRows) {
  OutputFixture f;
  ProcessingSettings& s = *f.record;
  s.PARAM_TSLX_Enabled_0 = 1;
  std::snprintf(s.PARAM_TSLX_IP_0, sizeof s.PARAM_TSLX_IP_0, "%s", "127.0.0.1");
  s.PARAM_TSLX_Port_0 = 9;
  s.PARAM_TSLX_Enabled_1 = 1;
  std::snprintf(s.PARAM_TSLX_IP_1, sizeof s.PARAM_TSLX_IP_1, "%s", "127.0.0.1");
  s.PARAM_TSLX_Port_1 = 10;
  f.output->pushSettings();
  waitForDestinations(f.sender(), 2);
  EXPECT_EQ(f.sender().destinationCount(), 2);
  std::snprintf(s.PARAM_EncoderDecoder_RIST_AdvancedURL_0,
                sizeof s.PARAM_EncoderDecoder_RIST_AdvancedURL_0, "%s", "rist://x");
  f.output->pushSettings();
  s.PARAM_TSLX_Encoder_Enabled = 0;
  f.output->pushSettings();
  for (int i = 0; i < 300 && f.sender().destinationCount() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(f.sender().destinationCount(), 0);

  f.output->copyDestination(1, 5);
  EXPECT_EQ(s.PARAM_TSLX_Enabled_5, 1);
  EXPECT_STREQ(s.PARAM_TSLX_IP_5, "127.0.0.1");
  EXPECT_EQ(s.PARAM_TSLX_Port_5, 10);
  f.output->resetDestination(5);
  EXPECT_EQ(s.PARAM_TSLX_Enabled_5, 0);
  EXPECT_STREQ(s.PARAM_TSLX_IP_5, "");
  EXPECT_EQ(s.PARAM_TSLX_Port_5, kTesselDefaultPort);
}

// The running encoder: frames into the source's ring at the pace of real
// time, the encoder thread codes them, the transport sends them to a UDP
// destination of the settings and the test's receiver plays them; the
// measured bit rates appear after 2 s.
TEST(TesselOutputSettings, RunningEncoderSendsPlayablePackets) {
  OutputFixture f;
  UdpCollector collector;
  ProcessingSettings& s = *f.record;
  s.PARAM_TSLX_Enabled_0 = 1;
  std::snprintf(s.PARAM_TSLX_IP_0, sizeof s.PARAM_TSLX_IP_0, "%s", "127.0.0.1");
  s.PARAM_TSLX_Port_0 = collector.port;
  ASSERT_TRUE(f.output->pushSettings());
  waitForDestinations(f.sender(), 1);
  float streamRate = 0, outputRate = 0;
  EXPECT_FALSE(f.output->getBitRates(&streamRate, &outputRate));
  EXPECT_EQ(streamRate, -1.0f);
  // Pink-like noise: white noise through a leaky integrator.
  std::mt19937 random(7);
  std::normal_distribution<double> white(0.0, 1.0);
  double a = 0, b = 0;
  const int32_t blocks = 300;  // 3.2 s
  const auto start = std::chrono::steady_clock::now();
  for (int32_t k = 0; k < blocks; ++k) {
    std::vector<EncoderInputFrame> frames(kBlock);
    for (auto& fr : frames) {
      a = 0.995 * a + 0.02 * white(random);
      b = 0.995 * b + 0.02 * white(random);
      fr = EncoderInputFrame{};
      fr.channel0 = static_cast<float>(a);
      fr.channel1 = static_cast<float>(b);
      fr.reserved = 1.0f;
    }
    ASSERT_TRUE(f.output->pushSettings());
    writeFrames(*f.output->handle.source, frames.data(), kBlock);
    std::this_thread::sleep_until(start + std::chrono::microseconds(10625 * (k + 1)));
  }
  ASSERT_TRUE(f.output->getBitRates(&streamRate, &outputRate));
  collector.collect(blocks, 500);
  EXPECT_GE(collector.packets.size(), static_cast<size_t>(blocks - 2));
  // The rate control holds the bytes per second of programme; measured
  // against the programme's own duration, not the wall clock, which a
  // loaded machine stretches.
  double bytes = 0;
  for (const auto& p : collector.packets) bytes += static_cast<double>(p.size());
  const double sentRate = 8.0 * bytes / (blocks * 0.010625);
  std::printf("sent %.0f bit/s of programme; stream %.0f bit/s, output %.0f bit/s\n", sentRate,
              streamRate, outputRate);
#ifndef QL_CROSS_EMULATED
  EXPECT_NEAR(sentRate, 320000.0, 32000.0);
#endif
  EXPECT_GT(streamRate, 0.0f);
  EXPECT_EQ(streamRate, outputRate);  // one destination
  testdecoder::Receiver receiver;
  for (const auto& p : collector.packets) receiver.take(p.data(), static_cast<int32_t>(p.size()));
  const auto decoded = receiver.finish();
  EXPECT_EQ(receiver.dropped, 0);
  EXPECT_GE(decoded.size(), static_cast<size_t>(blocks - 2));
}

}  // namespace quillon

namespace quillon {

// "Play now on decoders" on the running encoder: nothing before it runs;
// then the file name setting reaches the decoders once as a play command
// in a version-4 packet.
TEST(TesselOutputSettings, PlayNowReachesTheDecoders) {
  OutputFixture f;
  UdpCollector collector;
  ProcessingSettings& s = *f.record;
  s.PARAM_TSLX_Version = 1004;  // with the RTP-style header
  s.PARAM_TSLX_Enabled_0 = 1;
  std::snprintf(s.PARAM_TSLX_IP_0, sizeof s.PARAM_TSLX_IP_0, "%s", "127.0.0.1");
  s.PARAM_TSLX_Port_0 = collector.port;
  std::snprintf(s.PARAM_TSLX_LOCALIZATION_Filename, sizeof s.PARAM_TSLX_LOCALIZATION_Filename, "%s",
                "jingle-07.wav");
  EXPECT_FALSE(f.output->playNowOnDecoders());
  ASSERT_TRUE(f.output->pushSettings());
  waitForDestinations(f.sender(), 1);
  const int32_t blocks = 60;
  Tones tones;
  for (int32_t k = 0; k < blocks; ++k) {
    ASSERT_TRUE(f.output->pushSettings());
    if (k == 30) {
      EXPECT_TRUE(f.output->playNowOnDecoders());
    }
    const auto frames = makeFrames(tones, static_cast<int64_t>(k) * kBlock, kBlock);
    writeFrames(*f.output->handle.source, frames.data(), kBlock);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  collector.collect(blocks, 1000);
  testdecoder::Receiver receiver;
  for (const auto& p : collector.packets) receiver.take(p.data(), static_cast<int32_t>(p.size()));
  const auto decoded = receiver.finish();
  EXPECT_EQ(receiver.dropped, 0);
  const char* name = "jingle-07.wav";
  std::vector<uint8_t> command = {0x82, 13};
  command.insert(command.end(), name, name + 13);
  int32_t carried = 0;
  for (const auto& b : decoded) {
    if (b.ancillary.empty()) continue;
    ++carried;
    EXPECT_EQ(b.ancillary, command);
  }
  EXPECT_EQ(carried, 1);
}

}  // namespace quillon
