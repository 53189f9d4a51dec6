// Instances of the kernel template for the group 44 cells with the fast follower, part 2 of 2
// (every other cell).
#include "multiband/kernels/kernel_dispatch.h"
#include "multiband/kernels/kernel_instances.h"

namespace quillon {

void fillKernels44Fast1(MultibandKernel* dispatch) {
  kernel_detail::fillGroup<KernelOrder::Group44, true, 1, 2>(dispatch);
}

}  // namespace quillon
