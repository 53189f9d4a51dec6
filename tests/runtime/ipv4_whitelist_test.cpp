/*
 * Feeds address lists to the whitelist as text and asks whether single IPv4 peers get in. The
 * table test builds a new whitelist for each row, while the second test keeps one across parse and
 * refresh calls to check the entry cap and that a refresh drops earlier entries.
 */
#include "runtime/ipv4_whitelist.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

// Puts the first octet in the top byte, so ip(127, 0, 0, 1) is 0x7F000001. Nothing is masked: each
// argument must stay within 0..255.
uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(Ipv4Whitelist, EntriesAndTheirReach) {
  struct Case {
    const char* text;
    uint32_t peer;
    bool admitted;
  };
  const Case cases[] = {
      {"", ip(127, 0, 0, 1), true},  // localhost always
      {"", ip(127, 0, 0, 2), false},
      {"127.0.0.2", ip(127, 0, 0, 2), true},
      {"192.168.1.0/24", ip(192, 168, 1, 77), true},
      {"192.168.1.0/24", ip(192, 168, 2, 1), false},
      {"10.1.*.*", ip(10, 1, 200, 3), true},  // trailing wildcards: /16
      {"10.1.*.*", ip(10, 2, 0, 0), false},
      {"10.*.*.*", ip(10, 9, 9, 9), true},
      {"*.*.*.*", ip(8, 8, 8, 8), true},  // explicit: everyone
      {"/0", ip(8, 8, 8, 8), true},
      {"192.168", ip(192, 168, 0, 0), true},  // missing fields are 0, prefix 32
      {"192.168", ip(192, 168, 0, 1), false},
      {"1.2.3.4, 5.6.7.8;9.9.9.9", ip(5, 6, 7, 8), true},
      {"1.2.3.4 5.6.7.8", ip(1, 2, 3, 4), true},
      // Dropped entries: they admit nobody (the unsafe readings admitted all).
      {"300.1.1.1", ip(44, 1, 1, 1), false},
      {"1.2.3.4/33", ip(9, 9, 9, 9), false},
      {"1.2.3.4/-1", ip(9, 9, 9, 9), false},
      {"1.2.3.4.5", ip(1, 2, 3, 4), false},
      {"1.2.3.4/", ip(9, 9, 9, 9), false},
      {"1.2.3.4/8x", ip(1, 200, 3, 4), true},  // stray characters are skipped
  };
  for (const Case& c : cases) {
    Ipv4Whitelist w;
    w.parse(c.text);
    EXPECT_EQ(w.allows(c.peer), c.admitted) << '"' << c.text << "\" " << std::hex << c.peer;
  }
}

TEST(Ipv4Whitelist, LimitsAndRefresh) {
  Ipv4Whitelist w;
  std::string many;
  for (int i = 0; i < 3000; ++i)
    many += "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + " ";
  w.parse(many.c_str());
  EXPECT_LE(w.count, Ipv4Whitelist::kMaxEntries);
  EXPECT_TRUE(w.allows(ip(127, 0, 0, 1)));
  w.refresh("127.0.0.2");
  EXPECT_TRUE(w.allows(ip(127, 0, 0, 2)));
  w.refresh(nullptr);
  EXPECT_FALSE(w.allows(ip(127, 0, 0, 2)));
  EXPECT_EQ(w.count, 1);
}

}  // namespace
}  // namespace quillon
