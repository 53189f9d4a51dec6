#pragma once

// The member units' entry points: each writes its instances into the cells
// of the 144-entry dispatch array that belong to it.

#include "multiband/stage/kernel_selection.h"

namespace quillon {

void fillKernels14Single(MultibandKernel* dispatch);
void fillKernels14Fast(MultibandKernel* dispatch);
void fillKernels43Single(MultibandKernel* dispatch);
void fillKernels43Fast(MultibandKernel* dispatch);
void fillKernels44Single(MultibandKernel* dispatch);
void fillKernels44Fast(MultibandKernel* dispatch);

// Every cell of the grid with its instance.
std::array<MultibandKernel, kKernelCells> multibandKernelDispatch();

}  // namespace quillon
