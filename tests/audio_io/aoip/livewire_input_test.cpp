#include "audio_io/devices/livewire_input_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "../core_fixture.h"

namespace quillon {
namespace {

// A receiver that is fed packets by hand: two channels, 48 kHz, ring
// buffers for both channels. Each packet carries one value in every frame,
// so the ring shows which packet each frame came from.
struct Receiver {
  explicit Receiver(double lateAllowance = 0.05) : device(address(), lateAllowance) {
    device.sampleRate = {48000, 48000};
    openInputChannels(device, 65536, {0, 1}, 2);
    device.inputRing->channels = {2, 2};
  }
  static Aes67StreamAddress address() {
    Aes67StreamAddress a;
    a.scheme = 2;
    std::snprintf(a.groupText, sizeof a.groupText, "0.1");
    return a;
  }
  // `frames` frames of the code `value` on both channels.
  void send(uint16_t seq, uint32_t ts, int32_t value, int32_t frames = 48) {
    std::vector<uint8_t> p(static_cast<size_t>(frames) * 6);
    for (int32_t i = 0; i < frames * 2; ++i) {
      p[3 * i] = static_cast<uint8_t>(value >> 16);
      p[3 * i + 1] = static_cast<uint8_t>(value >> 8);
      p[3 * i + 2] = static_cast<uint8_t>(value);
    }
    device.reorderPacket(p.data(), static_cast<int32_t>(p.size()), seq, ts);
  }
  // The left channel of the ring as packet values (the code that produced
  // it), one entry per frame written so far.
  std::vector<int32_t> written() const {
    std::vector<int32_t> out;
    const int32_t n = device.inputRing->writePos.load();
    for (int32_t k = 0; k < n; ++k) {
      const double v = device.inputRing->channelBuffer[0][k] / 32768.0 * 8388607.0;
      out.push_back(static_cast<int32_t>(std::lround(v)));
    }
    return out;
  }
  SCLiveWireInputDevice device;
};

// Runs of equal values: (value, length).
std::vector<std::pair<int32_t, int32_t>> runs(const std::vector<int32_t>& v) {
  std::vector<std::pair<int32_t, int32_t>> r;
  for (int32_t x : v) {
    if (r.empty() || r.back().first != x) {
      r.push_back({x, 1});
    } else {
      ++r.back().second;
    }
  }
  return r;
}

using Runs = std::vector<std::pair<int32_t, int32_t>>;

TEST(Aes67Input, ReorderAndGapRules) {
  struct Step {
    uint16_t seq;
    uint32_t ts;
    int32_t value;
    int32_t frames = 48;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Runs expected;
  };
  const Case cases[] = {
      // The first packet after creation finds every slot used: it is dropped
      // and tracking starts from it.
      {"first packet only sets the sequence",
       {{7, 480, 100}, {8, 528, 200}, {9, 576, 300}},
       {{200, 48}, {300, 48}}},
      {"5, 7, 6 after 4",
       {{3, 0, 9}, {4, 48, 10}, {5, 96, 11}, {7, 192, 13}, {6, 144, 12}},
       {{10, 48}, {11, 48}, {12, 48}, {13, 48}}},
      // Right after the start the first hole is skipped whatever its size.
      {"first hole skipped", {{3, 0, 9}, {4, 48, 10}, {5, 144, 12}}, {{10, 48}, {12, 48}}},
      // Later holes up to the largest gap (4 x 50 ms = 9,600 frames) play as
      // silence; the packet numbers run on, only the time stamps jump.
      {"later hole played out",
       {{3, 0, 9}, {4, 48, 10}, {5, 1048, 11}, {6, 1096, 12}, {7, 1144 + 4800, 13}},
       {{10, 48}, {11, 48}, {12, 48}, {0, 4800}, {13, 48}}},
      {"hole above the largest gap skipped",
       {{3, 0, 9}, {4, 48, 10}, {5, 1048, 11}, {6, 1096, 12}, {7, 1144 + 9601, 13}},
       {{10, 48}, {11, 48}, {12, 48}, {13, 48}}},
      // A sender may end a run with a shorter packet: the next one follows it.
      {"packet sizes vary",
       {{3, 0, 9}, {4, 48, 10}, {5, 96, 11, 16}, {6, 112, 12}, {7, 160, 13, 16}, {8, 176, 14}},
       {{10, 48}, {11, 16}, {12, 48}, {13, 16}, {14, 48}}},
      {"sequence wraps",
       {{65534, 0, 9}, {65535, 48, 10}, {0, 96, 11}, {1, 144, 12}},
       {{10, 48}, {11, 48}, {12, 48}}},
  };
  for (const Case& c : cases) {
    Receiver r;
    for (const Step& s : c.steps) r.send(s.seq, s.ts, s.value, s.frames);
    EXPECT_EQ(runs(r.written()), c.expected) << c.what;
  }
}

// A lost packet holds the ones after it in the slots; once all 40 are taken
// the waiting packets play from the oldest, so only the lost one is missing.
TEST(Aes67Input, FullSlotsPlayFromTheOldestWaitingPacket) {
  Receiver r;
  r.send(100, 0, 5);     // sets the sequence
  r.send(101, 48, 6);    // decoded
  r.send(102, 96, 7);    // decoded
  r.send(103, 144, 8);   // the first hole after the start is skipped, so one before
  r.send(105, 240, 10);  // 104 is lost; the start's hole: skipped
  // 106..145 fill the slots with 105; 145 finds them full after 105..144.
  Runs expected = {{6, 48}, {7, 48}, {8, 48}};
  for (uint16_t s = 106; s <= 145; ++s) r.send(s, 48u * (s - 100), 1000 + s);
  expected.push_back({10, 48});
  for (uint16_t s = 106; s <= 145; ++s) expected.push_back({1000 + s, 48});
  EXPECT_EQ(runs(r.written()), expected);
  EXPECT_EQ(r.device.packetsDropped(), 1u);  // only the first packet
  // A second loss plays out as 48 frames of silence.
  r.send(147, 48 * 47, 1147);
  for (uint16_t s = 148; s <= 187; ++s) r.send(s, 48u * (s - 100), 1000 + s);
  expected.push_back({0, 48});
  for (uint16_t s = 147; s <= 187; ++s) expected.push_back({1000 + s, 48});
  EXPECT_EQ(runs(r.written()), expected);
}

TEST(Aes67Input, PayloadBound) {
  Receiver r;
  r.send(10, 0, 1);
  r.send(11, 48, 2, 240);  // 1,440 bytes: accepted
  r.send(12, 288, 3);
  std::vector<uint8_t> big(1441, 0);
  r.device.reorderPacket(big.data(), 1441, 13, 336);
  r.send(14, 384, 5);  // 13 never decoded: 14 waits
  EXPECT_EQ(runs(r.written()), (Runs{{2, 240}, {3, 48}}));
  EXPECT_EQ(r.device.packetsDropped(), 2u);  // the first packet and the big one
}

TEST(Aes67Input, SampleRepeatForHighRates) {
  const int32_t cases[][2] = {{48000, 1}, {44100, 1}, {59999, 1},  {60000, 2},
                              {96000, 2}, {88200, 2}, {192000, 4}, {384000, 8}};
  for (const auto& c : cases) EXPECT_EQ(networkRepeatFor(c[0]), c[1]) << c[0];
}

}  // namespace
}  // namespace quillon
