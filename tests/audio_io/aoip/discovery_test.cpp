#include "audio_io/aoip/discovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network_test_support.h"
#include "private_network.h"

namespace quillon {
namespace {

using Discovery::DiscoveredStream;
using Discovery::DiscoveryReceiver;

// A Livewire advertisement built from its layout: announcement word at 53,
// sender address at 69, 108-byte stream records from 126 with the stream
// number at +77 and the name at +92. `cut` drops bytes from the end.
std::vector<uint8_t> livewire(const uint8_t sender[4], uint32_t word,
                              const std::vector<std::pair<int, std::string>>& records,
                              int cut = 0) {
  std::vector<uint8_t> d(126 + 108 * records.size(), 0x20);
  for (int i = 0; i < 4; ++i) d[53 + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
  std::memcpy(d.data() + 69, sender, 4);
  for (size_t k = 0; k < records.size(); ++k) {
    uint8_t* r = d.data() + 126 + 108 * k;
    r[77] = static_cast<uint8_t>(records[k].first >> 8);
    r[78] = static_cast<uint8_t>(records[k].first);
    std::memset(r + 92, 0, 16);
    std::memcpy(r + 92, records[k].second.data(), std::min<size_t>(16, records[k].second.size()));
  }
  d.resize(d.size() - static_cast<size_t>(cut));
  return d;
}

std::vector<uint8_t> sap(const uint8_t sender[4], const std::string& sdp) {
  std::vector<uint8_t> d(50, 0);
  d[0] = 0x20;
  std::memcpy(d.data() + 4, sender, 4);
  d.insert(d.end(), sdp.begin(), sdp.end());
  return d;
}

std::vector<DiscoveredStream> listed(DiscoveryReceiver& r, int selector) {
  std::vector<DiscoveredStream> out(Discovery::kMaxStreams);
  out.resize(static_cast<size_t>(r.listDiscoveredStreams(out.data(), selector)));
  return out;
}

std::string describe(const std::vector<DiscoveredStream>& v) {
  std::string s;
  for (const DiscoveredStream& e : v) {
    s += std::to_string(e.streamNumber) + ":" + e.name + (e.stale ? "(stale)" : "") + " ";
  }
  return s;
}

TEST(Discovery, AnnouncementsBuildTheList) {
  const uint8_t a[4] = {10, 0, 0, 1};
  const uint8_t b[4] = {10, 0, 0, 2};
  struct Datagram {
    bool isSap;
    std::vector<uint8_t> bytes;
    int32_t at;  // seconds
  };
  struct Case {
    const char* what;
    std::vector<Datagram> datagrams;
    int selector;
    std::string expected;  // "number:name " per listed entry, in list order
  };
  const std::string sdp1 = "v=0\r\ns=Studio A\r\nc=IN IP4 239.69.1.2/32\r\n";
  const std::vector<Case> cases = {
      {"records sorted by number",
       {{false, livewire(a, 1, {{30, "Thirty"}, {2, "Two"}, {7, "Seven"}}), 0}},
       1,
       "2:Two 7:Seven 30:Thirty "},
      {"87 bytes are ignored", {{false, std::vector<uint8_t>(87, 1), 0}}, 1, ""},
      {"too short for a sender", {{false, std::vector<uint8_t>(72, 1), 0}}, 1, ""},
      {"a record cut short is not listed",
       {{false, livewire(a, 1, {{1, "One"}, {2, "Two"}}, 1), 0}},
       1,
       "1:One "},
      {"a 16-character name ends after 16",
       {{false, livewire(a, 1, {{5, "ABCDEFGHIJKLMNOPQRS"}}), 0}},
       1,
       "5:ABCDEFGHIJKLMNOP "},
      {"same word refreshes nothing",
       {{false, livewire(a, 1, {{1, "One"}}), 0}, {false, livewire(a, 1, {{2, "Two"}}), 10}},
       1,
       "1:One "},
      {"a new word replaces the sender's entries",
       {{false, livewire(a, 1, {{1, "One"}, {3, "Three"}}), 0},
        {false, livewire(b, 1, {{2, "Other"}}), 5},
        {false, livewire(a, 2, {{4, "Four"}}), 10}},
       1,
       "2:Other 4:Four "},
      {"stale after 300 s, gone after 900 s",
       {{false, livewire(a, 1, {{1, "Old"}}), 0},
        {false, livewire(b, 1, {{2, "Mid"}}), 500},
        {false, livewire(b, 2, {{3, "New"}}), 901}},
       1,
       "3:New "},
      {"stale mark",
       {{false, livewire(a, 1, {{1, "Old"}}), 0}, {false, livewire(b, 1, {{2, "New"}}), 301}},
       1,
       "1:Old(stale) 2:New "},
      {"SAP name and group", {{true, sap(a, sdp1), 0}}, 3, "258:Studio A "},
      {"SAP without the slash gives 0",
       {{true, sap(a, "v=0\r\ns=NoTtl\r\nc=IN IP4 239.69.1.2\r\n"), 0}},
       3,
       "0:NoTtl "},
      {"SAP name cut at 15",
       {{true, sap(a, "v=0\r\ns=A very long stream name\r\nc=IN IP4 239.69.0.1/1\r\n"), 0}},
       3,
       "1:A very long str "},
      {"SAP digit run too long for an int gives 0",
       {{true, sap(a, "s=X\r\nc=IN IP4 239.69.99999999999999999999.2/1\r\n"), 0}},
       3,
       "0:X "},
      {"SAP replaces the entry of its number from any sender",
       {{true, sap(a, sdp1), 0}, {true, sap(b, "s=Studio B\r\nc=IN IP4 239.69.1.2/32\r\n"), 5}},
       3,
       "258:Studio B "},
      {"SAP text before byte 50 is not read", {{true, std::vector<uint8_t>(49, 's'), 0}}, 3, "0: "},
      {"mDNS selector lists nothing", {{true, sap(a, sdp1), 0}}, 2, ""},
  };
  for (const Case& c : cases) {
    auto r = std::make_unique<DiscoveryReceiver>();
    for (const Datagram& d : c.datagrams) {
      if (d.isSap) {
        r->handleSap(d.bytes.data(), static_cast<int32_t>(d.bytes.size()), 1000 + d.at);
      } else {
        r->handleLivewire(d.bytes.data(), static_cast<int32_t>(d.bytes.size()), 1000 + d.at);
      }
    }
    EXPECT_EQ(describe(listed(*r, c.selector)), c.expected) << c.what;
  }
}

// An input that picks an SAP-announced stream from its list receives it on
// the group the announcement's c= line names, which only a plainly written
// address gives; a Livewire advertisement of the same number comes first.
TEST(Discovery, SapAnnouncementGivesTheStreamsGroup) {
  const uint8_t a[4] = {10, 0, 0, 1};
  const struct {
    const char* line;
    uint32_t group;
  } cases[] = {
      {"c=IN IP4 239.69.1.2/32", 0xef450102u},
      {"c=IN IP4 232.10.1.2/1", 0xe80a0102u},
      {"c=IN IP4 239.69.1.2", 0xef450102u},  // the line's end closes it
      {"c=IN IP4 239.69.300.2/32", 0},       // an octet past 255
      {"c=IN IP4 239.69.1/32", 0},           // three octets
      {"c=IN IP4 239.69.1.2.3/32", 0},       // five
      {"c=IN IP4 239.69.1.2x/32", 0},
      {"c=IN IP4 239.69.0001.2/32", 0},  // a fourth digit
      {"s=no address", 0},
  };
  for (const auto& c : cases) {
    auto r = std::make_unique<DiscoveryReceiver>();
    const std::vector<uint8_t> d = sap(a, std::string("s=X\r\n") + c.line + "\r\n");
    r->handleSap(d.data(), static_cast<int32_t>(d.size()), 1000);
    const std::vector<DiscoveredStream> got = listed(*r, 3);
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0].group, c.group) << c.line;
    EXPECT_EQ(r->announcedGroupOf(got[0].streamNumber), c.group) << c.line;
  }
  auto r = std::make_unique<DiscoveryReceiver>();
  const std::vector<uint8_t> d = sap(a, "s=X\r\nc=IN IP4 239.69.1.2/32\r\n");
  r->handleSap(d.data(), static_cast<int32_t>(d.size()), 1000);
  EXPECT_EQ(r->announcedGroupOf(257), 0u);
  const std::vector<uint8_t> lw = livewire(a, 1, {{258, "Same number"}});
  r->handleLivewire(lw.data(), static_cast<int32_t>(lw.size()), 1001);
  EXPECT_EQ(r->announcedGroupOf(258), 0u);
}

// The configuration step reads a stream's group on every pass while the
// discovery thread rebuilds the list: a stream that stays announced never
// reads as unannounced in between (its input would move to the Livewire
// group and back), and one the list forgets does.
TEST(Discovery, AnnouncedGroupHoldsWhileTheListIsRebuilt) {
  const uint8_t a[4] = {10, 0, 0, 1};
  const uint8_t b[4] = {10, 0, 0, 2};
  auto r = std::make_unique<DiscoveryReceiver>();
  const std::vector<uint8_t> kept = sap(a, "s=Kept\r\nc=IN IP4 239.69.1.2/32\r\n");
  r->handleSap(kept.data(), static_cast<int32_t>(kept.size()), 1000);
  std::atomic<bool> done{false};
  std::atomic<int64_t> misses{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (r->announcedGroupOf(258) != 0xef450102u) misses.fetch_add(1);
    }
  });
  // Other streams come and go below and above it, and it is re-announced.
  for (int32_t k = 0; k < 3000; ++k) {
    const std::string line = "c=IN IP4 239.69." + std::to_string(k % 2 == 0 ? 0 : 2) + "." +
                             std::to_string(k % 250) + "/32";
    const std::vector<uint8_t> other = sap(b, "s=Other\r\n" + line + "\r\n");
    r->handleSap(other.data(), static_cast<int32_t>(other.size()), 1000 + k / 100);
    if (k % 7 == 0) r->handleSap(kept.data(), static_cast<int32_t>(kept.size()), 1000 + k / 100);
  }
  done = true;
  reader.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(r->announcedGroupOf(2 * 256 + 1), 0xef450201u);
  // 900 s without an announcement: a rebuild forgets it.
  const std::vector<uint8_t> late = sap(b, "s=Late\r\nc=IN IP4 239.69.3.3/32\r\n");
  r->handleSap(late.data(), static_cast<int32_t>(late.size()), 1030 + 900);
  EXPECT_EQ(r->announcedGroupOf(258), 0u);
  EXPECT_EQ(r->announcedGroupOf(2 * 256 + 1), 0u);
  EXPECT_EQ(r->announcedGroupOf(3 * 256 + 3), 0xef450303u);
  EXPECT_EQ(r->announcedGroupOf(-1), 0u);
  EXPECT_EQ(r->announcedGroupOf(Discovery::kStreamNumbers), 0u);
}

