// Instances of the kernel template for the group 44 cells with the fast follower.
#include "multiband/kernels/kernel_dispatch.h"
#include "multiband/kernels/kernel_instances.h"

namespace quillon {

void fillKernels44Fast(MultibandKernel* dispatch) {
  kernel_detail::fillGroup<KernelOrder::Group44, true>(dispatch);
}

}  // namespace quillon
