#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "mpx_ip/tessel_config.h"
#include "mpx_ip/tessel_status.h"

namespace quillon {

namespace {

// A status that records its notifications, on a clock of the test.
class RecordingStatus : public TesselStatus {
 public:
  using TesselStatus::TesselStatus;
  int64_t now = 1000;
  std::vector<std::string> events;

 protected:
  int64_t monotonicNow() const override { return now; }
  void newSource(const char* text) override { events.push_back(std::string("new ") + text); }
  void sourceLost(const char* text) override { events.push_back(std::string("lost ") + text); }
  void sourceReturned(const char* text) override { events.push_back(std::string("back ") + text); }
  void sourceTableFull() override { events.push_back("full"); }
  void segmentNotFound(int64_t position) override {
    events.push_back("none " + std::to_string(position));
  }
};

sockaddr_storage ipv4(int32_t last, uint16_t port = 5000) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in&>(s);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(0x0A000000u | static_cast<uint32_t>(last));
  return s;
}

}  // namespace

// Ten sources fit; an eleventh within 5 s finds the table full. After 5 s
// of silence every one is reported lost at the next report, which takes a
// free entry; a known address returns (IPv4 by address, any port); an
// unknown family is named as such.
TEST(TesselStatus, SourcesComeGoAndReturn) {
  TesselConfig config;
  RecordingStatus status(&config);
  for (int32_t i = 1; i <= 10; ++i) status.reportSource(ipv4(i));
  ASSERT_EQ(status.events.size(), 10u);
  EXPECT_EQ(status.events[0], "new 10.0.0.1");
  status.reportSource(ipv4(11));
  EXPECT_EQ(status.events.back(), "full");
  // The same address from another port is the same source.
  status.events.clear();
  status.reportSource(ipv4(3, 6000));
  EXPECT_TRUE(status.events.empty());
  status.now += TesselStatus::kSourceTimeoutNs + 1;
  status.reportSource(ipv4(11));
  // This report still finds every entry active (full), then the ten
  // silent ones are reported lost.
  ASSERT_FALSE(status.events.empty());
  EXPECT_EQ(status.events[0], "full");
  int32_t lost = 0;
  for (const auto& e : status.events) lost += e.rfind("lost ", 0) == 0;
  EXPECT_EQ(lost, 10);
  status.events.clear();
  status.reportSource(ipv4(12));
  EXPECT_EQ(status.events, (std::vector<std::string>{"new 10.0.0.12"}));
  status.events.clear();
  status.reportSource(ipv4(5));
  EXPECT_EQ(status.events, (std::vector<std::string>{"back 10.0.0.5"}));
  sockaddr_storage odd{};
  odd.ss_family = AF_UNIX;
  status.events.clear();
  status.reportSource(odd);
  ASSERT_FALSE(status.events.empty());
  EXPECT_EQ(status.events[0], "new IP Family invalid");
}

// Segments: data goes to the newest segment whose range (to its last
// position plus a block and 3,071 samples) covers it; blocks count as
// received or repaired, gaps as missing, with the segment flag.
TEST(TesselStatus, SegmentsCountTheirBlocks) {
  TesselConfig config;
  config.blockLength = 2040;
  RecordingStatus status(&config);
  status.addSegmentData(10, 1.0f);
  EXPECT_EQ(status.events.back(), "none 10");
  status.startSegment(0, 10000);
  status.startSegment(20000, 30000);
  status.addSegmentData(30000 + 2040 + 3071, 2.0f);  // the last covered position
  status.addSegmentData(30000 + 2040 + 3072, 4.0f);  // beyond both
  EXPECT_EQ(status.events.back(), "none 35112");
  status.addSegmentData(5000, 0.5f);
  EXPECT_EQ(status.segment(1).value, 2.0f);
  EXPECT_EQ(status.segment(0).value, 0.5f);
  EXPECT_EQ(status.segment(0).number, 0);
  EXPECT_EQ(status.segment(1).number, 1);
  status.countBlock(25000, false);
  status.countBlock(25000, true);
  status.setSegmentFlag(true);
  status.countMissing(0, 8160, 2040);  // four positions in segment 0
  EXPECT_EQ(status.segment(1).counted, 1);
  EXPECT_EQ(status.segment(1).repaired, 1);
  EXPECT_FALSE(status.segment(1).flag);
  EXPECT_EQ(status.segment(0).missing, 4);
  EXPECT_TRUE(status.segment(0).flag);
}

// The GPS record lands in the status block the page reads, at the offsets
// the page reads it from.
TEST(TesselStatus, GpsRecordReachesTheStatusBlock) {
  TesselConfig config;
  TesselStatus status(&config);
  GpsStatusRecord r;
  r.active = 1;
  r.state = 4;
  r.stampCode = 3600;
  r.latestSecond = 3601;
  r.meanOffset = 0.25f;
  r.rate = 192000.5f;
  status.publishGpsStatus(r);
  const auto* bytes = reinterpret_cast<const uint8_t*>(gpsStatusRecord(config));
  int32_t state;
  uint32_t code, second;
  float offset, rate;
  std::memcpy(&state, bytes + 8, 4);
  std::memcpy(&code, bytes + 32, 4);
  std::memcpy(&second, bytes + 36, 4);
  std::memcpy(&offset, bytes + 60, 4);
  std::memcpy(&rate, bytes + 64, 4);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(state, 4);
  EXPECT_EQ(code, 3600u);
  EXPECT_EQ(second, 3601u);
  EXPECT_EQ(offset, 0.25f);
  EXPECT_EQ(rate, 192000.5f);
}

}  // namespace quillon
