// Instances of the kernel template for the group 43 cells with the fast follower.
#include "multiband/kernels/kernel_dispatch.h"
#include "multiband/kernels/kernel_instances.h"

namespace quillon {

void fillKernels43Fast(MultibandKernel* dispatch) {
  kernel_detail::fillGroup<KernelOrder::Group43, true>(dispatch);
}

}  // namespace quillon
