// The running program and the streams the network announces: an input whose
// stored choice is a stream only an SAP announcement names, made before that
// announcement arrives (as just after a start), must move to the group the
// announcement gives once it arrives, without a restart.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../e2e_tone_fit.h"
#include "../end_to_end_ffmpeg_program.h"
#include "../program_fixture.h"
#include "audio_io/aoip/discovery.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/livewire_input_device.h"
#include "network_test_support.h"
#include "params/tree/param_ids.h"
#include "private_network.h"
#include "runtime/common_base.h"

namespace quillon {
namespace {

using namespace net_test;

constexpr uint32_t kLivewireGroupOf10 = 0xefc0000au;  // 239.192.0.10
constexpr uint32_t kAnnouncedGroup = 0xef45000au;     // 239.69.0.10

// The program's AES67 input on `group`, null when there is none. The
// device table is read under the device mutex, under which the overseer
// unlinks an idle device before it deletes it.
SCLiveWireInputDevice* inputOnGroup(uint32_t group) {
  SCDeviceManager& manager = deviceManagerInstance();
  pthread_mutex_lock(&manager.deviceMutex);
  SCLiveWireInputDevice* found = nullptr;
  for (auto& slot : manager.devices) {
    SCDevice* device = slot.load(std::memory_order_acquire);
    if (device == nullptr || device->kind != kNetworkInputDevice) continue;
    auto* input = static_cast<SCLiveWireInputDevice*>(device);
    uint32_t g = 0;
    if (aes67GroupAddress(input->address, &g) && g == group) {
      found = input;
      break;
    }
  }
  pthread_mutex_unlock(&manager.deviceMutex);
  return found;
}

TEST(Aes67, StoredSapChoiceMovesToTheGroupOfItsLateAnnouncement) {
  QL_RUN_IN_PRIVATE_NETWORK();
  ProgramFixture program;
  // The main input's stored choice: the discovered stream 10 (its list
  // entry), before any announcement was heard.
  program.beforeLoop = [](InstanceIo& io) {
    DeviceConfig& record = io.configuration->records[2];
    record.deviceSelection = {10 - 299999, 10 - 299999};
    record.sampleRate = {48000, 48000};
    record.aes67LateAllowance = 0.05;
    record.ioEnabled = record.secondEnable = 1;
  };
  ASSERT_TRUE(program.start());
  // SAP discovery through its switch, as a view turns it on.
  ASSERT_TRUE(program.setValue(PARAM_Input1_Ravenna_Discovery_Enabled, 1));
  // Unannounced, the number names the Livewire stream.
  ASSERT_TRUE(ProgramFixture::waitUntil([] { return inputOnGroup(kLivewireGroupOf10); }, 20.0));
  EXPECT_EQ(inputOnGroup(kAnnouncedGroup), nullptr);

  // The announcement (FFmpeg's announcing muxer sends its own stream to
  // port 5006) and the tone on the announced group's port 5004.
  Peer announcing(
      ffmpegSapAnnouncer(440, "Studio B", "sap://239.69.0.10:5006?announce_addr=239.255.255.255"),
      Pacing::clock);
  ASSERT_TRUE(announcing.started());
  Peer sender(ffmpegToneSender(1000, "rtp://239.69.0.10:5004?pkt_size=300&ttl=1"), Pacing::clock);
  ASSERT_TRUE(sender.started());

  SCLiveWireInputDevice* moved = nullptr;
  ASSERT_TRUE(ProgramFixture::waitUntil(
      [&] {
        moved = inputOnGroup(kAnnouncedGroup);
        return moved != nullptr && moved->packetsDecoded() >= 100;
      },
      30.0))
      << "announced group " << Discovery::aes67ReceiveThread().announcedGroupOf(10);
  RingRecorder recorder(*moved, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  recorder.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  recorder.stop();
  // The Livewire-group device was let go: nothing listens there any more.
  EXPECT_TRUE(ProgramFixture::waitUntil([] { return !inputOnGroup(kLivewireGroupOf10); }, 10.0));
  EXPECT_EQ(program.stop(), 0);

  const std::vector<double>& got = recorder.samples[0];
  ASSERT_GT(got.size(), 48000u);
  const tone_fit::SineFit f = tone_fit::fitSine(got.data(), 48000, 48000.0, 1000.0);
  EXPECT_NEAR(f.frequency, 1000.0, 0.5);
  EXPECT_LT(f.residualDb, -60.0);
  EXPECT_TRUE(silentRuns(got, 8).empty());
}

// What a receiver reads from an SDP text: group, rate and channel count of
// the L24 stream (0 where a line is missing).
struct SdpStream {
  uint32_t group = 0;
  int rate = 0;
  int channels = 0;
};
SdpStream parseSdp(const char* text) {
  SdpStream s;
  int a = 0, b = 0, c = 0;
  if (const char* line = std::strstr(text, "c=IN IP4 239.");
      line && std::sscanf(line, "c=IN IP4 239.%d.%d.%d", &a, &b, &c) == 3)
    s.group = (239u << 24) | (static_cast<uint32_t>(a) << 16) | (static_cast<uint32_t>(b) << 8) |
              static_cast<uint32_t>(c);
  if (const char* line = std::strstr(text, "a=rtpmap:96 L24/"))
    std::sscanf(line, "a=rtpmap:96 L24/%d/%d", &s.rate, &s.channels);
  return s;
}

// Complex amplitude of the component at `hz` of x[from, to) sampled at
// `rate`: A cos(w n + phi) gives A e^(i phi).
std::complex<double> componentAt(const std::vector<double>& x, double hz, double rate, size_t from,
                                 size_t to) {
  std::complex<double> sum = 0;
  const double w = 2 * M_PI * hz / rate;
  for (size_t n = from; n < to; ++n) sum += x[n] * std::polar(1.0, -w * static_cast<double>(n));
  return 2.0 * sum / static_cast<double>(to - from);
}

// Mean power per 100 Hz over [lo, hi] under a Hann window of x[from, to).
double bandPower(const std::vector<double>& x, double lo, double hi, double rate, size_t from,
                 size_t to) {
  double total = 0;
  int count = 0;
  const double length = static_cast<double>(to - from);
  for (double f = lo; f <= hi; f += 100.0, ++count) {
    std::complex<double> sum = 0;
    const double w = 2 * M_PI * f / rate;
    for (size_t n = from; n < to; ++n) {
      const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(n - from) / length);
      sum += hann * x[n] * std::polar(1.0, -w * static_cast<double>(n));
    }
    total += std::norm(sum);
  }
  return total / count;
}

// The packets of an L24 stream as a receiver takes them for `seconds`.
struct ReceivedStream {
  // By their place in the stream (from the time stamps, which advance by
  // the packet's frames), so a wrapping sequence number keeps the order.
  std::map<int64_t, std::vector<uint8_t>> packets;
  size_t wrongSize = 0;  // packets of another length than the SDP's format gives
  size_t sources = 0;    // SSRCs seen
  // Time stamps a second of wall clock: the sender is paced by the clock,
  // the receiver sees it late by its scheduling only.
  double stampRate = 0;
};
ReceivedStream receiveStream(const SdpStream& sdp, int framesPerPacket, double seconds) {
  ReceivedStream r;
  const int fd = multicastReceiver(sdp.group, 5004);
  std::map<uint32_t, size_t> ssrcs;
  Datagram d;
  int64_t firstNs = 0, lastNs = 0;
  uint32_t firstStamp = 0, lastStamp = 0;
  const int64_t end = nowNs() + static_cast<int64_t>(seconds * 1e9);
  while (nowNs() < end && receive(fd, d, 200)) {
    if (d.bytes.size() != static_cast<size_t>(12 + 3 * framesPerPacket * sdp.channels)) {
      ++r.wrongSize;
      continue;
    }
    const Rtp h = rtpOf(d.bytes);
    ++ssrcs[h.ssrc];
    if (r.packets.empty()) {
      firstNs = d.arrivalNs;
      firstStamp = h.timestamp;
    }
    lastNs = d.arrivalNs;
    lastStamp = h.timestamp;
    r.packets[static_cast<int64_t>(h.timestamp - firstStamp) / framesPerPacket] = d.bytes;
  }
  close(fd);
  r.sources = ssrcs.size();
  if (lastNs > firstNs)
    r.stampRate = static_cast<double>(lastStamp - firstStamp) /
                  (static_cast<double>(lastNs - firstNs) * 1e-9);
  return r;
}

// The FM output's SDP text (as the "Create SDP file" button and the web
// server hand it out) once it gives `rate`, or as it stands after 20 s.
SdpStream waitForSdpRate(ProgramFixture& program, int rate) {
  SdpStream sdp;
  ProgramFixture::waitUntil(
      [&] {
        char text[1024];
        if (!program.common()->formatSdp(kSdpFm, text, sizeof text)) return false;
        sdp = parseSdp(text);
        return sdp.group != 0 && sdp.rate == rate;
      },
      20.0);
  return sdp;
}

// The FM output on an AES67 stream at a 48 kHz input, with the stereo and
// RDS encoders on: the stream carries the composite itself, so it runs at
// four times the input rate (192 kHz: the stereo subcarrier and RDS need
// more than 120 kHz), one channel, and its SDP says so. The receiver takes
// the rate from the SDP text, checks the stream keeps that many samples a
// second against the wall clock, and finds the 19 kHz pilot at its 9 %
// injection (100 % modulation is full scale) and the RDS data around 57 kHz.
// With the encoders off the stream goes back to the input rate, with both
// channels of the programme.
TEST(Aes67, FmOutputStreamCarriesTheCompositeAtItsRate) {
  QL_RUN_IN_PRIVATE_NETWORK();
  constexpr int kFramesPerPacket = 48;
  constexpr double kPilotShare = 0.09;
  ProgramFixture program;
  ASSERT_TRUE(program.start());
  const struct {
    int32_t id;
    double value;
  } items[] = {
      {PARAM_INPUT_SampleRate, 48000},
      {PARAM_FM_Enabled, 1},
      {PARAM_FM_StereoEncoder, 1},
      {PARAM_FM_PilotVolume, 100 * kPilotShare},
      {PARAM_FM_RdsEncoder, 1},
      {PARAM_FM_RdsVolume, 4},
      {PARAM_FMOutput1_LiveWire_Port, 5002},
      {PARAM_FMOutput1_AES67_blocksize_samples, kFramesPerPacket},
      {PARAM_DSO_Volume, 1},                  // composite output level 0 dB
      {NOSAVEPARAM_DSO_Device, -400000 + 1},  // "Generic AES67"
      {PARAM_DSO_Enabled, 1},
  };
  // An item that already holds the value refuses it as no change.
  for (const auto& item : items) {
    ASSERT_NE(program.model()->getParam(item.id), nullptr) << item.id;
    program.setValue(item.id, item.value);
  }

  // The SDP text the "Create SDP file" button and the web server hand out.
  // The stream is made at the input's rate first and follows the composite
  // once the FM items reach the processing.
  const SdpStream sdp = waitForSdpRate(program, 192000);
  EXPECT_EQ(sdp.rate, 192000);
  EXPECT_EQ(sdp.channels, 1);
  ASSERT_TRUE(sdp.group != 0 && sdp.rate > 0 && sdp.channels > 0) << "no SDP text";

  // Past the outputs' one-second fade-in, 2 s of packets as they come. The
  // fade-in starts when the stream's data does, which a loaded machine
  // delays: while the pilot of the last half second is still short of its
  // level, 2 s more are taken (a steady shortfall fails all four).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  runInRealTime();
  ReceivedStream got;
  std::vector<double> x;
  const size_t window = sdp.rate / 2;  // whole cycles of the pilot and the RDS carrier
  double pilot = 0.0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    got = receiveStream(sdp, kFramesPerPacket, 2.0);
    // The longest run of consecutive packets, as samples.
    std::vector<double> run;
    x.clear();
    int64_t expected = 0;
    for (const auto& [place, bytes] : got.packets) {
      if (place != expected) {
        if (run.size() > x.size()) x.swap(run);
        run.clear();
      }
      for (int k = 0; k < kFramesPerPacket; ++k) {
        run.push_back(l24Sample(bytes, sdp.channels, k, 0));
      }
      expected = place + 1;
    }
    if (run.size() > x.size()) x.swap(run);
    if (x.size() < window) continue;
    pilot = std::abs(componentAt(x, 19000.0, sdp.rate, x.size() - window, x.size()));
    if (std::fabs(20 * std::log10(pilot / kPilotShare)) <= 0.1) break;
  }
  const auto& packets = got.packets;
  EXPECT_EQ(got.wrongSize, 0u);
  EXPECT_EQ(got.sources, 1u) << "senders on the group";
  ASSERT_GT(packets.size() * kFramesPerPacket, static_cast<size_t>(sdp.rate))
      << "a second of stream";
  EXPECT_NEAR(got.stampRate / sdp.rate, 1.0, 0.02) << got.stampRate << " samples a second";
  ASSERT_GE(x.size(), window) << "consecutive samples received";

