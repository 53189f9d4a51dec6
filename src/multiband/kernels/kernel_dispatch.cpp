/*
 * Gathers the kernel instances into one table indexed by grid cell, and keeps printable names
 * under the same cell index.
 */
#include "multiband/kernels/kernel_dispatch.h"

#include <cstdio>

#include "multiband/kernels/kernel_members.h"

namespace quillon {

std::array<MultibandKernel, kKernelCells> multibandKernelDispatch() {
  // Null at first, so a cell that no fill call writes stays null.
  std::array<MultibandKernel, kKernelCells> d{};
  fillKernels14Single(d.data());
  fillKernels14Fast0(d.data());
  fillKernels14Fast1(d.data());
  fillKernels43Single(d.data());
  fillKernels43Fast0(d.data());
  fillKernels43Fast1(d.data());
  fillKernels44Single(d.data());
  fillKernels44Fast0(d.data());
  fillKernels44Fast1(d.data());
  return d;
}

namespace {

struct KernelNames {
  char text[kKernelGridCells][32];
  KernelNames() {
    for (int32_t cell = 0; cell < kKernelGridCells; ++cell) {
      const KernelMember& m = kKernelGrid[static_cast<size_t>(cell)];
      if (m.number > 0) {
        // Cell 0, member 15, gives MultibandKernel_015; cells sharing a number get equal text.
        std::snprintf(text[cell], sizeof text[cell], "MultibandKernel_%03d", m.number);
      } else {
        // The two unnumbered cells differ only in F, so the letter tells them apart.
        std::snprintf(text[cell], sizeof text[cell], "MultibandKernel_inline_%c",
                      m.switches.fast ? 'F' : 'f');
      }
    }
  }
};

}  // namespace

const char* multibandKernelName(int32_t cell) {
  // Built once, on the first call, even with several threads; the returned pointers point into it.
  static const KernelNames names;
  if (cell < 0 || cell >= kKernelGridCells) return "MultibandKernel_none";
  return names.text[cell];
}

}  // namespace quillon
