#pragma once

// The member units' entry points: each writes its instances into the cells
// of the 144-entry dispatch array that belong to it (the fast follower's
// groups, the largest, in two units each).

#include "multiband/stage/kernel_selection.h"

namespace quillon {

void fillKernels14Single(MultibandKernel* dispatch);
void fillKernels14Fast0(MultibandKernel* dispatch);
void fillKernels14Fast1(MultibandKernel* dispatch);
void fillKernels43Single(MultibandKernel* dispatch);
void fillKernels43Fast0(MultibandKernel* dispatch);
void fillKernels43Fast1(MultibandKernel* dispatch);
void fillKernels44Single(MultibandKernel* dispatch);
void fillKernels44Fast0(MultibandKernel* dispatch);
void fillKernels44Fast1(MultibandKernel* dispatch);

// Every cell of the grid with its instance.
std::array<MultibandKernel, kKernelCells> multibandKernelDispatch();

}  // namespace quillon
