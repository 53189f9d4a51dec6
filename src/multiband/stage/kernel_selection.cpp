#include "multiband/stage/kernel_selection.h"

#include <array>

#include "multiband/kernels/kernel_dispatch.h"

namespace quillon {

namespace {

// Member numbers follow one rule over the grid: rows FB (0, 1, other), then
// C (0, 1, other); within a row the column pairs (G, F) in the order (y,y),
// (y,n), (n,y), (n,n), within them (D, L) as (y,y), (y,n), (n,y), (n,n),
// counting from 2 (1 is the reduced-rate member). With C = 1 the D switch
// changes nothing, so a pair of columns shares one number per L, except
// that two column groups keep three members (D and L both on computes like
// the L-off member but carries its own number). The two cells of FB 0, C 0
// with G, D and L on have no member.
constexpr std::array<int32_t, kKernelCells> buildMembers() {
  std::array<int32_t, kKernelCells> m{};
  int32_t next = 2;
  for (int32_t fb = 0; fb < 3; ++fb) {
    for (int32_t c = 0; c < 3; ++c) {
      for (int32_t gf = 0; gf < 4; ++gf) {
        const bool g = gf < 2;
        const bool f = gf == 0 || gf == 2;
        const int32_t base = (fb * 3 + c) * 16 + (g ? 8 : 0) + (f ? 4 : 0);
        if (c == 1) {
          const bool three = (fb == 0 && !g && !f) || (fb == 2 && !g && f);
          if (three) {
            const int32_t both = next++, lOff = next++, lOnly = next++;
            m[base + 3] = both;   // D, L
            m[base + 2] = lOff;   // D, l
            m[base + 0] = lOff;   // d, l
            m[base + 1] = lOnly;  // d, L
          } else {
            const int32_t lOn = next++, lOff = next++;
            m[base + 3] = m[base + 1] = lOn;
            m[base + 2] = m[base + 0] = lOff;
          }
          continue;
        }
        for (int32_t dl = 0; dl < 4; ++dl) {
          const bool d = dl < 2;
          const bool l = dl == 0 || dl == 2;
          const int32_t cell = base + (d ? 2 : 0) + (l ? 1 : 0);
          if (fb == 0 && c == 0 && g && d && l) {
            m[cell] = 0;
            continue;
          }
          m[cell] = next++;
        }
      }
    }
  }
  return m;
}

constexpr std::array<int32_t, kKernelCells> kMembers = buildMembers();
static_assert(kMembers[(2 * 3 + 2) * 16] == 121, "the grid numbers 2..121");

int32_t gridValue(float v) {
  if (v == 0.0f) return kGridZero;
  if (v == 1.0f) return kGridOne;
  return kGridOther;
}

}  // namespace

int32_t kernelMemberOf(int32_t cell) {
  return cell >= 0 && cell < kKernelCells ? kMembers[static_cast<size_t>(cell)] : 0;
}

KernelFeatures kernelFeatures(const CompressorSettings& h, int32_t deferApply) {
  const DynamicsBandSettings& s = *h.bandSettings;
  KernelFeatures f{};
  f.feedback = gridValue(s.feedback);
  f.recovery = gridValue(h.continuousRelease);
  f.lookAhead = deferApply != 0 || h.lookAheadTime > 0.0f || h.gainSlopeLimit != 0;
  f.fast = h.fastAttackEnabled != 0;
  f.dynamic = h.dynamicReleaseTo0dB > 0.02f || h.dynamicReleaseSpeed < 0.98f;
  f.limitFirst = s.limitBeforeCompress != 0;
  return f;
}

const std::array<MultibandKernel, kKernelCells> kKernelDispatch = multibandKernelDispatch();

}  // namespace quillon
