// Kernel selection: which family member each feature combination runs.
#include <gtest/gtest.h>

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