  // The last half second: the output's fade-in is long over.
  const size_t from = x.size() - window, to = x.size();
  EXPECT_NEAR(20 * std::log10(pilot / kPilotShare), 0.0, 0.1) << "pilot amplitude " << pilot;
  // The pilot holds its phase from the first to the second half: it is at
  // 19,000 Hz at the stream's rate, not a tone of another frequency.
  const double drift = std::arg(componentAt(x, 19000.0, sdp.rate, from + window / 2, to) /
                                componentAt(x, 19000.0, sdp.rate, from, from + window / 2));
  EXPECT_NEAR(drift, 0.0, 0.05) << "pilot phase drift in radians";
  // RDS: the data band around 57 kHz stands far above an empty band of the
  // composite (nothing is sent between 80 and 90 kHz).
  const double rds = bandPower(x, 55000.0, 59000.0, sdp.rate, from, to);
  const double empty = bandPower(x, 82000.0, 86000.0, sdp.rate, from, to);
  EXPECT_GT(10 * std::log10(rds / empty), 40.0) << "RDS band over the empty band, dB";
  std::printf(
      "FM AES67 stream: %d Hz, %d channel(s), %.0f samples a second, pilot %.5f, RDS band "
      "%.1f dB over an empty band\n",
      sdp.rate, sdp.channels, got.stampRate, pilot, 10 * std::log10(rds / empty));

