#pragma once

// Fills the dispatch cells of one group (and one value of F) with their
// instances of the kernel template; one member unit per group and F keeps
// every unit's compile time short.

#include <cstddef>
#include <utility>

#include "multiband/kernels/kernel_members.h"
#include "multiband/kernels/multiband_kernel.h"
#include "multiband/stage/kernel_selection.h"

namespace quillon::kernel_detail {

template <KernelOrder O, bool Fast, size_t Part, size_t Parts, size_t Cell>
void fillCell(MultibandKernel* dispatch) {
  constexpr KernelSwitches s = kKernelGrid[Cell].switches;
  if constexpr (s.order == O && s.fast == Fast && Cell % Parts == Part) {
    dispatch[Cell] = &multibandKernel<s.feedback, s.recovery, s.lookAhead, s.fast, s.dynamic,
                                      s.limitFirst, s.order>;
  }
}

template <KernelOrder O, bool Fast, size_t Part, size_t Parts, size_t... Cells>
void fillCells(MultibandKernel* dispatch, std::index_sequence<Cells...>) {
  (fillCell<O, Fast, Part, Parts, Cells>(dispatch), ...);
}

// Part `Part` of `Parts` of a group: every Parts-th cell from Part on, so a
// large group is spread over units of about the same size.
template <KernelOrder O, bool Fast, size_t Part = 0, size_t Parts = 1>
void fillGroup(MultibandKernel* dispatch) {
  fillCells<O, Fast, Part, Parts>(dispatch, std::make_index_sequence<kKernelGridCells>{});
}

}  // namespace quillon::kernel_detail
