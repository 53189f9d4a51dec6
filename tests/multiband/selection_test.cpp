// Kernel selection: which family member each feature combination runs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "multiband/stage/kernel_selection.h"

namespace quillon {

namespace {

// The member grid: rows FB (0, 1, other) by C (0, 1, other); columns G, F,
// D, L from gfdl to GFDL (capital: on); 0 marks the two cells without a
// member.
constexpr int32_t kGrid[9][16] = {
    {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 0, 4, 3, 2, 0},
    {23, 24, 23, 22, 21, 20, 21, 20, 19, 18, 19, 18, 17, 16, 17, 16},
    {40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25},
    {56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41},
    {64, 63, 64, 63, 62, 61, 62, 61, 60, 59, 60, 59, 58, 57, 58, 57},
    {80, 79, 78, 77, 76, 75, 74, 73, 72, 71, 70, 69, 68, 67, 66, 65},
    {96, 95, 94, 93, 92, 91, 90, 89, 88, 87, 86, 85, 84, 83, 82, 81},
    {105, 104, 105, 104, 102, 103, 102, 101, 100, 99, 100, 99, 98, 97, 98, 97},
    {121, 120, 119, 118, 117, 116, 115, 114, 113, 112, 111, 110, 109, 108, 107, 106},
};

// The numbering rule in words: count from 2 over FB (0, 1, other), then C
// (0, 1, other), then the (G, F) pairs in the order on-on, on-off, off-on,
// off-off, then the (D, L) pairs in the same order. Where C is 1, D changes
// nothing and the four (D, L) cells take two numbers, first both "L on" cells,
// then both "L off" cells; two column groups (FB 0 with G, F off; FB other
// with G off, F on) take three instead: (D on, L on), both "L off" cells,
// (D off, L on). FB 0, C 0 with G, D and L on has no number.
std::array<std::array<int32_t, 16>, 9> gridFromTheRule() {
  std::array<std::array<int32_t, 16>, 9> grid{};
  auto col = [](bool g, bool f, bool d, bool l) { return g * 8 + f * 4 + d * 2 + l; };
  const bool onOff[4][2] = {{true, true}, {true, false}, {false, true}, {false, false}};
  int32_t next = 2;
  for (int32_t fb = 0; fb < 3; ++fb) {
    for (int32_t c = 0; c < 3; ++c) {
      std::array<int32_t, 16>& row = grid[static_cast<size_t>(fb * 3 + c)];
      for (const auto& gf : onOff) {
        const bool g = gf[0], f = gf[1];
        if (c == 1) {
          const bool three = (fb == 0 && !g && !f) || (fb == 2 && !g && f);
          if (three) {
            row[col(g, f, true, true)] = next++;
            row[col(g, f, true, false)] = row[col(g, f, false, false)] = next++;
            row[col(g, f, false, true)] = next++;
          } else {
            row[col(g, f, true, true)] = row[col(g, f, false, true)] = next++;
            row[col(g, f, true, false)] = row[col(g, f, false, false)] = next++;
          }
          continue;
        }
        for (const auto& dl : onOff) {
          if (fb == 0 && c == 0 && g && dl[0] && dl[1]) continue;  // no number
          row[col(g, f, dl[0], dl[1])] = next++;
        }
      }
    }
  }
  EXPECT_EQ(next, 122) << "the rule numbers 2..121";
  return grid;
}

// The rule as written gives the member grid, and every cell runs the member
// the rule gives it.
TEST(KernelSelection, NumberingFollowsTheRule) {
  const auto rule = gridFromTheRule();
  for (int32_t row = 0; row < 9; ++row)
    for (int32_t col = 0; col < 16; ++col) {
      EXPECT_EQ(rule[row][col], kGrid[row][col]) << "row " << row << " column " << col;
      EXPECT_EQ(kernelMemberOf(row * 16 + col), rule[row][col]) << "cell " << row * 16 + col;
    }
  EXPECT_EQ(kernelMemberOf(-1), 0);
  EXPECT_EQ(kernelMemberOf(kKernelCells), 0);
}

// The older numbering of the selection table: the same 120 cells in another
// order, the reduced-rate member as 002. Its numbers map onto ours one to
// one, and its three group lists land on 001-044, 045-087 and 088-121.
TEST(KernelSelection, OlderNumberingMapsOneToOne) {
  constexpr int32_t kOlderGrid[9][16] = {
      {63, 59, 49, 25, 93, 69, 40, 5, 41, 27, 23, 0, 52, 26, 24, 0},
      {89, 90, 89, 32, 60, 1, 60, 1, 44, 20, 44, 20, 46, 11, 46, 11},
      {111, 57, 56, 35, 96, 92, 70, 6, 88, 43, 42, 18, 85, 50, 37, 10},
      {102, 68, 67, 34, 112, 58, 78, 3, 61, 39, 38, 17, 94, 45, 36, 9},
      {115, 66, 115, 66, 100, 7, 100, 7, 81, 28, 81, 28, 72, 15, 72, 15},
      {109, 107, 106, 71, 121, 118, 117, 14, 119, 65, 64, 31, 110, 75, 82, 16},
      {95, 80, 79, 33, 108, 74, 77, 4, 62, 48, 47, 21, 55, 53, 51, 12},
      {105, 73, 105, 73, 103, 104, 103, 8, 83, 30, 83, 30, 76, 19, 76, 19},
      {120, 114, 113, 54, 101, 99, 98, 13, 97, 87, 86, 29, 116, 84, 91, 22},
  };
  constexpr int32_t kGroups[3][44] = {
      {1,  2,  5,  6,  9,  10, 11, 18, 20, 23, 24, 25, 26, 27, 32, 35, 36, 37, 40, 41, 42, 43,
       44, 45, 46, 49, 50, 52, 56, 57, 59, 60, 63, 69, 70, 85, 88, 89, 90, 92, 93, 94, 96, 111},
      {3,  7,   12,  14,  15,  16,  17,  21,  28,  31,  34,  38,  39, 47, 48,
       51, 53,  55,  58,  61,  64,  65,  66,  67,  68,  71,  72,  75, 78, 81,
       82, 100, 102, 106, 107, 109, 110, 112, 115, 117, 118, 119, 121},
      {4,  8,  13, 19, 22, 29, 30, 33, 54,  62,  73,  74,  76,  77,  79,  80,  83,
       84, 86, 87, 91, 95, 97, 98, 99, 101, 103, 104, 105, 108, 113, 114, 116, 120},
  };
  int32_t toOurs[122] = {};
  toOurs[2] = 1;  // the reduced-rate member
  for (int32_t cell = 0; cell < kKernelCells; ++cell) {
    const int32_t older = kOlderGrid[cell / 16][cell % 16];
    const int32_t ours = kernelMemberOf(cell);
    ASSERT_EQ(older == 0, ours == 0) << "cell " << cell;
    if (older == 0) continue;
    ASSERT_NE(older, 2) << "cell " << cell;
    if (toOurs[older] == 0) toOurs[older] = ours;
    EXPECT_EQ(toOurs[older], ours) << "older " << older << " names two members";
  }
  bool taken[122] = {};
  for (int32_t older = 1; older <= 121; ++older) {
    const int32_t ours = toOurs[older];
    ASSERT_GE(ours, 1) << "older " << older << " has no member";
    EXPECT_FALSE(taken[ours]) << "member " << ours << " has two older numbers";
    taken[ours] = true;
  }
  const int32_t first[3] = {1, 45, 88}, last[3] = {44, 87, 121};
  for (int32_t g = 0; g < 3; ++g) {
    int32_t count = 0;
    for (int32_t older : kGroups[g]) {
      if (older == 0) continue;
      ++count;
      EXPECT_GE(toOurs[older], first[g]) << "group " << g << " older " << older;
      EXPECT_LE(toOurs[older], last[g]) << "group " << g << " older " << older;
    }
    EXPECT_EQ(count, last[g] - first[g] + 1) << "group " << g;
  }
  // Each member follows the operation order of its group.
  const KernelOrder orders[3] = {KernelOrder::Group14, KernelOrder::Group43, KernelOrder::Group44};
  for (int32_t cell = 0; cell < kKernelCells; ++cell) {
    const KernelMember& m = kKernelGrid[static_cast<size_t>(cell)];
    int32_t group = 0;  // the unnumbered cells sit with the first group
    for (int32_t g = 0; g < 3; ++g)
      for (int32_t older : kGroups[g])
        if (older != 0 && toOurs[older] == m.number) group = g;
    EXPECT_EQ(m.switches.order, orders[group]) << "member " << m.number;
  }
}

struct Settings {
  DynamicsBandSettings band{};
  CompressorSettings h;
  Settings() { h.bandSettings = &band; }
};

// Every cell, reached through the settings that pick it.
TEST(KernelSelection, EveryCellPicksItsMember) {
  const float grid[3] = {0.0f, 1.0f, 0.5f};
  for (int32_t fb = 0; fb < 3; ++fb)
    for (int32_t c = 0; c < 3; ++c)
      for (int32_t col = 0; col < 16; ++col) {
        Settings s;
        s.band.feedback = grid[fb];
        s.h.continuousRelease = grid[c];
        s.h.lookAheadTime = (col & 8) ? 3.0f : 0.0f;
        s.h.fastAttackEnabled = (col & 4) ? 1 : 0;
        s.h.dynamicReleaseSpeed = (col & 2) ? 0.5f : 1.0f;
        s.band.limitBeforeCompress = (col & 1) ? 1 : 0;
        EXPECT_EQ(kernelMemberOf(kernelCell(kernelFeatures(s.h, 0))), kGrid[fb * 3 + c][col])
            << "FB " << fb << " C " << c << " column " << col;
      }
}

// The boundaries of the six switches: exact comparisons, NaN counted as
// "other" or "off".
TEST(KernelSelection, SwitchBoundaries) {
  struct Row {
    const char* what;
    void (*set)(Settings&);
    int32_t feedback, recovery;
    bool lookAhead, dynamic;
    int32_t defer;
  } rows[] = {
      {"feedback 0.999", [](Settings& s) { s.band.feedback = 0.999f; }, kGridOther, kGridZero,
       false, false, 0},
      {"feedback 1", [](Settings& s) { s.band.feedback = 1.0f; }, kGridOne, kGridZero, false, false,
       0},
      {"feedback NaN", [](Settings& s) { s.band.feedback = NAN; }, kGridOther, kGridZero, false,
       false, 0},
      {"release 1e-6", [](Settings& s) { s.h.continuousRelease = 1e-6f; }, kGridZero, kGridOther,
       false, false, 0},
      {"speed 0.98, to 0 dB 0.02",
       [](Settings& s) {
         s.h.dynamicReleaseSpeed = 0.98f;
         s.h.dynamicReleaseTo0dB = 0.02f;
       },
       kGridZero, kGridZero, false, false, 0},
      {"speed 0.9799", [](Settings& s) { s.h.dynamicReleaseSpeed = 0.9799f; }, kGridZero, kGridZero,
       false, true, 0},
      {"to 0 dB 0.0201", [](Settings& s) { s.h.dynamicReleaseTo0dB = 0.0201f; }, kGridZero,
       kGridZero, false, true, 0},
      {"look-ahead NaN", [](Settings& s) { s.h.lookAheadTime = NAN; }, kGridZero, kGridZero, false,
       false, 0},
      {"deferred gain", [](Settings&) {}, kGridZero, kGridZero, true, false, 1},
      {"gain smoothing", [](Settings& s) { s.h.gainSlopeLimit = 1; }, kGridZero, kGridZero, true,
       false, 0},
  };
  for (const Row& r : rows) {
    Settings s;
    r.set(s);
    const KernelFeatures f = kernelFeatures(s.h, r.defer);
    EXPECT_EQ(f.feedback, r.feedback) << r.what;
    EXPECT_EQ(f.recovery, r.recovery) << r.what;
    EXPECT_EQ(f.lookAhead, r.lookAhead) << r.what;
    EXPECT_EQ(f.dynamic, r.dynamic) << r.what;
  }
}

// Every cell runs an instance of the kernel template: cells with one
// member number share it, as do 022 and 024 and 101 and 103, which compute
// alike; no other two cells share one.
TEST(KernelSelection, EveryCellRunsItsOwnInstance) {
  for (int32_t a = 0; a < kKernelCells; ++a) {
    const MultibandKernel ka = kKernelDispatch[static_cast<size_t>(a)];
    ASSERT_NE(ka, nullptr) << a;
    for (int32_t b = a + 1; b < kKernelCells; ++b) {
      const int32_t ma = kernelMemberOf(a), mb = kernelMemberOf(b);
      const bool twins = (ma == 22 && mb == 24) || (ma == 24 && mb == 22) ||
                         (ma == 101 && mb == 103) || (ma == 103 && mb == 101);
      const bool shared = (ma != 0 && ma == mb) || twins;
      EXPECT_EQ(ka == kKernelDispatch[static_cast<size_t>(b)], shared) << a << " " << b;
    }
  }
}

}  // namespace

}  // namespace quillon