  // With the stereo and RDS encoders off no composite is built: the FM path
  // delivers the processed stereo programme at the input rate, and the
  // stream is made again at that rate with both channels, the SDP text with
  // it.
  program.setValue(PARAM_FM_StereoEncoder, 0);
  program.setValue(PARAM_FM_RdsEncoder, 0);
  const SdpStream programme = waitForSdpRate(program, 48000);
  EXPECT_EQ(programme.rate, 48000);
  EXPECT_EQ(programme.channels, 2);
  if (programme.rate > 0 && programme.group != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const ReceivedStream after = receiveStream(programme, kFramesPerPacket, 1.0);
    EXPECT_EQ(after.wrongSize, 0u);
    EXPECT_EQ(after.sources, 1u) << "senders on the group";
    EXPECT_NEAR(after.stampRate / programme.rate, 1.0, 0.02)
        << after.stampRate << " samples a second";
  }
  EXPECT_EQ(program.stop(), 0);
}

// The longest run of consecutive packets of `got` as samples of `channel`.
std::vector<double> longestRun(const ReceivedStream& got, const SdpStream& sdp, int frames,
                               int channel) {
  std::vector<double> x, run;
  int64_t expected = 0;
  for (const auto& [place, bytes] : got.packets) {
    if (place != expected) {
      if (run.size() > x.size()) x.swap(run);
      run.clear();
    }
    for (int k = 0; k < frames; ++k) run.push_back(l24Sample(bytes, sdp.channels, k, channel));
    expected = place + 1;
  }
  if (run.size() > x.size()) x.swap(run);
  return x;
}

// The FM output on an AES67 stream with the FM path on and no composite
// (stereo and RDS encoders off): the path delivers the processed stereo
// programme, so the stream carries both its channels. The input is a file
// with a different tone on each side (700 Hz left, 1,100 Hz right); the
// receiver takes rate and channel count from the SDP text and finds in each
// channel its own tone, far above the other side's, at its frequency at
// the SDP's rate. A stream of the first channel only would have no second
// channel, or the left tone in it.
TEST(Aes67, FmOutputStreamWithoutCompositeCarriesBothChannels) {
  QL_RUN_IN_PRIVATE_NETWORK();
  constexpr int kFramesPerPacket = 48;
  constexpr double kTone[2] = {700.0, 1100.0};
  char folder[] = "/tmp/quillon-fm-stereo-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string in = std::string(folder) + "/left-right.wav";
  ASSERT_TRUE(e2e_ffmpeg::makeStereoToneFile(in, kTone[0], kTone[1], 40));

  ProgramFixture program;
  ASSERT_TRUE(program.start());
  ASSERT_TRUE(program.setText(PARAM_ANY_FFMPEG_BINARY, "ffmpeg"));
  ASSERT_TRUE(program.setText(PARAM_INPUT1_URL, in.c_str()));
  const struct {
    int32_t id;
    double value;
  } items[] = {
      {PARAM_INPUT_SampleRate, 48000},
      {NOSAVEPARAM_INPUT1_Device, -800000},  // FFmpeg
      {PARAM_FM_Enabled, 1},
      {PARAM_FM_StereoEncoder, 0},
      {PARAM_FM_RdsEncoder, 0},
      {PARAM_FMOutput1_LiveWire_Port, 5003},
      {PARAM_FMOutput1_AES67_blocksize_samples, kFramesPerPacket},
      {PARAM_DSO_Volume, 1},
      {NOSAVEPARAM_DSO_Device, -400000 + 1},  // "Generic AES67"
      {PARAM_DSO_Enabled, 1},
  };
  // An item that already holds the value refuses it as no change.
  for (const auto& item : items) {
    ASSERT_NE(program.model()->getParam(item.id), nullptr) << item.id;
    program.setValue(item.id, item.value);
  }

  SdpStream sdp;
  ProgramFixture::waitUntil(
      [&] {
        char text[1024];
        if (!program.common()->formatSdp(kSdpFm, text, sizeof text)) return false;
        sdp = parseSdp(text);
        return sdp.group != 0 && sdp.rate == 48000 && sdp.channels == 2;
      },
      20.0);
  EXPECT_EQ(sdp.rate, 48000);
  EXPECT_EQ(sdp.channels, 2);
  ASSERT_TRUE(sdp.group != 0 && sdp.rate > 0 && sdp.channels == 2) << "no two-channel SDP text";

  // Past the file input's start and the outputs' one-second fade-in.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  runInRealTime();
  const ReceivedStream got = receiveStream(sdp, kFramesPerPacket, 2.0);
  EXPECT_EQ(program.stop(), 0);
  std::remove(in.c_str());
  rmdir(folder);
  EXPECT_EQ(got.wrongSize, 0u);
  EXPECT_EQ(got.sources, 1u) << "senders on the group";
  EXPECT_NEAR(got.stampRate / sdp.rate, 1.0, 0.02) << got.stampRate << " samples a second";

  const size_t window = sdp.rate / 2;  // whole cycles of both tones
  for (int channel = 0; channel < 2; ++channel) {
    const std::vector<double> x = longestRun(got, sdp, kFramesPerPacket, channel);
    ASSERT_GE(x.size(), window) << "consecutive samples received";
    const size_t from = x.size() - window, to = x.size();
    const double own = std::abs(componentAt(x, kTone[channel], sdp.rate, from, to));
    const double other = std::abs(componentAt(x, kTone[1 - channel], sdp.rate, from, to));
    EXPECT_GT(own, 0.01) << "channel " << channel << ": its tone's amplitude";
    EXPECT_GT(20 * std::log10(own / std::max(other, 1e-9)), 30.0)
        << "channel " << channel << ": its own tone over the other side's, dB";
    // The tone holds its phase from the first to the second half: it is at
    // its frequency at the SDP's rate.
    const double drift =
        std::arg(componentAt(x, kTone[channel], sdp.rate, from + window / 2, to) /
                 componentAt(x, kTone[channel], sdp.rate, from, from + window / 2));
    EXPECT_NEAR(drift, 0.0, 0.05) << "channel " << channel << ": phase drift in radians";
    std::printf(
        "FM AES67 programme, channel %d: %.0f Hz at %.4f, the other side's tone %.1f dB "
        "below, drift %.4f rad\n",
        channel, kTone[channel], own, 20 * std::log10(own / std::max(other, 1e-9)), drift);
  }
}

}  // namespace
}  // namespace quillon
