#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../audio_io_helpers.h"
#include "../core_fixture.h"
#include "../e2e_tone_fit.h"
#include "audio_io/aoip/discovery.h"
#include "audio_io/aoip/ptp_clock.h"
#include "audio_io/device_factory.h"
#include "audio_io/devices/livewire_input_device.h"
#include "audio_io/devices/livewire_output_device.h"
#include "audio_io/io_configuration.h"
#include "network_test_support.h"
#include "private_network.h"
#include "runtime/common_base.h"
#include "support/run_folder.h"

namespace quillon {
namespace {

using namespace net_test;

// An FFmpeg sender into an input set to scheme 2, "0.1": the input holds
// the tone at the level the packets carry (read by a watcher of its own),
// without holes; a second FFmpeg sender (another SSRC, 440 Hz) started
// later changes nothing.
TEST(Aes67, ReceivesFromFfmpeg) {
  QL_RUN_IN_PRIVATE_NETWORK();
  SCLiveWireInputDevice input(scheme2("0.1"), 0.05);
  input.sampleRate = {48000, 48000};
  openInputChannels(input, 65536, {0, 1}, 2);
  ASSERT_TRUE(input.open()) << input.errorText;
  input.start();
  Peer first(ffmpegToneSender(1000), Pacing::clock);
  ASSERT_TRUE(first.started());
  // FFmpeg takes its time to start on a busy machine: the windows open once
  // its packets arrive.
  for (int i = 0; i < 200 && input.packetsDecoded() < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(input.packetsDecoded(), 100u);
  std::vector<double> sentLeft;
  std::thread watcher([&] {
    runInRealTime();
    const int fd = multicastReceiver(ipv4("239.69.0.1"), 5004);
    const int64_t end = nowNs() + 2000000000;
    Datagram d;
    uint32_t ssrc = 0;
    while (nowNs() < end) {
      if (!receive(fd, d, 100) || d.bytes.size() < 12) continue;
      if (ssrc == 0) ssrc = rtpOf(d.bytes).ssrc;
      if (rtpOf(d.bytes).ssrc != ssrc) continue;
      // FFmpeg sends 48-frame packets and a 16-frame one after every 21.
      const int frames = static_cast<int>(d.bytes.size() - 12) / 6;
      for (int f = 0; f < frames; ++f) sentLeft.push_back(l24Sample(d.bytes, 2, f, 0));
    }
    close(fd);
  });
  RingRecorder recorder(input, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Peer second(ffmpegToneSender(440), Pacing::clock);
  recorder.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  recorder.stop();
  watcher.join();
  input.stop();
  ASSERT_GT(sentLeft.size(), 48000u);
  const tone_fit::SineFit sent = tone_fit::fitSine(sentLeft.data(), 48000, 48000.0, 1000.0);
  const std::vector<double>& got = recorder.samples[0];
  ASSERT_GT(got.size(), 96000u);
  EXPECT_TRUE(silentRuns(got, 8).empty());
  // Every half second of what arrived is the one tone.
  for (size_t start = 0; start + 24000 <= got.size(); start += 24000) {
    const tone_fit::SineFit f = tone_fit::fitSine(got.data() + start, 24000, 48000.0, 1000.0);
    EXPECT_NEAR(f.frequency, 1000.0, 0.5) << start;
    EXPECT_NEAR(db(f.amplitude / sent.amplitude), 0.0, 0.1) << start;
    EXPECT_LT(f.residualDb, -60.0) << start;
  }
  EXPECT_GT(input.session().foreignPackets(), 1000u);
}

// An input whose device choice is a stream the network announced only by
// SAP (its list entry, -299999 + the stream number) receives it on the
// group the announcement names (239.69.0.10), not on the Livewire group of
// that number (239.192.0.10).
TEST(Aes67, ReceivesAnSapAnnouncedStreamByItsListEntry) {
  QL_RUN_IN_PRIVATE_NETWORK();
  Discovery::DiscoveryReceiver& discovery = Discovery::aes67ReceiveThread();
  discovery.setDiscoverySources(false, true, false);
  discovery.restartDiscovery(0);
  // FFmpeg's announcing muxer fills its packets to 1,458 bytes (243 frames),
  // more than the receiver takes: it announces the group with its own
  // stream on port 5006, and a second FFmpeg sends the tone to the group's
  // port 5004 in 48-frame packets.
  Peer announcing(
      ffmpegSapAnnouncer(440, "Studio B", "sap://239.69.0.10:5006?announce_addr=239.255.255.255"),
      Pacing::clock);
  ASSERT_TRUE(announcing.started());
  Peer sender(ffmpegToneSender(1000, "rtp://239.69.0.10:5004?pkt_size=300&ttl=1"), Pacing::clock);
  ASSERT_TRUE(sender.started());
  for (int i = 0; i < 200 && discovery.announcedGroupOf(10) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(discovery.announcedGroupOf(10), 0xef45000au) << discovery.errorText;

  registerNetworkDevices();
  const DeviceMaker* maker = deviceMakerFor(kNetworkInputDevice);
  ASSERT_NE(maker, nullptr);
  TestInstance instance;
  DeviceConfig config;
  config.isInput = 1;
  config.recordIndex = 2;
  config.aes67Scheme = 1;
  config.deviceSelection.applied = 10 - 299999;
  config.aes67LateAllowance = 0.05;
  std::unique_ptr<SCDevice> device(maker->create(instance.input(0, 0), config));
  auto& input = static_cast<SCLiveWireInputDevice&>(*device);
  input.sampleRate = {48000, 48000};
  openInputChannels(input, 65536, {0, 1}, 2);
  ASSERT_TRUE(input.open()) << input.errorText;
  input.start();
  for (int i = 0; i < 200 && input.packetsDecoded() < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(input.packetsDecoded(), 100u);
  RingRecorder recorder(input, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recorder.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  recorder.stop();
  input.stop();
  discovery.stop();
  const std::vector<double>& got = recorder.samples[0];
  ASSERT_GT(got.size(), 48000u);
  const tone_fit::SineFit f = tone_fit::fitSine(got.data(), 48000, 48000.0, 1000.0);
  EXPECT_NEAR(f.frequency, 1000.0, 0.5) << f.amplitude << " pk " << input.packetsDecoded() << " n "
                                        << got.size() << " fg " << input.session().foreignPackets();
  EXPECT_LT(f.residualDb, -60.0);
  EXPECT_TRUE(silentRuns(got, 8).empty()) << silentRuns(got, 8).size();
}

// The output's SDP text, saved as a file, lets FFmpeg decode the stream.
TEST(Aes67, SendsToFfmpeg) {
  QL_RUN_IN_PRIVATE_NETWORK();
  class Tone : public SCLiveWireOutputDevice {
   public:
    using SCLiveWireOutputDevice::SCLiveWireOutputDevice;

   protected:
    bool readChannel(int32_t channel, float* out, int32_t frames) override {
      for (int32_t k = 0; k < frames; ++k) {
        out[k] = static_cast<float>(
            0.5 * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(n_[channel] + k) / 48000.0));
      }
      n_[channel] += frames;
      return true;
    }

   private:
    int64_t n_[2] = {};
  };
  CommonBase base(runFolder().c_str(), (runFolder() + "/quillon-aes67-test").c_str());
  PtpClock clock;
  Tone output(scheme2("0.7"), 48, 2);
  output.ptpClock = &clock;
  output.sampleRate = {48000, 48000};
  output.sdpInstance = &base;
  output.sdpKind = kSdpHd;
  ASSERT_TRUE(output.open());
  char sdp[1024];
  ASSERT_TRUE(base.formatSdp(kSdpHd, sdp, sizeof sdp));
  EXPECT_NE(std::string(sdp).find("c=IN IP4 239.69.0.7"), std::string::npos) << sdp;
  EXPECT_NE(std::string(sdp).find("a=rtpmap:96 L24/48000/2"), std::string::npos) << sdp;
  char folder[] = "/tmp/ql-aes67-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string sdpPath = std::string(folder) + "/out.sdp";
  const std::string wavPath = std::string(folder) + "/out.wav";
  std::ofstream(sdpPath) << sdp;
  output.start();
  Peer decoder({"ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                "file,udp,rtp", "-i", sdpPath, "-t", "3", "-y", wavPath});
  const int status = decoder.wait();
  output.stop();
  EXPECT_EQ(status, 0);
  tone_fit::Wav wav;
  ASSERT_TRUE(tone_fit::readWav(wavPath, wav));
  EXPECT_EQ(wav.rate, 48000);
  ASSERT_EQ(wav.channels, 2);
  ASSERT_GT(wav.samples[0].size(), 96000u);
  const tone_fit::SineFit f =
      tone_fit::fitSine(wav.samples[0].data() + 24000, 48000, 48000.0, 1000.0);
  EXPECT_NEAR(f.frequency, 1000.0, 0.5);
  EXPECT_NEAR(db(f.amplitude / 0.5), 0.0, 0.1);
  std::remove(sdpPath.c_str());
  std::remove(wavPath.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace quillon
