// The text scripts, the TA time-out, EON and long PS as a receiver sees
// them in the encoder's bit stream.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fm/rds/rds_control.h"
#include "rds_test_decoder.h"

namespace quillon {
namespace {

using rds_test::ReceivedGroup;

// `groups` groups of the encoder's stream 0, decoded.
std::vector<ReceivedGroup> transmit(RdsControl& rds, int groups) {
  std::vector<int> bits;
  for (int i = 0; i < groups * 104; ++i) {
    // A group is 104 bits, four blocks of 26, so groups are built ahead at each group's first bit,
    // before nextBit reads it. Settings that change while sending show up in the bits only after
    // the groups already built.
    if (i % 104 == 0) rds.encoder->buildAhead(2);
    bits.push_back(rds.encoder->nextBit(0));
  }
  int errors = 0;
  std::vector<ReceivedGroup> out = rds_test::findGroups(bits, &errors);
  EXPECT_EQ(errors, 0);
  return out;
}

// Returns false and writes neither output, so these tests run without a time of day.
bool noClock(void*, int64_t*, int32_t*) { return false; }

TEST(RdsDecoder, ScriptsCycleTheirPagesAndItems) {
  RdsControl rds;
  rds.encoder->setClock({noClock, nullptr});
  rds.setPs("GOOD MORNING LISTENERS\nNEWS");
  rds.setRt("First item\nSecond item");
  rds.revertLive();
  // About 25 s: PS pages of about 3 s, RadioText items of about 10 s.
  const std::vector<ReceivedGroup> groups = transmit(rds, 290);
  std::vector<std::string> pages;
  std::string ps(8, '?');
  // One bit per PS segment received since the last segment 3; 15 means all four, so a page joined
  // halfway is not recorded.
  int seen = 0;
  std::vector<std::pair<int, std::string>> items;  // A/B flag, text
  std::string rt(64, '?');
  int flag = -1;
  for (const ReceivedGroup& g : groups) {
    // Block 2 starts with the group type in its top four bits, then the version bit: 0 for A, 1
    // for B.
    const int type = g.block[1] >> 12, version = (g.block[1] >> 11) & 1;
    if (type == 0) {
      const int seg = g.block[1] & 3;
      ps[seg * 2] = static_cast<char>(g.block[3] >> 8);
      ps[seg * 2 + 1] = static_cast<char>(g.block[3] & 0xFF);
      seen |= 1 << seg;
      if (seen == 15 && (pages.empty() || pages.back() != ps)) pages.push_back(ps);
      if (seg == 3) seen = 0;
    } else if (type == 2 && version == 0) {
      const int f = (g.block[1] >> 4) & 1;
      // A flipped flag means a new text, so the old one is wiped. Without that, segment 0 of
      // "Second item" over the first text would read "Secot item" and count as an item.
      if (f != flag) {
        flag = f;
        rt.assign(64, '?');
      }
      const int seg = g.block[1] & 15;
      rt[seg * 4] = static_cast<char>(g.block[2] >> 8);
      rt[seg * 4 + 1] = static_cast<char>(g.block[2] & 0xFF);
      rt[seg * 4 + 2] = static_cast<char>(g.block[3] >> 8);
      rt[seg * 4 + 3] = static_cast<char>(g.block[3] & 0xFF);
      // A text counts once its carriage return is in and no '?' is left before it; repeats of the
      // last item are dropped.
      const size_t end = rt.find('\r');
      if (end != std::string::npos && rt.substr(0, end).find('?') == std::string::npos &&
          (items.empty() || items.back().second != rt.substr(0, end)))
        items.emplace_back(f, rt.substr(0, end));
    }
  }
  // Word-wrapped pages of eight characters, in order, then again.
  const std::vector<std::string> want = {"GOOD    ", "MORNING ", "LISTENER", "S       ",
                                         "NEWS    "};
  // Six pages are one more than the script has, so the sixth must be "GOOD    " again.
  ASSERT_GE(pages.size(), 6u);
  for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i], want[i % want.size()]) << i;
  // Each new RadioText item changes the A/B flag.
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[0].second, "First item");
  EXPECT_EQ(items[1].second, "Second item");
  EXPECT_NE(items[0].first, items[1].first);
}

