#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "../audio_io_helpers.h"
#include "../core_fixture.h"
#include "../e2e_tone_fit.h"
#include "audio_io/aoip/ptp_clock.h"
#include "audio_io/devices/livewire_input_device.h"
#include "audio_io/devices/livewire_output_device.h"
#include "network_test_support.h"
#include "private_network.h"

namespace quillon {
namespace {

using namespace net_test;

// An output whose channels play sines of their own (1 kHz: 0.5 left, 0.25
// right) instead of reading its output ring.
class ToneOutput : public SCLiveWireOutputDevice {
 public:
  using SCLiveWireOutputDevice::SCLiveWireOutputDevice;

 protected:
  bool readChannel(int32_t channel, float* out, int32_t frames) override {
    const double amplitude = channel == 0 ? 0.5 : 0.25;
    for (int32_t k = 0; k < frames; ++k) {
      const double n = static_cast<double>(position_[channel] + k);
      // A phase off the sample grid: no sample of the tone itself is 0.
      out[k] = static_cast<float>(amplitude * std::sin(2.0 * kPi * 1000.0 * n / 48000.0 + 0.3));
    }
    position_[channel] += frames;
    return true;
  }

 private:
  int64_t position_[2] = {};
};

// Sender -> relay -> receiver through the private network's multicast. The
// relay swaps two packets every 100 and loses one every 250, and a second
// sender with another SSRC plays into the receiver's group all along. A
// watcher on the sender's group checks the packets byte by byte.
TEST(Aes67, LoopbackThroughLossyRelay) {
  QL_RUN_IN_PRIVATE_NETWORK();
  const uint32_t sent = ipv4("239.69.0.2");
  const uint32_t relayed = ipv4("239.69.0.1");

  PtpClock clock;
  ToneOutput output(scheme2("0.2"), 48, 2);
  output.ptpClock = &clock;
  output.sampleRate = {48000, 48000};
  // A late allowance of 0.5 s: a busy machine may hold a thread back for a
  // while, and only lost packets should leave holes here.
  SCLiveWireInputDevice input(scheme2("0.1"), 0.5);
  input.sampleRate = {48000, 48000};
  openInputChannels(input, 65536, {0, 1}, 2);
  ASSERT_TRUE(input.open()) << input.errorText;
  ASSERT_TRUE(output.open()) << output.errorText;
  EXPECT_EQ(output.groupAddress(), sent);
  input.start();

  // The watcher takes the first 1.5 s of the sender's packets.
  std::vector<Datagram> watched;
  std::thread watcher([&] {
    runInRealTime();
    const int fd = multicastReceiver(sent, 5004);
    const int64_t end = nowNs() + 1500000000;
    Datagram d;
    while (nowNs() < end) {
      if (receive(fd, d, 100)) watched.push_back(d);
    }
    close(fd);
  });
  std::atomic<bool> relayStop{false};
  std::atomic<int> lost{0};
  std::thread relay([&] {
    runInRealTime();
    const int in = multicastReceiver(sent, 5004);
    const int out = socket(AF_INET, SOCK_DGRAM, 0);
    Datagram d;
    Datagram held;
    bool holding = false;
    for (int64_t i = 0; !relayStop; ++i) {
      if (!receive(in, d, 100)) continue;
      // The second sender, from the 50th packet on: same rate and group,
      // another SSRC and numbering, a loud constant.
      if (i >= 50) {
        std::vector<uint8_t> other = d.bytes;
        other[8] ^= 0x5a;
        other[2] ^= 0x80;
        for (size_t k = 12; k < other.size(); ++k) other[k] = (k % 3 == 0) ? 0x70 : 0;
        sendTo(out, relayed, 5004, other);
      }
      if (i % 250 == 120) {
        ++lost;
        continue;
      }
      if (i % 100 == 50) {
        held = d;
        holding = true;
        continue;
      }
      sendTo(out, relayed, 5004, d.bytes);
      if (holding) {
        sendTo(out, relayed, 5004, held.bytes);
        holding = false;
      }
    }
    close(in);
    close(out);
  });
  // The receiver's reports: RTCP to the group it joined, port 5005.
  std::vector<Datagram> reports;
  std::atomic<bool> reportsStop{false};
  std::thread reportWatcher([&] {
    runInRealTime();
    const int fd = multicastReceiver(relayed, 5005);
    Datagram d;
    while (!reportsStop) {
      if (receive(fd, d, 50)) reports.push_back(d);
    }
    close(fd);
  });
  output.start();
  RingRecorder recorder(input, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  recorder.clear();
  const int lostBefore = lost.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  recorder.stop();
  const int lostDuring = lost.load() - lostBefore;
  relayStop = true;
  relay.join();
  watcher.join();
  output.stop();
  input.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  reportsStop = true;
  reportWatcher.join();

  // The packets as sent: 300 bytes, version 2, type 96, +1 and +48 each,
  // one SSRC, DSCP 46 (TOS 184), one every millisecond on average.
  ASSERT_GT(watched.size(), 1000u);
  std::vector<double> left;
  std::vector<double> right;
  for (size_t i = 0; i < watched.size(); ++i) {
    const std::vector<uint8_t>& b = watched[i].bytes;
    ASSERT_EQ(b.size(), 300u) << i;
    const Rtp r = rtpOf(b);
    EXPECT_EQ(r.version, 2);
    EXPECT_EQ(r.payloadType, 96);
    EXPECT_EQ(watched[i].tos, 184);
    if (i > 0) {
      const Rtp p = rtpOf(watched[i - 1].bytes);
      EXPECT_EQ(static_cast<uint16_t>(r.sequence - p.sequence), 1) << i;
      EXPECT_EQ(r.timestamp - p.timestamp, 48u) << i;
      EXPECT_EQ(r.ssrc, p.ssrc) << i;
    }
    for (int f = 0; f < 48; ++f) {
      left.push_back(l24Sample(b, 2, f, 0));
      right.push_back(l24Sample(b, 2, f, 1));
    }
  }
  const double intervalMs = (watched.back().arrivalNs - watched.front().arrivalNs) / 1e6 /
                            static_cast<double>(watched.size() - 1);
  EXPECT_NEAR(intervalMs, 1.0, 0.02);
  const tone_fit::SineFit sentLeft = tone_fit::fitSine(left.data(), 48000, 48000.0, 1000.0);
  const tone_fit::SineFit sentRight = tone_fit::fitSine(right.data(), 48000, 48000.0, 1000.0);
  EXPECT_NEAR(sentLeft.frequency, 1000.0, 0.5);
  EXPECT_NEAR(db(sentLeft.amplitude / 0.5), 0.0, 0.1);
  EXPECT_NEAR(db(sentRight.amplitude / 0.25), 0.0, 0.1);

  // What the receiver wrote: the tone, with exactly one packet of silence
  // for each packet the relay lost; the swapped packets and the second
  // sender leave no trace.
  const std::vector<double>& got = recorder.samples[0];
  ASSERT_GT(got.size(), 90000u);
  const std::vector<size_t> holes = silentRuns(got, 24);
  for (size_t h : holes) EXPECT_EQ(h, 48u);
  EXPECT_NEAR(static_cast<double>(holes.size()), lostDuring, 1.0);
  // A clean stretch between two holes carries 1 kHz at the sent level.
  for (size_t start = 0; start + 9600 <= got.size(); start += 2400) {
    if (!silentRuns(std::vector<double>(got.begin() + start, got.begin() + start + 9600), 8)
             .empty()) {
      continue;
    }
    const tone_fit::SineFit l = tone_fit::fitSine(got.data() + start, 9600, 48000.0, 1000.0);
    const tone_fit::SineFit r =
        tone_fit::fitSine(recorder.samples[1].data() + start, 9600, 48000.0, 1000.0);
    EXPECT_NEAR(l.frequency, 1000.0, 0.5);
    EXPECT_NEAR(db(l.amplitude / 0.5), 0.0, 0.1);
    EXPECT_NEAR(db(r.amplitude / 0.25), 0.0, 0.1);
    EXPECT_LT(l.residualDb, -80.0);
    break;
  }
  EXPECT_GT(input.session().foreignPackets(), 1000u);

  // At least one receiver report on the followed sender (its SSRC, the
  // highest number at most the last one sent), and a closing BYE; every
  // report starts with RR and carries the CNAME.
  const uint32_t sender = rtpOf(watched.front().bytes).ssrc;
  int withBlock = 0;
  bool bye = false;
  for (const Datagram& d : reports) {
    const std::vector<uint8_t>& b = d.bytes;
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(b[0] >> 6, 2);
    EXPECT_EQ(b[1], 201);
    const size_t rrBytes = 4 * ((static_cast<size_t>(b[2]) << 8 | b[3]) + 1);
    if ((b[0] & 0x1f) == 1 && rrBytes == 32) {
      const uint32_t reported = rtpOf(b).ssrc;  // the report block's SSRC at bytes 8..11
      EXPECT_EQ(reported, sender);
      ++withBlock;
    }
    ASSERT_GT(b.size(), rrBytes + 10);
    EXPECT_EQ(b[rrBytes + 1], 202);  // SDES
    EXPECT_EQ(b[rrBytes + 8], 1);    // CNAME
    for (size_t at = 0; at + 4 <= b.size();) {
      if (b[at + 1] == 203) bye = true;
      at += 4 * ((static_cast<size_t>(b[at + 2]) << 8 | b[at + 3]) + 1);
    }
  }
  EXPECT_GE(withBlock, 1);
  EXPECT_TRUE(bye);
}

// The sender stops for 3 s and comes back (a new sender thread: another
// SSRC, numbering and time stamps): the receiver plays silence meanwhile
// and the tone again within 1.5 s of the sender's return. The input keeps
// the clock's pace throughout: as many frames as the time recorded (within
// 0.1 s), the silence at least as long as the sender was gone (the clock's
// silence once started where the late allowance ran out: 0.46 s of frames
// missing, 2.64 s of silence over the 3 s).
TEST(Aes67, InputPlaysSilenceWhileItsSenderIsGoneAndFollowsItBack) {
  QL_RUN_IN_PRIVATE_NETWORK();
  PtpClock clock;
  ToneOutput output(scheme2("0.7"), 48, 2);
  output.ptpClock = &clock;
  output.sampleRate = {48000, 48000};
  SCLiveWireInputDevice input(scheme2("0.7"), 0.5);
  input.sampleRate = {48000, 48000};
  openInputChannels(input, 65536, {0, 1}, 2);
  ASSERT_TRUE(input.open()) << input.errorText;
  ASSERT_TRUE(output.open()) << output.errorText;
  input.start();
  output.start();
  RingRecorder recorder(input, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  recorder.clear();
  const int64_t recordedFrom = nowNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  output.stop();
  const int64_t goneAt = nowNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  const size_t resumedAt = recorder.frames();
  ASSERT_TRUE(output.open()) << output.errorText;
  output.start();
  const int64_t backAt = nowNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  recorder.stop();
  const double recordedSeconds = static_cast<double>(nowNs() - recordedFrom) * 1e-9;
  output.stop();
  input.stop();

  const std::vector<double>& got = recorder.samples[0];
  // Tone, a silence of about the 3 s gone, tone.
  const std::vector<size_t> holes = silentRuns(got, 4800);
  ASSERT_EQ(holes.size(), 1u);
  const double goneSeconds = static_cast<double>(backAt - goneAt) * 1e-9;
  std::printf("%.3f s recorded in %.3f s; the sender gone %.3f s\n",
              static_cast<double>(got.size()) / 48000.0, recordedSeconds, goneSeconds);
  EXPECT_NEAR(static_cast<double>(got.size()) / 48000.0, recordedSeconds, 0.1);
  // The silence: the time gone, plus the new sender's start and the
  // receiver taking up its stream (0.14 s here).
  EXPECT_GE(static_cast<double>(holes[0]) / 48000.0, goneSeconds - 0.02);
  EXPECT_LE(static_cast<double>(holes[0]) / 48000.0, goneSeconds + 0.3);
  size_t back = resumedAt;
  while (back < got.size() && got[back] == 0.0) ++back;
  const double late = (static_cast<double>(back) - static_cast<double>(resumedAt)) / 48000.0;
  std::printf("the tone came back %.3f s after the sender; %.2f s recorded, %.2f s silent\n", late,
              static_cast<double>(got.size()) / 48000.0, static_cast<double>(holes[0]) / 48000.0);
  EXPECT_LT(late, 1.5);
  ASSERT_LT(back + 9600, got.size());
  const tone_fit::SineFit l = tone_fit::fitSine(got.data() + back + 4800, 4800, 48000.0, 1000.0);
  EXPECT_NEAR(l.frequency, 1000.0, 0.5);
  EXPECT_NEAR(db(l.amplitude / 0.5), 0.0, 0.1);
}

}  // namespace
}  // namespace quillon
