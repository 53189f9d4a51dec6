/*
 * Checks the text helpers behind the RDS settings: number lists, extended group lists, alternative
 * frequencies and the group share display. The parsers take a text with its capacity and an output
 * array with its size, and return the count written or a negative number for malformed text. The
 * tests are mostly tables of text and expected result, followed by cases that hit the end of a
 * buffer. The separated list and the group lists share a format, in which -1 stands between two
 * lists.
 */
#include "params/tree/rds_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quillon {

namespace {

// Runs the parser with the terminator counted in the capacity and turns a negative result into
// {-99}, so that rejected text and an empty list compare differently.
std::vector<int32_t> parsedList(const char* text, bool listMode, int32_t max = 16) {
  // Prefilled with 99, so an entry that is counted but not written shows up in the comparison.
  std::vector<int32_t> out(static_cast<size_t>(max), 99);
  int32_t n = parseSeparatedList(text, std::strlen(text) + 1, out.data(), max, listMode);
  if (n < 0) return {-99};
  out.resize(static_cast<size_t>(n));
  return out;
}

using V = std::vector<int32_t>;

TEST(RdsText, SeparatedLists) {
  // Without list mode all separators are alike and runs of them collapse. In list mode a semicolon
  // or line break puts -1 between lists, once for "\r\n" and not at all at the start or end of the
  // text.
  const struct {
    const char* text;
    bool listMode;
    V expected;
  } cases[] = {
      {"", false, {}},
      {" ,; ", false, {}},
      {"0,0,2, 0 4\t15", false, {0, 0, 2, 0, 4, 15}},
      {"0;2\n3", false, {0, 2, 3}},
      {"3 -1 7", false, {3, -1, 7}},
      {"0,0,2;1,14,15", true, {0, 0, 2, -1, 1, 14, 15}},
      {"0,1\r\n2,3", true, {0, 1, -1, 2, 3}},
      {";;0,1;;", true, {0, 1}},
      {"0,1,-1;2", true, {0, 1, -1, 2}},
      {"999999", false, {999999}},
      // Malformed: letters, a lone sign, a sign inside, an overflow.
      {"0A 2A", false, {-99}},
      {"1 - 2", false, {-99}},
      {"1-2", false, {-99}},
      {"1234567", false, {-99}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsedList(c.text, c.listMode), c.expected) << c.text;
}

// The count is bounded, the rest of the text is still checked, and the
// text is read no further than its capacity.
TEST(RdsText, SeparatedListBounds) {
  EXPECT_EQ(parsedList("1 2 3 4 5", false, 3), (V{1, 2, 3}));
  EXPECT_EQ(parsedList("1 2 3 4 x", false, 3), (V{-99}));
  // The -1 between lists takes up a place too, so the 2 no longer fits.
  EXPECT_EQ(parsedList("1;2", true, 2), (V{1, -1}));
  const char unterminated[4] = {'1', ',', '2', '3'};
  int32_t out[4] = {};
  // With a capacity of 3 the parser sees "1,2"; reading one byte further would give 23.
  EXPECT_EQ(parseSeparatedList(unterminated, 3, out, 4, false), 2);
  EXPECT_EQ(out[1], 2);
}

TEST(RdsText, ExtendedGroupLists) {
  // The first number after a -1 is the list index and the rest are its groups: 0 and 4 go to list
  // 2, 6 to list 31, the empty run adds nothing, and 9 goes to list 2 again.
  const int32_t numbers[] = {2, 0, 4, -1, 31, 6, -1, -1, 40, 7, -1, 2, 9};
  RdsExtendedGroupLists lists;
  // Filled with garbage first, so the total below is right only if the function resets the lengths
  // itself.
  std::memset(&lists, 0x55, sizeof lists);
  fillExtendedGroupLists(numbers, 13, lists);
  EXPECT_EQ(lists.length[2], 3);
  EXPECT_EQ(lists.groups[2][0], 0);
  EXPECT_EQ(lists.groups[2][1], 4);
  EXPECT_EQ(lists.groups[2][2], 9);  // index 2 again appends
  EXPECT_EQ(lists.length[31], 1);
  EXPECT_EQ(lists.groups[31][0], 6);
  int32_t total = 0;
  for (int32_t l = 0; l < kRdsExtendedLists; ++l) total += lists.length[l];
  EXPECT_EQ(total, 4);  // list 40 does not exist
  // A list holds 32 groups; more are dropped.
  std::vector<int32_t> longList(40, 3);
  // Index 0 followed by 39 groups, all 3, of which 32 are kept.
  longList[0] = 0;
  fillExtendedGroupLists(longList.data(), 40, lists);
  EXPECT_EQ(lists.length[0], kRdsExtendedListLength);
  EXPECT_EQ(lists.length[3], 0);
}

TEST(RdsText, AfFrequencies) {
  // A code is the number of 0.1 MHz steps above 87.5 MHz: 99.1 gives 116, and 107.9 gives 204. A
  // trailing zero as in 99.10 is accepted, but 99.15 falls between two steps.
  const struct {
    const char* text;
    std::vector<int32_t> codes;  // {-1}: rejected
  } cases[] = {
      {"", {}},
      {"87.6, 99.1;107.9", {1, 116, 204}},
      {"101 99.10", {135, 116}},
      {"87.5", {-1}},
      {"108.0", {-1}},
      {"99.15", {-1}},
      {"99.", {-1}},
      {"1000.0", {-1}},
      {"99,1", {-1}},  // 1 MHz is no FM frequency
      {"MHz", {-1}},
  };
  for (const auto& c : cases) {
    uint8_t out[8] = {};
    int32_t n = parseAfFrequencies(c.text, std::strlen(c.text) + 1, out, 8);
    std::vector<int32_t> got =
        n < 0 ? std::vector<int32_t>{-1} : std::vector<int32_t>(out, out + n);
    EXPECT_EQ(got, c.codes) << c.text;
  }
  uint8_t two[2] = {};
  EXPECT_EQ(parseAfFrequencies("88 89 90", 9, two, 2), 2);
  EXPECT_EQ(two[1], 15);
}

TEST(RdsText, GroupShares) {
  // The share is left out when the count is zero, which also covers a total of zero. The last case
  // needs counts wider than 32 bits.
  const struct {
    int64_t count, total;
    const char* text;
  } cases[] = {{0, 0, "0"},
               {0, 120, "0"},
               {30, 120, "30 (25.0 %)"},
               {1, 3, "1 (33.3 %)"},
               {120, 120, "120 (100.0 %)"},
               {5000000000LL, 5000000000LL, "5000000000 (100.0 %)"}};
  for (const auto& c : cases) {
    char text[32];
    formatRdsGroupShare(c.count, c.total, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.count;
  }
  char small[6];
  // Six bytes hold five characters and the terminator, so the text is cut instead of overrunning.
  formatRdsGroupShare(30, 120, small, sizeof small);
  EXPECT_STREQ(small, "30 (2");
}

}  // namespace

}  // namespace quillon