TEST(RdsDecoder, TrafficAnnouncementTimesOut) {
  RdsControl rds;
  rds.encoder->setClock({noClock, nullptr});
  rds.setTp(true);
  // No revertLive() follows, since it would drop this live-only TA before anything is sent.
  rds.setTa(true, true);  // remote: live only
  rds.setTaTimeoutEnabled(true);
  rds.setTaTimeout(5.0f);
  EXPECT_FALSE(rds.getTa());
  // TA is sent for 5 s (57 groups of 87.6 ms), then cleared.
  const std::vector<ReceivedGroup> groups = transmit(rds, 100);
  int lastTa = -1, firstClear = -1;
  for (size_t i = 0; i < groups.size(); ++i) {
    const uint16_t b = groups[i].block[1];
    // Only type 0 groups are looked at for the TA bit.
    if ((b >> 12) != 0) continue;
    if ((b >> 4) & 1) lastTa = static_cast<int>(i);
    if (!((b >> 4) & 1) && firstClear < 0) firstClear = static_cast<int>(i);
  }
  EXPECT_NEAR(lastTa, 57, 3);
  // Also fails if TA is never cleared (firstClear stays -1) or comes back after clearing.
  EXPECT_GT(firstClear, lastTa);
  EXPECT_FALSE(rds.isSendingTa());
}

TEST(RdsDecoder, OtherNetworksAndLongPs) {
  RdsControl rds;
  rds.encoder->setClock({noClock, nullptr});
  RdsEonService e;
  e.enabled = true;
  e.pi = 0xD301;
  e.ps = "OTHER FM";
  e.pty = 5;
  e.ta = false;
  e.tp = true;
  e.burst14B = true;
  e.afList = "89.1 102.7";
  rds.setEonEnabled(true);
  rds.setEonService(0, e);
  rds.setLongPsEnabled(true);
  rds.setLongPs("Radio Quillon \xC3\xA9t\xC3\xA9");  // UTF-8 as it stands
  rds.revertLive();
  std::vector<ReceivedGroup> groups = transmit(rds, 150);
  std::string eonPs(8, '?'), longPs(32, '?');
  int eonPty = -1;
  for (const ReceivedGroup& g : groups) {
    const int type = g.block[1] >> 12, version = (g.block[1] >> 11) & 1;
    if (type == 14 && version == 0) {
      EXPECT_EQ(g.block[3], 0xD301);
      const int variant = g.block[1] & 15;
      // Variants 0 to 3 carry two PS characters each; variant 13 has the PTY in the top five bits,
      // so 5 arrives as 0x2800.
      if (variant <= 3) {
        eonPs[variant * 2] = static_cast<char>(g.block[2] >> 8);
        eonPs[variant * 2 + 1] = static_cast<char>(g.block[2] & 0xFF);
      }
      if (variant == 13) eonPty = g.block[2] >> 11;
    } else if (type == 15 && version == 0) {
      const int seg = g.block[1] & 7;
      longPs[seg * 4] = static_cast<char>(g.block[2] >> 8);
      longPs[seg * 4 + 1] = static_cast<char>(g.block[2] & 0xFF);
      longPs[seg * 4 + 2] = static_cast<char>(g.block[3] >> 8);
      longPs[seg * 4 + 3] = static_cast<char>(g.block[3] & 0xFF);
    }
  }
  EXPECT_EQ(eonPs, "OTHER FM");
  EXPECT_EQ(eonPty, 5);
  // 19 bytes of UTF-8, each é taking two, and then the carriage return.
  EXPECT_EQ(longPs.substr(0, 20), "Radio Quillon \xC3\xA9t\xC3\xA9\r");
  // The other network's TA going on is announced by a burst of 14B groups.
  e.ta = true;
  // TA was false in the service set before, so this is a change from off to on, and it must reach
  // the encoder without revertLive().
  rds.setEonService(0, e, true);
  groups = transmit(rds, 20);
  int bursts = 0;
  for (const ReceivedGroup& g : groups) {
    // Type and version together: 14 * 2 + 1 = 29 is 14B. Version B groups use offset C' in block
    // 3.
    if ((g.block[1] >> 11) == 29) {
      ++bursts;
      EXPECT_TRUE(g.cPrime);
      EXPECT_EQ(g.block[3], 0xD301);
      EXPECT_EQ((g.block[1] >> 3) & 1, 1);  // TA of the other network
    }
  }
  EXPECT_GE(bursts, 4);
}

}  // namespace
}  // namespace quillon