TEST(Discovery, SapFromFfmpeg) {
  QL_RUN_IN_PRIVATE_NETWORK();
  auto receiver = std::make_unique<DiscoveryReceiver>();
  receiver->setDiscoverySources(false, true, false);
  receiver->restartDiscovery(0);
  const int32_t before = receiver->discoveredStreamCount();
  net_test::Peer sender(net_test::ffmpegSapAnnouncer(
      1000, "Morning show", "sap://239.69.0.1:5004?announce_addr=239.255.255.255"));
  ASSERT_TRUE(sender.started());
  std::vector<DiscoveredStream> got;
  for (int i = 0; i < 100 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = listed(*receiver, 3);
  }
  sender.end();
  ASSERT_EQ(got.size(), 1u) << receiver->errorText;
  EXPECT_STREQ(got[0].name, "Morning show");
  EXPECT_EQ(got[0].streamNumber, 1);
  EXPECT_EQ(got[0].group, 0xef450001u);  // 239.69.0.1
  EXPECT_GT(receiver->discoveredStreamCount(), before);
  EXPECT_TRUE(listed(*receiver, 1).empty());
  receiver->stop();
}

// A stop while the thread waits on its sockets or for a retry ends that
// wait: the thread leaves by itself at once and is joined, never cancelled.
TEST(Discovery, StopEndsTheWaitAndJoinsTheThread) {
  QL_RUN_IN_PRIVATE_NETWORK();
  const struct {
    const char* name;
    uint32_t interfaceAddress;  // network byte order
    bool socketsOpen;
  } cases[] = {
      {"waiting on open sockets", 0, true},
      // No such local address: the binds fail, the thread waits for a retry.
      {"waiting for a retry", htonl(0xc0000201u), false},  // 192.0.2.1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto receiver = std::make_unique<DiscoveryReceiver>();
    receiver->setDiscoverySources(true, true, false);
    for (int round = 0; round < 3; ++round) {
      receiver->restartDiscovery(c.interfaceAddress);
      ASSERT_TRUE(receiver->running());
      // Well inside the thread's wait of a second or more.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const auto before = std::chrono::steady_clock::now();
      receiver->stop();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
              .count();
      EXPECT_LT(ms, 400.0) << "round " << round;
      EXPECT_FALSE(receiver->running());
      EXPECT_FALSE(receiver->thread.cancelled);
      EXPECT_TRUE(receiver->thread.finished.load());
      // Read once the thread ended: the sockets opened, or the binds failed.
      EXPECT_EQ(receiver->errorText[0] == 0, c.socketsOpen) << receiver->errorText;
    }
  }
}

}  // namespace
}  // namespace quillon
