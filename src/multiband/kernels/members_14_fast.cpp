// Instances of the kernel template for the group 14 cells with the fast follower.
#include "multiband/kernels/kernel_dispatch.h"
#include "multiband/kernels/kernel_instances.h"

namespace quillon {

void fillKernels14Fast(MultibandKernel* dispatch) {
  kernel_detail::fillGroup<KernelOrder::Group14, true>(dispatch);
}

}  // namespace quillon
