#pragma once

// The members of the multiband kernel family as data: one row per cell of
// the six-switch grid, with the member's number and the group whose
// operation order it follows. Each member is one instance of the kernel
// template (multiband_kernel.h); nothing here is written per member.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillon {

enum class Feedback : int32_t { Zero, One, Mix };                // "Feedback" 0, 1, other
enum class Recovery : int32_t { ReleaseOnly, DriftOnly, Both };  // "Continuous Release" 0, 1, other
enum class KernelOrder : int32_t { Group14 = 14, Group43 = 43, Group44 = 44 };

struct KernelSwitches {
  Feedback feedback = Feedback::Zero;
  Recovery recovery = Recovery::ReleaseOnly;
  bool lookAhead = false;   // G: look-ahead limit stage
  bool fast = false;        // F: fast follower and burst blend
  bool dynamic = false;     // D: blend form of the release step
  bool limitFirst = false;  // L: ceiling-limited attack input
  KernelOrder order = KernelOrder::Group14;
};

struct KernelMember {
  int32_t number;  // 2..121; 0 for the two cells without a number
  KernelSwitches switches;
};

inline constexpr int32_t kKernelGridCells = 144;

// The group whose operation order a member follows: 1..44, 45..87, 88..121;
// the two unnumbered cells sit in the first group's rows.
constexpr KernelOrder orderOfMember(int32_t number) {
  if (number >= 88) return KernelOrder::Group44;
  if (number >= 45) return KernelOrder::Group43;
  return KernelOrder::Group14;
}

// Numbering: rows FB (0, 1, other), then C (0, 1, other); within a row the
// (G, F) pairs (y,y), (y,n), (n,y), (n,n), within them (D, L) as (y,y),
// (y,n), (n,y), (n,n), counting from 2. With C = 1 the D switch changes
// nothing, so one number serves both D values per L, except in two column
// groups that carry three numbers: (D, L), (L off), (d, L), the first and
// third computing alike. FB 0, C 0 with G, D and L on has no number.
constexpr std::array<KernelMember, kKernelGridCells> buildKernelGrid() {
  std::array<KernelMember, kKernelGridCells> grid{};
  int32_t next = 2;
  for (int32_t fb = 0; fb < 3; ++fb) {
    for (int32_t c = 0; c < 3; ++c) {
      for (int32_t gf = 0; gf < 4; ++gf) {
        const bool g = gf < 2;
        const bool f = gf == 0 || gf == 2;
        const int32_t base = (fb * 3 + c) * 16 + (g ? 8 : 0) + (f ? 4 : 0);
        int32_t numbers[4] = {};  // by D * 2 + L
        if (c == 1) {
          const bool three = (fb == 0 && !g && !f) || (fb == 2 && !g && f);
          if (three) {
            numbers[3] = next++;
            numbers[2] = numbers[0] = next++;
            numbers[1] = next++;
          } else {
            numbers[3] = numbers[1] = next++;
            numbers[2] = numbers[0] = next++;
          }
        } else {
          for (int32_t dl = 3; dl >= 0; --dl)
            numbers[dl] = (fb == 0 && c == 0 && g && dl == 3) ? 0 : next++;
        }
        for (int32_t dl = 0; dl < 4; ++dl) {
          KernelMember& m = grid[static_cast<size_t>(base + dl)];
          m.number = numbers[dl];
          m.switches.feedback = static_cast<Feedback>(fb);
          m.switches.recovery = static_cast<Recovery>(c);
          m.switches.lookAhead = g;
          m.switches.fast = f;
          // Without a release step (C = 1) D changes nothing: the cells
          // that share a number share one instance, built with D off.
          m.switches.dynamic = c != 1 && dl >= 2;
          m.switches.limitFirst = (dl & 1) != 0;
          m.switches.order = orderOfMember(m.number);
        }
      }
    }
  }
  return grid;
}

inline constexpr std::array<KernelMember, kKernelGridCells> kKernelGrid = buildKernelGrid();

static_assert(kKernelGrid[0].number == 15 && kKernelGrid[143].number == 106 &&
                  kKernelGrid[(2 * 3 + 2) * 16].number == 121,
              "the grid numbers the members 2..121");

// "MultibandKernel_NNN" for a numbered cell, "MultibandKernel_inline_f" or
// "_F" for the two cells without a number (F off or on); for logs and tests.
const char* multibandKernelName(int32_t cell);

}  // namespace quillon
